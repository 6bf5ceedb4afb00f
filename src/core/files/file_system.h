#pragma once
// The operating-system calls behind the file commands: opening a path the user
// gave (links followed) or an entry of an open folder (links never followed),
// listing an open folder, whole-file reads from an open file and the text of a
// system error. Backends: file_system_posix.cpp and file_system_win32.cpp.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/result.h"

namespace pellvane::core::platform {

// The system's message for an error code (errno on Linux, a Win32 error code
// on Windows), then " (os error N)": "No such file or directory (os error 2)".
// In English, whatever the user's language.
[[nodiscard]] std::string systemErrorText(int code);
[[nodiscard]] Error systemError(int code);

// True when a native path is short enough for the system to take (4095 bytes
// on Linux, 32767 UTF-16 units with the long-path prefix on Windows).
[[nodiscard]] bool fitsPathLimit(std::string_view nativePath) noexcept;
// The system's error for a path over that limit.
[[nodiscard]] Error pathTooLongError();
// True for the system's errors that say a path leads nowhere (no such file,
// or a component that is no folder).
[[nodiscard]] bool isNotFoundError(const Error& error);

// Which file a name stood for while it existed: a name that later leads to
// another identity leads to another file.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

enum class FileKind {
  Regular,
  Folder,
  Link,   // a symbolic link (on Windows any name-surrogate reparse point), where links are not followed
  Other,  // a pipe, socket or device
};

struct FileStatus {
  FileKind kind = FileKind::Other;
  std::uint64_t size = 0;
  FileIdentity identity;
};

// An open file or folder, closed when it goes away.
class FileHandle {
 public:
#if defined(_WIN32)
  using Native = void*;  // a HANDLE; null when closed
  static constexpr Native kClosed = nullptr;
#else
  using Native = int;  // a file descriptor
  static constexpr Native kClosed = -1;
#endif

  FileHandle() = default;
  explicit FileHandle(Native native) noexcept : native_(native) {}
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  [[nodiscard]] bool isOpen() const noexcept { return native_ != kClosed; }
  [[nodiscard]] Native native() const noexcept { return native_; }
  void close() noexcept;

 private:
  Native native_ = kClosed;
};

// What an open for reading found. `handle` is open only when `status.kind` is
// Regular or Folder: a link (where not followed), pipe, socket or device is
// never opened, so nothing can block on it or act on being opened.
struct OpenedEntry {
  FileHandle handle;
  FileStatus status;
};

// Opens `path` for reading, following links (a path the user gave).
[[nodiscard]] Result<OpenedEntry> openPath(const std::string& path);

// Opens the entry `name` (one component) of an open folder for reading. A link
// is never followed: it comes back as FileKind::Link, unopened.
[[nodiscard]] Result<OpenedEntry> openEntry(const FileHandle& folder, const std::string& name);

struct FolderEntry {
  std::string name;  // native bytes (WTF-8 on Windows), never "." or ".."
  FileKind kind = FileKind::Other;
  FileIdentity identity;
  std::uint64_t size = 0;  // for a regular file
};

// The entries of an open folder, in the order the system reports them. A
// listing that cannot be read fails with the system error; an entry that
// fails while the listing is read is skipped.
[[nodiscard]] Result<std::vector<FolderEntry>> listFolder(const FileHandle& folder);

// A whole file in memory. `data` holds `size` bytes (uninitialised storage is
// never exposed).
struct FileBytes {
  std::unique_ptr<unsigned char[]> data;
  std::size_t size = 0;
};

// Reads an open regular file whole, from its start. The size is taken from the
// file's metadata and checked against `maxBytes` before anything is allocated;
// a file that grows while it is read is read to its end, a file that shrinks to
// where it ends. Over `maxBytes` (before or during the read) fails with
// ErrorCode::TooLarge and `tooLargeText`. An allocation failure fails with
// ErrorCode::TooLarge and `noMemoryText`; nothing is thrown.
[[nodiscard]] Result<FileBytes> readWholeFile(const FileHandle& file, std::size_t maxBytes,
                                              const std::string& tooLargeText, const std::string& noMemoryText);

// Memory the system could still give this process (available RAM plus free
// swap), when the system says; nullopt when it cannot be told.
[[nodiscard]] std::optional<std::uint64_t> availableMemoryBytes();

namespace testing {
// Called with a folder's path just before the walk opens it (tests use it to
// remove, change or swap a folder in the middle of a walk). Empty: no hook.
void setBeforeListFolderHook(std::function<void(const std::string&)> hook);
// Runs the hook, if any; the folder walk calls it.
void runBeforeListFolderHook(const std::string& path);
}  // namespace testing

}  // namespace pellvane::core::platform
