#include "core/torrent/piece_length.h"

#include <algorithm>
#include <cmath>

namespace pellvane::core::torrent {
namespace {

// ECMAScript's ToUint32 of a finite, non-negative number.
std::uint32_t toUint32(double value) noexcept {
  return static_cast<std::uint32_t>(std::fmod(std::trunc(value), 4294967296.0));
}

}  // namespace

std::uint64_t pieceLengthFor(std::uint64_t totalBytes) noexcept {
  // The engine computes Math.max(16384, 1 << Math.log2(bytes < 1024 ? 1 :
  // bytes / 1024) + 0.5 | 0) in doubles, then caps it at 4 MiB. Done the same
  // way, with the shift count taken modulo 32 and the result as a signed
  // 32-bit integer, as JavaScript's << does.
  const double kib = totalBytes < 1024 ? 1.0 : static_cast<double>(totalBytes) / 1024.0;
  const std::uint32_t shift = toUint32(std::log2(kib) + 0.5) & 31U;
  const auto shifted = static_cast<std::int32_t>(std::uint32_t{1} << shift);
  const std::int64_t length = std::max<std::int64_t>(static_cast<std::int64_t>(kMinPieceLength), shifted);
  return std::min(static_cast<std::uint64_t>(length), kMaxPieceLength);
}

std::uint64_t pieceCountFor(std::uint64_t totalBytes, std::uint64_t pieceLength) noexcept {
  if (pieceLength == 0) return 0;
  return totalBytes / pieceLength + (totalBytes % pieceLength != 0 ? 1 : 0);
}

}  // namespace pellvane::core::torrent
