#include "core/files/allowed_paths.h"

#include "core/contract/texts.h"
#include "core/files/display_form.h"

namespace pellvane::core {
namespace {

Error nameClash() { return makeError(ErrorCode::InvalidArgument, std::string(texts::kNameClash)); }

}  // namespace

Result<std::string> AllowedPaths::grantNative(std::string_view nativePath) {
  std::string display = displayForm(nativePath);
  Status granted = grantAll({{display, Grant{std::string(nativePath), std::nullopt}}});
  if (!granted) return std::move(granted).error();
  return display;
}

Status AllowedPaths::grantAll(const std::vector<std::pair<std::string, Grant>>& grants) {
  {
    // Among themselves first, without the lock.
    std::unordered_map<std::string_view, std::string_view> batch;
    batch.reserve(grants.size());
    for (const auto& [text, grant] : grants) {
      const auto [it, added] = batch.try_emplace(text, grant.native);
      if (!added && it->second != grant.native) return nameClash();
    }
  }
  std::lock_guard lock(mutex_);
  for (const auto& [text, grant] : grants) {
    const auto it = paths_.find(text);
    if (it != paths_.end() && it->second.native != grant.native) return nameClash();
  }
  for (const auto& [text, grant] : grants) {
    const auto [it, added] = paths_.try_emplace(text, grant);
    if (added) continue;
    // A path the user gave stays one; a found file takes its newest listing.
    if (it->second.found) it->second.found = grant.found;
    // A new grant without a listing (the same file dropped again) must not
    // lift the check a share already listed under this text relies on.
    if (grant.listed) it->second.listed = grant.listed;
  }
  return Ok{};
}

std::optional<Grant> AllowedPaths::find(std::string_view path) const {
  std::lock_guard lock(mutex_);
  const auto it = paths_.find(path);
  if (it == paths_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> AllowedPaths::nativePath(std::string_view path) const {
  std::lock_guard lock(mutex_);
  const auto it = paths_.find(path);
  if (it == paths_.end()) return std::nullopt;
  return it->second.native;
}

void AllowedPaths::insert(std::string_view path) {
  std::lock_guard lock(mutex_);
  paths_.try_emplace(std::string(path), Grant{std::string(path), std::nullopt});
}

bool AllowedPaths::contains(std::string_view path) const {
  std::lock_guard lock(mutex_);
  if (paths_.empty()) return false;
  return paths_.find(path) != paths_.end();
}

std::size_t AllowedPaths::size() const {
  std::lock_guard lock(mutex_);
  return paths_.size();
}

}  // namespace pellvane::core
