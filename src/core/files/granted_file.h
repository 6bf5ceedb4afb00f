#pragma once
// Opening what a granted text stands for: by its native bytes, a found file
// from its granted folder one name at a time, and only while it is still the
// file that was listed.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/files/allowed_paths.h"
#include "core/files/file_system.h"
#include "core/util/result.h"

namespace pellvane::core {

// A granted regular file, open for reading.
struct GrantedFile {
  platform::FileHandle handle;
  std::uint64_t size = 0;  // when it was opened
  std::string name;        // pathLabel of the granted text
};

// Opens the file a granted text stands for: a path the user gave by its native
// bytes (links followed), a file found by expand_paths from its granted folder
// one name at a time, refusing links; once expand_paths listed the text, only
// while it is still the file that was listed (texts::kChangedSinceListed
// otherwise). Refuses texts not granted, folders and anything but a regular
// file; a pipe or device is never opened.
[[nodiscard]] Result<GrantedFile> openGrantedFile(const AllowedPaths& allowed, std::string_view path);

// The refusal of a file that is no longer the one listed
// (texts::kChangedSinceListed).
[[nodiscard]] Error changedSinceListed();

// Opens what one grant stands for, of any kind (openGrantedFile's first step;
// expand_paths walks what it opens).
[[nodiscard]] Result<platform::OpenedEntry> openGrant(const Grant& grant);

}  // namespace pellvane::core
