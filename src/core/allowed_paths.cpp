/*
 * Holds one map from display text to native bytes, which grantNative and insert fill and the const
 * methods read. Every method works under the same mutex, and an entry once added is never replaced
 * here.
 */
#include "core/allowed_paths.h"

#include "core/display_form.h"

namespace pellvane::core {

namespace texts {
inline constexpr std::string_view kNameClash =
    "Two different files have the same name as shown here \u2014 rename one of them and pick again.";
}  // namespace texts

Result<std::string> AllowedPaths::grantNative(std::string_view nativePath) {
  std::string display = displayForm(nativePath);
  std::lock_guard lock(mutex_);
  // try_emplace leaves an existing entry alone, so granting the same native bytes twice succeeds,
  // while different bytes under one display text are refused and the first grant stands.
  const auto [it, added] = paths_.try_emplace(display, nativePath);
  if (!added && it->second != nativePath) return makeError(ErrorCode::InvalidArgument, std::string(texts::kNameClash));
  return display;
}

std::optional<std::string> AllowedPaths::nativePath(std::string_view path) const {
  std::lock_guard lock(mutex_);
  const auto it = paths_.find(path);
  if (it == paths_.end()) return std::nullopt;
  return it->second;
}

void AllowedPaths::insert(std::string_view path) {
  std::lock_guard lock(mutex_);
  // A text that grantNative already recorded keeps its native bytes.
  paths_.try_emplace(std::string(path), std::string(path));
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
