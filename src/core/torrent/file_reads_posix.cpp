/*
 * Wraps the POSIX calls used on files that are already open. The state of a file is taken from the
 * descriptor, not from its path. Reads carry their own offset, so they neither use nor move the
 * descriptor's file position.
 */
#include "core/torrent/file_reads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace pellvane::core::torrent::platform {

Result<FileSnapshot> snapshotOf(const FileHandle& file) {
  struct stat st {};
  if (::fstat(file.native(), &st) != 0) return core::platform::systemError(errno);
  return FileSnapshot{static_cast<std::uint64_t>(st.st_size > 0 ? st.st_size : 0),
                      FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}};
}

Result<std::size_t> readAt(const FileHandle& file, std::uint64_t offset, unsigned char* out, std::size_t count) {
  // Past this value the cast to off_t below would not keep the offset.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
    return core::platform::systemError(EINVAL);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(file.native(), out + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      // A signal interrupted the call before it read anything; the same range is asked for again.
      if (errno == EINTR) continue;
      return core::platform::systemError(errno);
    }
    // Zero bytes means end of file, so the caller gets a short count instead of an error.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void adviseSequential(const FileHandle& file) noexcept {
  (void)::posix_fadvise(file.native(), 0, 0, POSIX_FADV_SEQUENTIAL);
}

}  // namespace pellvane::core::torrent::platform
