#pragma once
// The piece length the page's engine chooses for a torrent of a given total
// size (create-torrent 6.1.3 with piece-length 2.0.1): the power of two
// nearest to size / 1024 on a logarithmic scale, at least 16 KiB and at most
// 4 MiB. 4 MiB is reached from about 3 GB on; shares under about 23.7 MB get
// 16 KiB pieces.

#include <cstdint>

namespace pellvane::core::torrent {

inline constexpr std::uint64_t kMinPieceLength = 16 * 1024;
inline constexpr std::uint64_t kMaxPieceLength = 4 * 1024 * 1024;

[[nodiscard]] std::uint64_t pieceLengthFor(std::uint64_t totalBytes) noexcept;

// Pieces needed for `totalBytes` (0 for an empty torrent).
[[nodiscard]] std::uint64_t pieceCountFor(std::uint64_t totalBytes, std::uint64_t pieceLength) noexcept;

}  // namespace pellvane::core::torrent
