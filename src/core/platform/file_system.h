#pragma once
// The operating-system calls behind the file commands: metadata that follows
// links, folder listings that report links, whole-file reads and the text of a
// system error. One implementation per platform lives in platform/<os>/.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace pellvane::core::platform {

// The system's message for an error code, then " (os error N)":
// "No such file or directory (os error 2)". Independent of the locale.
[[nodiscard]] std::string systemErrorText(int code);
[[nodiscard]] Error systemError(int code);

struct FileInfo {
  bool isFolder = false;
  std::uint64_t size = 0;
};

// Metadata of `path`, following symbolic links.
[[nodiscard]] Result<FileInfo> metadata(const std::string& path);

enum class EntryKind {
  File,    // anything that is neither a folder nor a link (regular, fifo, device ...)
  Folder,
  Link,    // a symbolic link, whatever it points to; never followed
};

struct FolderEntry {
  std::string name;  // native bytes, never "." or ".."
  EntryKind kind = EntryKind::File;
};

// The entries of the folder `path`, in the order the system reports them. A
// listing that cannot be opened fails with the system error; an entry that
// fails while the listing is read is skipped.
[[nodiscard]] Result<std::vector<FolderEntry>> listFolder(const std::string& path);

// A whole file in memory. `data` holds `size` bytes (uninitialised storage is
// never exposed).
struct FileBytes {
  std::unique_ptr<unsigned char[]> data;
  std::size_t size = 0;
};

// Reads the whole file. The size is taken from the opened file's metadata and
// checked against `maxBytes` before anything is allocated; a file that grows
// while it is read is read to its end, a file that shrinks to where it ends.
// Over `maxBytes` (before or during the read) fails with ErrorCode::TooLarge and
// `tooLargeText`. An allocation failure fails with ErrorCode::TooLarge and
// `noMemoryText`; nothing is thrown.
[[nodiscard]] Result<FileBytes> readWholeFile(const std::string& path, std::size_t maxBytes,
                                              const std::string& tooLargeText,
                                              const std::string& noMemoryText);

// Memory the system could still give this process (available RAM plus free
// swap), when the system says; nullopt when it cannot be told.
[[nodiscard]] std::optional<std::uint64_t> availableMemoryBytes();

// A hint that a large buffer just allocated (and not yet touched) will be
// written whole: on Linux, back it with huge pages where the system allows,
// which makes first touch of hundreds of megabytes many times cheaper. Does
// nothing for small buffers or where unsupported; never fails.
void adviseLargeBuffer(void* data, std::size_t size) noexcept;

namespace testing {
// Called with the folder path just before each listing is opened (tests use it
// to remove or change a folder in the middle of a walk). Empty: no hook.
void setBeforeListFolderHook(std::function<void(const std::string&)> hook);
}  // namespace testing

}  // namespace pellvane::core::platform
