/*
 * Turns a flat list of file names into the paths, name and single-file flag of a torrent.
 * torrentFileList checks and splits the names first, then looks for a first component shared by
 * all of them, and only then drops clutter, so a clutter file outside the folder still keeps that
 * folder from naming the torrent. Each kept entry carries its index in the caller's list.
 */
#include "core/torrent/torrent_files.h"

#include <utility>

#include "core/files/display_form.h"
#include "core/torrent/clutter_filter.h"
#include "core/torrent/torrent_texts.h"

namespace pellvane::core::torrent {
namespace {

// Empty components inside a name are kept, so "a//b" gives "a", "", "b". At least one component
// comes back, which lets the caller use back() unchecked.
std::vector<std::string> splitPath(const std::string& name) {
  std::vector<std::string> parts;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t slash = name.find('/', begin);
    parts.push_back(name.substr(begin, slash == std::string::npos ? std::string::npos : slash - begin));
    if (slash == std::string::npos) break;
    begin = slash + 1;
  }
  // The engine drops one leading slash.
  if (parts.size() > 1 && parts.front().empty()) parts.erase(parts.begin());
  return parts;
}

}  // namespace

Result<TorrentFileList> torrentFileList(const std::vector<std::string>& names,
                                        const std::optional<std::string>& nameOption) {
  if (names.empty()) return makeError(ErrorCode::InvalidArgument, std::string(texts::kNothingToSeed));
  std::vector<std::vector<std::string>> paths;
  paths.reserve(names.size());
  for (const std::string& name : names) {
    if (name.empty() || !isValidUtf8(name))
      return makeError(ErrorCode::InvalidArgument, std::string(texts::kBadFileName));
    paths.push_back(splitPath(name));
  }
  if (nameOption && (nameOption->empty() || !isValidUtf8(*nameOption))) {
    return makeError(ErrorCode::InvalidArgument, std::string(texts::kBadFileName));
  }

  // The common first component, found as the engine finds it, clutter included.
  std::optional<std::string> prefix;
  // Only the first path can set the prefix, so once a short or differing path clears it, it stays
  // cleared. A lone "docs/a.txt" gets no prefix and keeps both components.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (paths[i].size() < 2) {
      prefix.reset();
    } else if (i == 0 && paths.size() > 1) {
      prefix = paths[i].front();
    } else if (!prefix || paths[i].front() != *prefix) {
      prefix.reset();
    }
  }

  TorrentFileList list;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (isClutterName(paths[i].back())) continue;
    std::vector<std::string> path = std::move(paths[i]);
    // A prefix survives only if each path has two or more components, so the file's own name
    // remains.
    if (prefix) path.erase(path.begin());
    list.files.push_back(TorrentFileEntry{i, std::move(path)});
  }
  if (list.files.empty()) return makeError(ErrorCode::InvalidArgument, std::string(texts::kOnlyClutter));

  if (nameOption) {
    list.name = *nameOption;
  } else if (prefix) {
    list.name = *prefix;
  } else {
    list.name = list.files.front().path.back();
  }
  list.singleFile = list.files.size() == 1;
  return list;
}

}  // namespace pellvane::core::torrent
