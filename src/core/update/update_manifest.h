#pragma once
// The JSON object the update endpoint answers with. Two forms: one top-level
// `url` and `signature` for every platform, or a `platforms` object keyed by
// platform key. Unknown keys are ignored and the whole object is kept.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/update/platform_download.h"
#include "core/update/rfc3339_date_time.h"
#include "core/update/semantic_version.h"
#include "core/util/result.h"

namespace pellvane::core::update {

class UpdateManifest {
 public:
  [[nodiscard]] static Result<UpdateManifest> parse(std::string_view body);

  [[nodiscard]] const std::string& version() const noexcept { return versionText_; }
  [[nodiscard]] const SemanticVersion& semanticVersion() const noexcept { return version_; }
  [[nodiscard]] const std::optional<std::string>& notes() const noexcept { return notes_; }
  [[nodiscard]] const std::optional<Rfc3339DateTime>& pubDate() const noexcept { return pubDate_; }
  [[nodiscard]] bool hasPlatforms() const noexcept { return platforms_.has_value(); }
  [[nodiscard]] const nlohmann::json& raw() const noexcept { return raw_; }

  // The download for the first candidate key that `platforms` holds, or the
  // top-level one when there is no `platforms` object.
  [[nodiscard]] Result<PlatformDownload> downloadFor(const std::vector<std::string>& candidates) const;

 private:
  UpdateManifest() = default;

  std::string versionText_;
  SemanticVersion version_;
  std::optional<std::string> notes_;
  std::optional<Rfc3339DateTime> pubDate_;
  std::optional<std::map<std::string, PlatformDownload, std::less<>>> platforms_;
  PlatformDownload topLevel_;
  nlohmann::json raw_;
};

}  // namespace pellvane::core::update
