#pragma once
// The allowed-path registry. One set of granted path texts behind one
// lock. Texts are kept exactly as inserted (bytes): no normalisation of any
// kind. Elements are never removed and the set is never cleared.

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace pellvane::core {

class AllowedPaths {
 public:
  AllowedPaths() = default;
  AllowedPaths(const AllowedPaths&) = delete;
  AllowedPaths& operator=(const AllowedPaths&) = delete;

  // Adds a copy of the text; nothing changes when an identical text is present.
  void insert(std::string_view path);
  // True exactly when an identical text (same length, same bytes) was inserted.
  [[nodiscard]] bool contains(std::string_view path) const;
  // Number of distinct texts granted so far (for tests and diagnostics).
  [[nodiscard]] std::size_t size() const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };
  mutable std::mutex mutex_;
  std::unordered_set<std::string, Hash, std::equal_to<>> paths_;
};

}  // namespace pellvane::core
