/*
 * Maps a URL path to a page name: percent-decodes it, tries it as it stands, then with .html, then
 * as a folder's index.html, and falls back to kMainPage when none exists.
 */
#include "core/request_path.h"

#include <optional>

namespace pellvane::core {
namespace {

std::optional<int> hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// "%" followed by two hex digits becomes that byte; any other "%" stays.
std::string decodePercent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const auto hi = hexValue(text[i + 1]);
      const auto lo = hexValue(text[i + 2]);
      if (hi && lo) {
        // "%2F" gives 2 and 15, so the byte 0x2F, a slash. Decoded bytes are not scanned again:
        // "%2541" becomes "%41".
        out.push_back(static_cast<char>((*hi << 4) | *lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

std::string resolveRequestPath(std::string_view urlPath, const std::function<bool(std::string_view)>& exists) {
  // One trailing slash goes, so "/docs/" tries docs, docs.html and docs/index.html in turn, while
  // "/" alone becomes empty and gives the main page.
  if (!urlPath.empty() && urlPath.back() == '/') urlPath.remove_suffix(1);
  std::string path = decodePercent(urlPath);
  if (path.empty()) return std::string(kMainPage);
  if (path.front() == '/') path.erase(0, 1);

  if (exists(path)) return path;
  if (std::string withHtml = path + ".html"; exists(withHtml)) return withHtml;
  if (std::string withIndex = path + "/index.html"; exists(withIndex)) return withIndex;
  return std::string(kMainPage);
}

}  // namespace pellvane::core
