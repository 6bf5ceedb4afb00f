#include "core/files/native_path.h"

#include "core/files/display_form.h"

namespace pellvane::core {
namespace {

bool isSeparator(char c, PathStyle style) { return c == '/' || (style == PathStyle::Windows && c == '\\'); }

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Where the component after `from` ends (the next separator, or the end).
std::size_t componentEnd(std::string_view path, std::size_t from, PathStyle style) {
  while (from < path.size() && !isSeparator(path[from], style)) ++from;
  return from;
}

// The length of a Windows path's prefix: what names the volume or share,
// before the first folder ("C:", "\\server\share", "\\?\C:", "\\?\UNC\server\share",
// "\\.\device"); 0 when there is none.
std::size_t windowsPrefixLength(std::string_view path) {
  const auto sep = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 2 && isDriveLetter(path[0]) && path[1] == ':') return 2;
  if (path.size() < 2 || !sep(path[0]) || !sep(path[1])) return 0;
  // "\\?\" and "\\.\" (verbatim and device paths) take only "\" as separator.
  if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && path[3] == '\\') {
    const std::string_view rest = path.substr(4);
    if (rest.size() >= 2 && isDriveLetter(rest[0]) && rest[1] == ':') return 6;
    if (path[2] == '?' && (rest.substr(0, 4) == "UNC\\" || rest.substr(0, 4) == "unc\\")) {
      std::size_t end = rest.find('\\', 4);                               // server
      if (end != std::string_view::npos) end = rest.find('\\', end + 1);  // share
      return end == std::string_view::npos ? path.size() : 4 + end;
    }
    const std::size_t end = rest.find('\\');
    return end == std::string_view::npos ? path.size() : 4 + end;
  }
  // "\\server\share"
  const std::size_t server = componentEnd(path, 2, PathStyle::Windows);
  if (server >= path.size()) return path.size();
  return componentEnd(path, server + 1, PathStyle::Windows);
}

}  // namespace

std::string pathLabel(std::string_view path, PathStyle style) {
  const std::size_t prefix = style == PathStyle::Windows ? windowsPrefixLength(path) : 0;
  const std::string_view rest = path.substr(prefix);
  std::size_t end = rest.size();
  while (end > 0 && isSeparator(rest[end - 1], style)) --end;
  std::size_t begin = end;
  while (begin > 0 && !isSeparator(rest[begin - 1], style)) --begin;
  const std::string_view last = rest.substr(begin, end - begin);
  if (last.empty() || last == "." || last == "..") return "file";
  return style == PathStyle::Windows ? displayFormOfWtf8(last) : displayFormOfBytes(last);
}

std::string joinPath(std::string_view folder, std::string_view name, PathStyle style) {
  std::string joined;
  joined.reserve(folder.size() + 1 + name.size());
  joined.append(folder);
  if (!folder.empty() && !isSeparator(folder.back(), style)) joined.push_back(style == PathStyle::Windows ? '\\' : '/');
  joined.append(name);
  return joined;
}

}  // namespace pellvane::core
