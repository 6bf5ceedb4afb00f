#pragma once
// The largest info dictionary a receiver takes. Receivers fetch a share's
// metadata from the sender (ut_metadata), and the engine on the download page
// (WebTorrent 3.0.21) drops a peer that announces more than 10,000,000 bytes:
// a larger share would sit live while no receiver could ever open it. The
// dictionary grows by 20 bytes per piece and by each file's name and length.
// Pieces are 4 MiB up to about 1.4 TiB (2^40.5 bytes), where the engine's
// piece-length rule overflows its 32-bit shift and falls back to 16 KiB
// pieces: past that point no share fits.

#include <cstdint>
#include <string>
#include <vector>

#include "core/util/result.h"

namespace pellvane::core::torrent {

inline constexpr std::uint64_t kMaxInfoDictionaryBytes = 10'000'000;

struct SizedName {
  std::string name;  // the page's name, as the share lists it
  std::uint64_t size = 0;
};

// The size of the encoded info dictionary of a plain share of these files.
[[nodiscard]] Result<std::uint64_t> infoDictionarySize(const std::vector<SizedName>& files);

// Refuses a plain share whose info dictionary would pass the limit, with
// texts::kShareTooLarge.
[[nodiscard]] Status checkInfoDictionarySize(const std::vector<SizedName>& files);

}  // namespace pellvane::core::torrent
