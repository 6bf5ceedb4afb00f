#include "core/platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <string_view>
#include <utility>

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

void runBeforeListFolderHook(const std::string& path) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(hookMutex());
    hook = hookSlot();
  }
  if (hook) hook(path);
}

class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_;
};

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

Result<FileInfo> metadata(const std::string& path) {
  if (hasNul(path)) return makeError(ErrorCode::System, kNulInPathText);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return systemError(errno);
  return FileInfo{S_ISDIR(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
}

Result<std::vector<FolderEntry>> listFolder(const std::string& path) {
  runBeforeListFolderHook(path);
  if (hasNul(path)) return makeError(ErrorCode::System, kNulInPathText);
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return systemError(errno);
  DirCloser closer(dir);
  const int dirFd = ::dirfd(dir);

  std::vector<FolderEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;  // the end, or an entry that failed: skipped
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    EntryKind kind = EntryKind::File;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      // Some file systems do not report the type in the listing.
      struct stat st {};
      if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // skipped
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    if (type == DT_DIR) {
      kind = EntryKind::Folder;
    } else if (type == DT_LNK) {
      kind = EntryKind::Link;
    }
    entries.push_back(FolderEntry{std::string(name), kind});
  }
  return entries;
}

Result<FileBytes> readWholeFile(const std::string& path, std::size_t maxBytes,
                                const std::string& tooLargeText, const std::string& noMemoryText) {
  if (hasNul(path)) return makeError(ErrorCode::System, kNulInPathText);
  // O_NONBLOCK: opening a FIFO without a writer must not hang the caller.
  // Regular files ignore the flag.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return systemError(errno);
  FdCloser closer(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return systemError(errno);
  if (S_ISDIR(st.st_mode)) return systemError(EISDIR);
  if (!S_ISREG(st.st_mode)) {
    // A FIFO or device: now that it is open, read it as a blocking stream (a
    // FIFO with no writer reads as empty).
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  const auto reported = static_cast<std::uint64_t>(st.st_size > 0 ? st.st_size : 0);
  if (reported > maxBytes) return makeError(ErrorCode::TooLarge, tooLargeText);

  try {
    std::size_t capacity = static_cast<std::size_t>(reported);
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[capacity == 0 ? 1 : capacity]);
    adviseLargeBuffer(buffer.get(), capacity);
    std::size_t size = 0;
    unsigned char probe[64 * 1024];
    for (;;) {
      if (size < capacity) {
        const ssize_t n = ::read(fd, buffer.get() + size, capacity - size);
        if (n < 0) {
          if (errno == EINTR) continue;
          if (errno == EAGAIN) break;  // a FIFO or similar with nothing more to give now
          return systemError(errno);
        }
        if (n == 0) break;  // the end (the file may have shrunk)
        size += static_cast<std::size_t>(n);
        continue;
      }
      // Full: the file may have grown since its size was read. Probe for more.
      const ssize_t n = ::read(fd, probe, sizeof probe);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) break;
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

void adviseLargeBuffer(void* data, std::size_t size) noexcept {
#if defined(MADV_HUGEPAGE)
  constexpr std::size_t kMinimum = std::size_t{4} << 20;
  if (data == nullptr || size < kMinimum) return;
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pageSize <= 0) return;
  const auto page = static_cast<std::uintptr_t>(pageSize);
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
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
}  // namespace testing

}  // namespace pellvane::core::platform
