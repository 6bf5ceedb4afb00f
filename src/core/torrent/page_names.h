#pragma once
// How the page names a share's files and its torrent (share.js): the names
// the page gives its in-memory files, and the torrent name it seeds with.
// The shell uses the same rules, so both paths make the same torrent.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellvane::core::torrent {

// The torrent name for several loose files, or files of several chosen items.
inline constexpr std::string_view kLooseFilesTorrentName = "Shared files";

// The page's file names for the listed names (ExpandedFile::name, in order):
// a lone file is named by the part after its last "/", so a folder holding one
// file shares as that file; several keep their names, "/" included.
[[nodiscard]] std::vector<std::string> pageFileNames(const std::vector<std::string>& listedNames);

// True when there is a first component and every name starts with it and "/".
[[nodiscard]] bool isSingleFolder(const std::vector<std::string>& names);

// The name option the page seeds with: "Shared files" when there is no
// password, more than one file and no single folder; otherwise none, and the
// engine names the torrent itself.
[[nodiscard]] std::optional<std::string> seedNameOption(const std::vector<std::string>& names, bool password);

}  // namespace pellvane::core::torrent
