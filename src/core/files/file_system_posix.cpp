#include "core/files/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <string_view>
#include <utility>

#include "core/util/large_buffer.h"

namespace pellvane::core::platform {
namespace {

// The input/output layer's own text for a path that cannot be passed to the
// system because it holds a NUL byte (the system would silently cut it there).
constexpr const char* kNulInPathText = "file name contained an unexpected NUL byte";

bool hasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

std::mutex& hookMutex() {
  static std::mutex mutex;
  return mutex;
}
std::function<void(const std::string&)>& hookSlot() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

class DirCloser {
 public:
  explicit DirCloser(DIR* dir) : dir_(dir) {}
  DirCloser(const DirCloser&) = delete;
  DirCloser& operator=(const DirCloser&) = delete;
  ~DirCloser() {
    if (dir_ != nullptr) ::closedir(dir_);
  }

 private:
  DIR* dir_;
};

FileKind kindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::Regular;
  if (S_ISDIR(mode)) return FileKind::Folder;
  if (S_ISLNK(mode)) return FileKind::Link;
  return FileKind::Other;
}

FileStatus statusOf(const struct stat& st) {
  return FileStatus{kindOf(st.st_mode), static_cast<std::uint64_t>(st.st_size > 0 ? st.st_size : 0),
                    FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}};
}

bool opensForReading(FileKind kind) { return kind == FileKind::Regular || kind == FileKind::Folder; }

int openFlags(FileKind kind) {
  // O_NONBLOCK: should the name have become a pipe since it was looked at,
  // opening it must not wait for a writer. O_NOCTTY: nor may it become the
  // controlling terminal.
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (kind == FileKind::Folder) flags |= O_DIRECTORY;
  return flags;
}

// Keeps an opened descriptor only when it is a regular file or a folder.
Result<OpenedEntry> checkOpened(FileHandle handle) {
  struct stat st {};
  if (::fstat(handle.native(), &st) != 0) return systemError(errno);
  const FileStatus status = statusOf(st);
  if (!opensForReading(status.kind)) return OpenedEntry{FileHandle(), status};
  if (status.kind == FileKind::Regular) {
    // Reads of a regular file never wait anyway; the flag only guarded the open.
    const int flags = ::fcntl(handle.native(), F_GETFL);
    if (flags >= 0) (void)::fcntl(handle.native(), F_SETFL, flags & ~O_NONBLOCK);
  }
  return OpenedEntry{std::move(handle), status};
}

}  // namespace

std::string systemErrorText(int code) {
  // strerrordesc_np: the English description, whatever the process's locale
  // (the shell's toolkit sets LC_ALL from the environment).
  const char* description = ::strerrordesc_np(code);
  std::string text = description != nullptr ? description : "Unknown error " + std::to_string(code);
  text += " (os error ";
  text += std::to_string(code);
  text += ')';
  return text;
}

Error systemError(int code) { return makeError(ErrorCode::System, systemErrorText(code)); }

bool fitsPathLimit(std::string_view nativePath) noexcept { return nativePath.size() <= 4095; }

Error pathTooLongError() { return systemError(ENAMETOOLONG); }

bool isNotFoundError(const Error& error) {
  return error.message == systemErrorText(ENOENT) || error.message == systemErrorText(ENOTDIR);
}

FileHandle::FileHandle(FileHandle&& other) noexcept : native_(std::exchange(other.native_, kClosed)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    close();
    native_ = std::exchange(other.native_, kClosed);
  }
  return *this;
}

FileHandle::~FileHandle() { close(); }

void FileHandle::close() noexcept {
  if (native_ >= 0) ::close(std::exchange(native_, kClosed));
}

Result<OpenedEntry> openPath(const std::string& path) {
  if (hasNul(path)) return makeError(ErrorCode::System, kNulInPathText);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return systemError(errno);
  const FileStatus found = statusOf(st);
  if (!opensForReading(found.kind)) return OpenedEntry{FileHandle(), found};
  const int fd = ::open(path.c_str(), openFlags(found.kind));
  if (fd < 0) return systemError(errno);
  return checkOpened(FileHandle(fd));
}

Result<OpenedEntry> openEntry(const FileHandle& folder, const std::string& name) {
  if (hasNul(name)) return makeError(ErrorCode::System, kNulInPathText);
  // One component only: with a "/" the system would walk further, through links.
  if (name.find('/') != std::string::npos) return systemError(EINVAL);
  struct stat st {};
  if (::fstatat(folder.native(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return systemError(errno);
  const FileStatus found = statusOf(st);
  if (!opensForReading(found.kind)) return OpenedEntry{FileHandle(), found};
  const int fd = ::openat(folder.native(), name.c_str(), openFlags(found.kind) | O_NOFOLLOW);
  if (fd < 0) {
    const int openError = errno;
    // Replaced between the two calls (by a link, say): tell what is there now.
    if (::fstatat(folder.native(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && statusOf(st).kind != found.kind) {
      return OpenedEntry{FileHandle(), statusOf(st)};
    }
    return systemError(openError);
  }
  return checkOpened(FileHandle(fd));
}

Result<std::vector<FolderEntry>> listFolder(const FileHandle& folder) {
  // The listing gets its own descriptor: closedir closes it, the handle stays open.
  const int listFd = ::fcntl(folder.native(), F_DUPFD_CLOEXEC, 0);
  if (listFd < 0) return systemError(errno);
  DIR* dir = ::fdopendir(listFd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(listFd);
    return systemError(error);
  }
  DirCloser closer(dir);
  ::rewinddir(dir);  // the duplicate shares its position with the handle

  std::vector<FolderEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;  // the end, or an entry that failed: skipped
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    FolderEntry listed{std::string(name), FileKind::Link, {}, 0};
    if (entry->d_type != DT_LNK) {
      // The entry's own metadata, links not followed: the listing's kind may be
      // unknown, and a later read checks the identity recorded here.
      struct stat st {};
      if (::fstatat(folder.native(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // skipped
      const FileStatus status = statusOf(st);
      listed.kind = status.kind;
      listed.identity = status.identity;
      listed.size = status.size;
    }
    entries.push_back(std::move(listed));
  }
  return entries;
}

Result<FileBytes> readWholeFile(const FileHandle& file, std::size_t maxBytes, const std::string& tooLargeText,
                                const std::string& noMemoryText) {
  struct stat st {};
  if (::fstat(file.native(), &st) != 0) return systemError(errno);
  if (S_ISDIR(st.st_mode)) return systemError(EISDIR);
  // Only regular files: a pipe or device could block or never end.
  if (!S_ISREG(st.st_mode)) return systemError(EINVAL);
  const auto reported = static_cast<std::uint64_t>(st.st_size > 0 ? st.st_size : 0);
  if (reported > maxBytes) return makeError(ErrorCode::TooLarge, tooLargeText);

  const int fd = file.native();
  try {
    std::size_t capacity = static_cast<std::size_t>(reported);
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[capacity == 0 ? 1 : capacity]);
    adviseLargeBuffer(buffer.get(), capacity);
    std::size_t size = 0;
    unsigned char probe[64 * 1024];
    // Positioned reads: the handle's own position plays no part.
    for (;;) {
      if (size < capacity) {
        const ssize_t n = ::pread(fd, buffer.get() + size, capacity - size, static_cast<off_t>(size));
        if (n < 0) {
          if (errno == EINTR) continue;
          return systemError(errno);
        }
        if (n == 0) break;  // the end (the file may have shrunk)
        size += static_cast<std::size_t>(n);
        continue;
      }
      // Full: the file may have grown since its size was read. Probe for more.
      const ssize_t n = ::pread(fd, probe, sizeof probe, static_cast<off_t>(size));
      if (n < 0) {
        if (errno == EINTR) continue;
        return systemError(errno);
      }
      if (n == 0) break;
      const auto got = static_cast<std::size_t>(n);
      if (size + got > maxBytes) return makeError(ErrorCode::TooLarge, tooLargeText);
      std::size_t grown = capacity < maxBytes / 2 ? capacity * 2 : maxBytes;
      if (grown < size + got) grown = size + got;
      std::unique_ptr<unsigned char[]> bigger(new unsigned char[grown]);
      adviseLargeBuffer(bigger.get(), grown);
      if (size != 0) std::memcpy(bigger.get(), buffer.get(), size);
      std::memcpy(bigger.get() + size, probe, got);
      buffer = std::move(bigger);
      capacity = grown;
      size += got;
    }
    return FileBytes{std::move(buffer), size};
  } catch (const std::bad_alloc&) {
    return makeError(ErrorCode::TooLarge, noMemoryText);
  }
}

std::optional<std::uint64_t> availableMemoryBytes() {
  std::ifstream meminfo("/proc/meminfo");
  if (!meminfo) return std::nullopt;
  std::optional<std::uint64_t> available;
  std::uint64_t swapFree = 0;
  std::string key;
  std::uint64_t kib = 0;
  std::string unit;
  while (meminfo >> key >> kib) {
    std::getline(meminfo, unit);
    if (key == "MemAvailable:") available = kib * 1024;
    if (key == "SwapFree:") swapFree = kib * 1024;
  }
  if (!available) return std::nullopt;
  return *available + swapFree;
}

namespace testing {
void setBeforeListFolderHook(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(hookMutex());
  hookSlot() = std::move(hook);
}

void runBeforeListFolderHook(const std::string& path) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(hookMutex());
    hook = hookSlot();
  }
  if (hook) hook(path);
}
}  // namespace testing

}  // namespace pellvane::core::platform
