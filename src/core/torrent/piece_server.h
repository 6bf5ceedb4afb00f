#pragma once
// Serves a built share's bytes by piece or by range, read when asked: the
// files by their names, each checked to be the same file of the same size
// as when the share was built, so that a changed file gives
// texts::fileChanged and never other bytes. A whole piece is also checked
// against the torrent's digest, which alone tells a file written in place
// (the same file, the same size, other bytes). Safe to call from several
// threads at once.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/torrent/content.h"
#include "core/torrent/info_dictionary.h"
#include "core/torrent/share_files.h"
#include "core/util/result.h"

namespace pellvane::core::torrent {

class PieceServer {
 public:
  // Without digests no piece is served (for stand-ins that have none).
  PieceServer() = default;
  PieceServer(const PieceServer&) = delete;
  PieceServer& operator=(const PieceServer&) = delete;
  virtual ~PieceServer() = default;

  [[nodiscard]] virtual std::uint64_t length() const noexcept = 0;
  [[nodiscard]] virtual std::uint64_t pieceLength() const noexcept = 0;
  // `out.size()` bytes at `offset`, not checked against the digests; refuses a
  // range past the end (texts::kOutOfRange).
  [[nodiscard]] virtual Status read(std::uint64_t offset, std::span<unsigned char> out) const = 0;

  [[nodiscard]] std::uint64_t pieceCount() const noexcept;
  // The bytes of piece `index` (the last piece may be shorter), only when
  // they hash to the torrent's digest for it: what leaves the shell.
  [[nodiscard]] Result<std::vector<unsigned char>> piece(std::uint64_t index) const;

 protected:
  // `pieceDigests`: the torrent's `pieces`, 20 bytes per piece.
  explicit PieceServer(std::string pieceDigests) : pieceDigests_(std::move(pieceDigests)) {}

  // The error for a piece at `offset` whose bytes no longer match its digest.
  [[nodiscard]] virtual std::string changedPieceText(std::uint64_t offset, std::uint64_t length) const;

 private:
  std::string pieceDigests_;
};

// The names of the files with bytes in [offset, offset + length) of `segments`, in order.
[[nodiscard]] std::vector<std::string_view> fileNamesIn(const std::vector<ContentSegment>& segments,
                                                        std::uint64_t offset, std::uint64_t length);

// The plain torrent's data: the share's files back to back.
class FilePieceServer final : public PieceServer {
 public:
  FilePieceServer(std::shared_ptr<const ShareFileOpener> opener, std::vector<ContentSegment> content,
                  std::uint64_t pieceLength, std::string pieceDigests);

  [[nodiscard]] std::uint64_t length() const noexcept override { return length_; }
  [[nodiscard]] std::uint64_t pieceLength() const noexcept override { return pieceLength_; }
  [[nodiscard]] Status read(std::uint64_t offset, std::span<unsigned char> out) const override;

 protected:
  [[nodiscard]] std::string changedPieceText(std::uint64_t offset, std::uint64_t length) const override;

 private:
  std::shared_ptr<const ShareFileOpener> opener_;
  std::vector<ContentSegment> content_;
  std::uint64_t length_;
  std::uint64_t pieceLength_;
};

// A share ready to seed: what the page adds, and what serves its bytes.
struct BuiltShare {
  TorrentMetadata torrent;
  std::unique_ptr<PieceServer> server;
};

}  // namespace pellvane::core::torrent
