/*
 * Splits text into lines that are views into the caller's buffer, which must outlive them.
 */
#include "core/update/minisign_text.h"

namespace pellvane::core::update::minisign_text {

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // With `<=`, a final line feed still yields an empty last line: "a\n" gives "a" and "", and the
  // loop below drops the "".
  while (start <= text.size()) {
    const std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

}  // namespace pellvane::core::update::minisign_text
