#pragma once
// SHA-1 (OpenSSL) of every piece of a byte stream that is produced once, from
// its start: the producer fills the next block of whole pieces while worker
// threads hash the blocks it filled before, so reading (or encrypting) and
// hashing run side by side.

#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <string>

#include "core/util/result.h"

namespace pellvane::core::torrent {

// Fills the block of the stream that starts at `offset` (`block.size()` bytes).
using BlockFiller = std::function<Status(std::uint64_t offset, std::span<unsigned char> block)>;

struct HashOptions {
  // Hashing threads besides the producer's; 0 hashes on the producer's thread.
  unsigned threads = 1;
  // Bytes per block, rounded down to whole pieces (at least one piece). Small
  // enough that the blocks in flight stay in the processor's cache: with
  // blocks of 8 MiB a second thread made hashing three times slower.
  std::size_t blockBytes = std::size_t{1} << 20;
};

// The 20-byte digests of all pieces, in order (empty for an empty stream).
// Stops with texts::kCancelled once `stop` is requested, and with the filler's
// error when it fails; the workers are joined either way.
[[nodiscard]] Result<std::string> hashPieces(std::uint64_t totalLength, std::uint64_t pieceLength,
                                             const HashOptions& options, const std::stop_token& stop,
                                             const BlockFiller& fill);

// Hashing threads worth starting on this machine: one per core beyond the
// producer's, at least one.
[[nodiscard]] unsigned defaultHashThreads() noexcept;

}  // namespace pellvane::core::torrent
