// POSIX side of the updater's temporary files: mkdtemp makes the folder with
// mode 0700 and a random suffix; the installer is created exclusively, 0600.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/files/file_system.h"
#include "core/update/update_temp_files.h"

namespace pellvane::core::update {

Result<std::filesystem::path> createUpdaterDirectory(std::string_view prefix, const std::filesystem::path& parent) {
  std::filesystem::path base = parent;
  if (base.empty()) {
    std::error_code ec;
    base = std::filesystem::temp_directory_path(ec);
    if (ec) return makeError(ErrorCode::System, kTempDirectoryFailed);
  }
  std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp replaces the six X's in place, so the pattern must be a writable string and afterwards
  // holds the real folder name.
  if (!mkdtemp(pattern.data())) return makeError(ErrorCode::System, kTempDirectoryFailed);
  return std::filesystem::path(pattern);
}

Status writePrivateFile(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
  // O_EXCL makes the call fail if the name exists, and O_CLOEXEC keeps the descriptor out of
  // programs started later.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return platform::systemError(errno);
  std::size_t written = 0;
  while (written < bytes.size()) {
    // A write may take fewer bytes than asked: if 60 of 100 are taken, the next round writes 40
    // from offset 60.
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close may overwrite errno.
      const int code = errno;
      ::close(fd);
      return platform::systemError(code);
    }
    written += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close.
  if (::close(fd) != 0) return platform::systemError(errno);
  return Ok{};
}

}  // namespace pellvane::core::update
