/*
 * Serves single pieces of a share: piece() works out the byte range, gets the bytes through the
 * virtual read(), hashes them and returns them only if the stored digest matches. The base class
 * keeps the digests and does the checking, while a subclass supplies the lengths and the bytes,
 * which FilePieceServer reads from the share's files. On a mismatch changedPieceText() words the
 * error, with fileNamesIn() finding the files that overlap the piece.
 */
#include "core/torrent/piece_server.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "core/torrent/piece_length.h"
#include "core/torrent/torrent_texts.h"
#include "core/util/sha1.h"

namespace pellvane::core::torrent {

std::uint64_t PieceServer::pieceCount() const noexcept { return pieceCountFor(length(), pieceLength()); }

Result<std::vector<unsigned char>> PieceServer::piece(std::uint64_t index) const {
  if (index >= pieceCount()) return makeError(ErrorCode::InvalidArgument, std::string(texts::kOutOfRange));
  // Counts whole digests, so the comparison below stays inside the string; a server built without
  // digests stops here for every index.
  if (pieceDigests_.size() / core::platform::kSha1Bytes <= index) {
    return makeError(ErrorCode::Internal, "This share has no digest for that piece.");
  }
  const std::uint64_t offset = index * pieceLength();
  try {
    // With 40000 bytes in 16384-byte pieces, piece 2 starts at 32768 and has 7232 bytes. The index
    // check above keeps the subtraction from wrapping.
    std::vector<unsigned char> bytes(static_cast<std::size_t>(std::min(pieceLength(), length() - offset)));
    if (Status done = read(offset, bytes); !done) return std::move(done).error();
    // The bytes hashed are the bytes served: a write racing the read is caught too.
    unsigned char digest[core::platform::kSha1Bytes];
    if (!core::platform::Sha1().digest(bytes.data(), bytes.size(), digest)) {
      return makeError(ErrorCode::Internal, "Hashing a piece failed.");
    }
    if (std::memcmp(digest, pieceDigests_.data() + index * core::platform::kSha1Bytes, sizeof digest) != 0) {
      return makeError(ErrorCode::InvalidArgument, changedPieceText(offset, bytes.size()));
    }
    return bytes;
  } catch (const std::bad_alloc&) {
    return makeError(ErrorCode::TooLarge, "Not enough memory to serve a piece.");
  }
}

std::string PieceServer::changedPieceText(std::uint64_t, std::uint64_t) const { return texts::filesChanged({}); }

std::vector<std::string_view> fileNamesIn(const std::vector<ContentSegment>& segments, std::uint64_t offset,
                                          std::uint64_t length) {
  std::vector<std::string_view> names;
  const std::uint64_t end = offset + length;
  for (const ContentSegment& segment : segments) {
    // Relies on the segments being in offset order. A segment that ends exactly at `offset` is
    // skipped below, and the views returned point into `segments`.
    if (segment.offset >= end) break;
    if (segment.source == kNoSource || segment.length == 0 || segment.offset + segment.length <= offset) continue;
    names.push_back(segment.name);
  }
  return names;
}

// length_ is computed from the member content_, not the moved-from parameter, so content_ must
// stay declared before length_.
FilePieceServer::FilePieceServer(std::shared_ptr<const ShareFileOpener> opener, std::vector<ContentSegment> content,
                                 std::uint64_t pieceLength, std::string pieceDigests)
    : PieceServer(std::move(pieceDigests)),
      opener_(std::move(opener)),
      content_(std::move(content)),
      length_(contentLength(content_)),
      pieceLength_(pieceLength) {}

Status FilePieceServer::read(std::uint64_t offset, std::span<unsigned char> out) const {
  return readContent(*opener_, content_, offset, out);
}

std::string FilePieceServer::changedPieceText(std::uint64_t offset, std::uint64_t length) const {
  return texts::filesChanged(fileNamesIn(content_, offset, length));
}

}  // namespace pellvane::core::torrent
