#pragma once
// The password package's manifest, byte for byte as the page's
// JSON.stringify writes it: {"files":[{"name":…,"type":"application/octet-stream","size":…},…]}
// in share order, strings escaped as JSON.stringify escapes them (", \, the
// short escapes \b \t \n \f \r, other controls as \u00xx) and everything else
// as UTF-8.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/result.h"

namespace pellvane::core::torrent {

inline constexpr std::string_view kPackageMediaType = "application/octet-stream";

struct ManifestEntry {
  std::string name;  // UTF-8
  std::uint64_t size = 0;
};

// A string as JSON.stringify writes it, quotes included (`text` is UTF-8).
[[nodiscard]] std::string jsonString(std::string_view text);

// Refuses a name that is not UTF-8 (the page could not have it).
[[nodiscard]] Result<std::string> packageManifest(const std::vector<ManifestEntry>& files);

}  // namespace pellvane::core::torrent
