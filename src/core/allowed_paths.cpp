#include "core/allowed_paths.h"

namespace pellvane::core {

void AllowedPaths::insert(std::string_view path) {
  std::lock_guard lock(mutex_);
  paths_.emplace(path);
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
