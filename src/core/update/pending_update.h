#pragma once
// A newer release the check found, with what the download needs.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace pellvane::core::update {

struct PendingUpdate {
  std::string currentVersion;
  std::string version;              // the manifest's `version`, unchanged
  std::optional<std::string> date;  // `pub_date` as published (RFC 3339)
  std::optional<std::string> notes;
  nlohmann::json rawJson;  // the whole manifest object
  std::string downloadUrl;
  std::string signature;  // Base64 of the minisign signature file
};

}  // namespace pellvane::core::update
