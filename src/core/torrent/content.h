#pragma once
// The byte sequence a torrent (or a password package's plain payload) is made
// of: the share's files back to back, and for a package a stretch held in
// memory before them. Files are read by name at the time of the read and must
// still be what they were when the share was built: the same size and the
// same file (device and inode); otherwise the read fails with
// texts::fileChanged and gives no bytes at all.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/torrent/share_files.h"
#include "core/util/result.h"

namespace pellvane::core::torrent {

inline constexpr std::size_t kNoSource = std::numeric_limits<std::size_t>::max();

struct ContentSegment {
  std::uint64_t offset = 0;  // where it starts in the sequence
  std::uint64_t length = 0;
  std::size_t source = kNoSource;  // index of the share file, kNoSource for bytes in memory
  std::string path;                // the file's granted text
  std::string name;                // the page's name for it, for error texts
  FileSnapshot snapshot;           // what the file was when the share was built
  std::string bytes;               // the bytes in memory (source == kNoSource)
};

// Lays out share files back to back from `start`, with their snapshots.
[[nodiscard]] std::vector<ContentSegment> fileSegments(const std::vector<ShareFile>& files,
                                                       const std::vector<FileSnapshot>& snapshots,
                                                       const std::vector<std::size_t>& sources, std::uint64_t start);

// The end of the last segment (0 for none).
[[nodiscard]] std::uint64_t contentLength(const std::vector<ContentSegment>& segments) noexcept;

// Reads `out.size()` bytes at `offset`, opening each file involved by name.
[[nodiscard]] Status readContent(const ShareFileOpener& opener, const std::vector<ContentSegment>& segments,
                                 std::uint64_t offset, std::span<unsigned char> out);

// Reads the sequence once from its start, each file opened once and checked
// when opened and again when read to its end.
class ContentStream {
 public:
  // `onSegmentDone` (may be empty) hears each segment's index once it has been
  // read whole, empty files included, in order.
  ContentStream(const ShareFileOpener& opener, const std::vector<ContentSegment>& segments,
                std::function<void(std::size_t)> onSegmentDone);

  // The next `out.size()` bytes.
  [[nodiscard]] Status read(std::span<unsigned char> out);
  // Passes the empty files at the end; fails when bytes remain unread.
  [[nodiscard]] Status finish();

 private:
  Status settle();
  Status closeCurrent();

  const ShareFileOpener& opener_;
  const std::vector<ContentSegment>& segments_;
  std::function<void(std::size_t)> onSegmentDone_;
  std::size_t current_ = 0;
  std::uint64_t within_ = 0;  // bytes of the current segment already read
  std::optional<OpenShareFile> open_;
};

}  // namespace pellvane::core::torrent
