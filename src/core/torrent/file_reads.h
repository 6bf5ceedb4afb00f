#pragma once
// The operating-system calls the torrent code makes on files it already has
// open: what the open file is now (size and identity, to notice a file that
// was changed or replaced) and positioned reads.

#include <cstddef>
#include <cstdint>

#include "core/files/file_system.h"
#include "core/util/result.h"

namespace pellvane::core::torrent::platform {

using core::platform::FileHandle;
using core::platform::FileIdentity;

// Size and identity of an open file, as the system reports them now.
struct FileSnapshot {
  std::uint64_t size = 0;
  FileIdentity identity;
  friend bool operator==(const FileSnapshot&, const FileSnapshot&) = default;
};

[[nodiscard]] Result<FileSnapshot> snapshotOf(const FileHandle& file);

// Reads up to `count` bytes at `offset`, retrying short reads; fewer bytes
// come back only at the end of the file.
[[nodiscard]] Result<std::size_t> readAt(const FileHandle& file, std::uint64_t offset, unsigned char* out,
                                         std::size_t count);

// A hint that the file will be read once from start to end.
void adviseSequential(const FileHandle& file) noexcept;

}  // namespace pellvane::core::torrent::platform
