/*
 * Maps a URL path to a table key by probing candidates through the caller's lookup; "/about/"
 * becomes "about", then "about.html".
 */
#include "core/pages/request_path.h"

#include "core/util/percent_encoding.h"

namespace pellvane::core {

std::string resolveRequestPath(std::string_view urlPath, const std::function<bool(std::string_view)>& exists) {
  // Runs before decoding, so an encoded slash at the end is not stripped.
  if (!urlPath.empty() && urlPath.back() == '/') urlPath.remove_suffix(1);
  std::string path = percentDecode(urlPath);
  if (path.empty()) return std::string(kMainPage);
  if (path.front() == '/') path.erase(0, 1);

  if (exists(path)) return path;
  if (std::string withHtml = path + ".html"; exists(withHtml)) return withHtml;
  if (std::string withIndex = path + "/index.html"; exists(withIndex)) return withIndex;
  return std::string(kMainPage);
}

}  // namespace pellvane::core
