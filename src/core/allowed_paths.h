#pragma once
// The allowed-path registry. One set of granted path texts behind one
// lock. Texts are kept exactly as inserted (bytes): no normalisation of any
// kind. Elements are never removed and the set is never cleared.

#include <cstddef>
#include <functional>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/result.h"

namespace pellvane::core {

class AllowedPaths {
 public:
  AllowedPaths() = default;
  AllowedPaths(const AllowedPaths&) = delete;
  AllowedPaths& operator=(const AllowedPaths&) = delete;

  // Grants a path the user gave (a dialog, a drop, the command line) by its
  // native bytes. The page names it by its display form, which is returned;
  // every later read opens the native bytes recorded here. Refused when that
  // display text already stands for other native bytes.
  [[nodiscard]] Result<std::string> grantNative(std::string_view nativePath);
  // The native bytes a granted display text stands for; nullopt when not granted.
  [[nodiscard]] std::optional<std::string> nativePath(std::string_view path) const;

  // Adds a copy of the text, standing for the same bytes; nothing changes when
  // an identical text is present.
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
  // display text -> native bytes
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> paths_;
};

}  // namespace pellvane::core
