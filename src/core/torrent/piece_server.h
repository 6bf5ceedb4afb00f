#pragma once
// Serves a built share's bytes by piece or by range, read when asked: the
// files by their names, each checked to be the same file of the same size
// as when the share was built, so that a changed file gives
// texts::fileChanged and never other bytes. Safe to call from several
// threads at once.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/result.h"
#include "core/torrent/content.h"
#include "core/torrent/info_dictionary.h"
#include "core/torrent/share_files.h"

namespace pellvane::core::torrent {

class PieceServer {
 public:
  PieceServer() = default;
  PieceServer(const PieceServer&) = delete;
  PieceServer& operator=(const PieceServer&) = delete;
  virtual ~PieceServer() = default;

  [[nodiscard]] virtual std::uint64_t length() const noexcept = 0;
  [[nodiscard]] virtual std::uint64_t pieceLength() const noexcept = 0;
  // `out.size()` bytes at `offset`; refuses a range past the end (texts::kOutOfRange).
  [[nodiscard]] virtual Status read(std::uint64_t offset, std::span<unsigned char> out) const = 0;

  [[nodiscard]] std::uint64_t pieceCount() const noexcept;
  // The bytes of piece `index`; the last piece may be shorter.
  [[nodiscard]] Result<std::vector<unsigned char>> piece(std::uint64_t index) const;
};

// The plain torrent's data: the share's files back to back.
class FilePieceServer final : public PieceServer {
 public:
  FilePieceServer(std::shared_ptr<const ShareFileOpener> opener, std::vector<ContentSegment> content,
                  std::uint64_t pieceLength);

  [[nodiscard]] std::uint64_t length() const noexcept override { return length_; }
  [[nodiscard]] std::uint64_t pieceLength() const noexcept override { return pieceLength_; }
  [[nodiscard]] Status read(std::uint64_t offset, std::span<unsigned char> out) const override;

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
