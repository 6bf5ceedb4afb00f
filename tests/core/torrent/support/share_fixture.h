#pragma once
// Real shares for the torrent tests: files in a temporary folder, granted and
// listed the way the shell does it (grantNative, expand_paths), named the way
// the page names them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/commands/file_commands.h"
#include "core/files/allowed_paths.h"
#include "core/torrent/share_files.h"

namespace pellvane::core::torrent::test {

struct ListedShare {
  std::vector<ExpandedFile> listed;  // what expand_paths answered
  std::vector<ShareFile> files;      // with the page's names
};

// Grants each native path as a drop would, expands them all, names them as the
// page does. Throws when the listing fails.
[[nodiscard]] ListedShare listShare(AllowedPaths& allowed, const std::vector<std::string>& nativePaths);

// `size` bytes that differ from file to file (`seed`) and from piece to piece.
[[nodiscard]] std::string patternBytes(std::size_t size, std::uint32_t seed);

// The whole contents of a file.
[[nodiscard]] std::string fileBytes(const std::string& path);

[[nodiscard]] std::string sha1Of(const unsigned char* data, std::size_t size);

}  // namespace pellvane::core::torrent::test
