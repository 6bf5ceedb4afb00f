/*
 * Applies the naming rules to a share's list of file names. The count of names and the text before
 * the first slash decide the outcome.
 */
#include "core/torrent/page_names.h"

#include <algorithm>

namespace pellvane::core::torrent {

std::vector<std::string> pageFileNames(const std::vector<std::string>& listedNames) {
  if (listedNames.size() != 1) return listedNames;
  const std::string& only = listedNames.front();
  const std::size_t slash = only.rfind('/');
  // A lone "trip/day/a.jpg" becomes "a.jpg".
  return {slash == std::string::npos ? only : only.substr(slash + 1)};
}

bool isSingleFolder(const std::vector<std::string>& names) {
  if (names.empty()) return false;
  const std::size_t cut = names.front().find('/');
  if (cut == std::string::npos) return false;
  // The slash stays in the prefix, so "trip/" does not match "trip2/b.jpg".
  const std::string_view prefix = std::string_view(names.front()).substr(0, cut + 1);
  return std::all_of(names.begin(), names.end(), [&](const std::string& name) { return name.starts_with(prefix); });
}

std::optional<std::string> seedNameOption(const std::vector<std::string>& names, bool password) {
  // Without a name option the torrent's name is left to torrentFileList.
  if (password || names.size() <= 1 || isSingleFolder(names)) return std::nullopt;
  return std::string(kLooseFilesTorrentName);
}

}  // namespace pellvane::core::torrent
