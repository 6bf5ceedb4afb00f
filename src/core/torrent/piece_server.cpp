#include "core/torrent/piece_server.h"

#include <algorithm>
#include <new>
#include <utility>

#include "core/torrent/piece_length.h"
#include "core/torrent/torrent_texts.h"

namespace pellvane::core::torrent {

std::uint64_t PieceServer::pieceCount() const noexcept { return pieceCountFor(length(), pieceLength()); }

Result<std::vector<unsigned char>> PieceServer::piece(std::uint64_t index) const {
  if (index >= pieceCount()) return makeError(ErrorCode::InvalidArgument, std::string(texts::kOutOfRange));
  const std::uint64_t offset = index * pieceLength();
  try {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(std::min(pieceLength(), length() - offset)));
    if (Status done = read(offset, bytes); !done) return std::move(done).error();
    return bytes;
  } catch (const std::bad_alloc&) {
    return makeError(ErrorCode::TooLarge, "Not enough memory to serve a piece.");
  }
}

FilePieceServer::FilePieceServer(std::shared_ptr<const ShareFileOpener> opener, std::vector<ContentSegment> content,
                                 std::uint64_t pieceLength)
    : opener_(std::move(opener)),
      content_(std::move(content)),
      length_(contentLength(content_)),
      pieceLength_(pieceLength) {}

Status FilePieceServer::read(std::uint64_t offset, std::span<unsigned char> out) const {
  return readContent(*opener_, content_, offset, out);
}

}  // namespace pellvane::core::torrent
