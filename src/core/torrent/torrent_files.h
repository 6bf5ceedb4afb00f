#pragma once
// Which files a torrent holds, under which paths and name, given the page's
// file names and name option: the rules of the page's engine (create-torrent
// 6.1.3) for in-memory files. Paths are the names split at "/". When every
// file lies below one first component, that component is the torrent's name
// (unless a name was given) and is taken off every path. Clutter
// (clutter_filter.h) is left out after that prefix was found. One file left
// makes a single-file torrent, even when it came from a folder. Without a name
// option or prefix, the first file's own name names the torrent.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/util/result.h"

namespace pellvane::core::torrent {

struct TorrentFileEntry {
  std::size_t source = 0;         // index into the names given
  std::vector<std::string> path;  // as the info dictionary stores it
  friend bool operator==(const TorrentFileEntry&, const TorrentFileEntry&) = default;
};

struct TorrentFileList {
  std::string name;
  bool singleFile = false;
  std::vector<TorrentFileEntry> files;  // in the order given, clutter left out
};

// Refuses an empty list, a name that is empty or not UTF-8 (the engine would
// make up a name of its own), and a list made only of clutter (the engine
// makes a torrent it cannot open itself).
[[nodiscard]] Result<TorrentFileList> torrentFileList(const std::vector<std::string>& names,
                                                      const std::optional<std::string>& nameOption);

}  // namespace pellvane::core::torrent
