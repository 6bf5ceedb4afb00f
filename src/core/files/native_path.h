#pragma once
// The two path rules the file commands need from the system's path syntax:
// the label of a path and the join of a folder and a name. Both systems'
// rules are here so either system's tests can check both; the default is
// this system's.

#include <string>
#include <string_view>

namespace pellvane::core {

enum class PathStyle {
  Posix,    // "/" separates; nothing else is special
  Windows,  // "\" and "/" separate; drive, UNC and "\\?\" prefixes are roots
};

#if defined(_WIN32)
inline constexpr PathStyle kNativePathStyle = PathStyle::Windows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::Posix;
#endif

// The label of a path: its last component, in display form, when that is an
// ordinary name; otherwise "file". Trailing separators are ignored, as the
// system does when it resolves the path ("/home/a/Photos/" -> "Photos"). Not
// ordinary: an empty path, a root ("/", "C:\", "C:", "\\server\share",
// "\\?\C:\"), and a last component "." or "..".
[[nodiscard]] std::string pathLabel(std::string_view path, PathStyle style = kNativePathStyle);

// The system's join: `folder` unchanged, then the separator ("/", or "\" on
// Windows) unless `folder` is empty or already ends in one ("\" or "/" on
// Windows), then `name`.
[[nodiscard]] std::string joinPath(std::string_view folder, std::string_view name, PathStyle style = kNativePathStyle);

}  // namespace pellvane::core
