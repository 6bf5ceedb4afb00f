#pragma once
// One download of the update manifest: where to fetch it and its signature.

#include <string>

namespace pellvane::core::update {

struct PlatformDownload {
  std::string url;
  std::string signature;  // Base64 of the minisign signature file

  friend bool operator==(const PlatformDownload&, const PlatformDownload&) = default;
};

}  // namespace pellvane::core::update
