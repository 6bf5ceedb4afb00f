#pragma once
// The allowed-path registry. Each granted path text (what the pages see and
// send back: the display form) maps to the exact native bytes it stood for
// when it was granted, and reads open those bytes, never the text. Texts are
// kept exactly as given: no normalisation of any kind. Grants are never
// removed and the registry is never cleared. One lock guards it.

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/files/file_system.h"
#include "core/util/result.h"

namespace pellvane::core {

// What one granted text stands for.
struct Grant {
  // A file found by walking a granted folder. It is read again from that
  // folder one component at a time, never through a link.
  struct Found {
    std::string root;      // the granted folder's native path, as it was granted
    std::string relative;  // the native names below it, "/" between them
    friend bool operator==(const Found&, const Found&) = default;
  };

  // The native path: for a path the user gave, opened as it is (links
  // followed); for a found file, what its root and names join to.
  std::string native;
  std::optional<Found> found;
  // The file the newest listing of this text found (for a link the user gave,
  // its target then): once listed, only that file is read under this text,
  // whatever takes its name later. Always set for a found file.
  std::optional<platform::FileIdentity> listed = std::nullopt;
  friend bool operator==(const Grant&, const Grant&) = default;
};

class AllowedPaths {
 public:
  AllowedPaths() = default;
  AllowedPaths(const AllowedPaths&) = delete;
  AllowedPaths& operator=(const AllowedPaths&) = delete;

  // Grants a path the user gave (a dialog, a drop, the command line) by its
  // native bytes. The page names it by its display form, which is returned.
  // Refused with texts::kNameClash when that display text already stands for
  // other native bytes.
  [[nodiscard]] Result<std::string> grantNative(std::string_view nativePath);

  // Grants every text with what it stands for, all or none: refused with
  // texts::kNameClash, granting nothing, when two of them, or one of them and
  // an earlier grant, give one text different native bytes. Granting a text
  // again for the same bytes keeps a grant the user gave as one (read as
  // named), and takes the newer listing: a grant without one keeps the
  // listing it had.
  [[nodiscard]] Status grantAll(const std::vector<std::pair<std::string, Grant>>& grants);

  // What a granted text stands for; nullopt when not granted.
  [[nodiscard]] std::optional<Grant> find(std::string_view path) const;
  // The native bytes a granted display text stands for; nullopt when not granted.
  [[nodiscard]] std::optional<std::string> nativePath(std::string_view path) const;

  // Grants a text as standing for the same bytes, as the user gave them;
  // nothing changes when the text is already granted.
  void insert(std::string_view path);
  // True exactly when an identical text (same length, same bytes) was granted.
  [[nodiscard]] bool contains(std::string_view path) const;
  // Number of distinct texts granted so far (for tests and diagnostics).
  [[nodiscard]] std::size_t size() const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Grant, Hash, std::equal_to<>> paths_;
};

}  // namespace pellvane::core
