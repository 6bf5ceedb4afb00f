/*
 * Wraps the Windows calls used on files that are already open, mirroring the POSIX versions.
 * Identity is the volume serial number with the file index, and 64-bit values are joined from or
 * split into two 32-bit halves.
 */
#include "core/torrent/file_reads.h"

#include <windows.h>

namespace pellvane::core::torrent::platform {

Result<FileSnapshot> snapshotOf(const FileHandle& file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.native(), &info)) {
    return core::platform::systemError(static_cast<int>(::GetLastError()));
  }
  return FileSnapshot{
      (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow,
      FileIdentity{info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow}};
}

Result<std::size_t> readAt(const FileHandle& file, std::uint64_t offset, unsigned char* out, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    OVERLAPPED at{};
    const std::uint64_t position = offset + done;
    // ReadFile takes the position from this structure as two halves: 5 GiB becomes Offset
    // 0x40000000 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    const std::size_t left = count - done;
    // A DWORD cannot count a large size_t, so one call asks for at most 1 GiB; the loop fetches
    // the rest.
    const auto asked = static_cast<DWORD>(left < (DWORD{1} << 30) ? left : (DWORD{1} << 30));
    DWORD got = 0;
    if (!::ReadFile(file.native(), out + done, asked, &got, &at)) {
      const DWORD error = ::GetLastError();
      // A positioned read starting at the end of the file reports this error, which counts here as
      // a short read.
      if (error == ERROR_HANDLE_EOF) break;
      return core::platform::systemError(static_cast<int>(error));
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

void adviseSequential(const FileHandle& file) noexcept {
  // Windows takes the hint only when a file is opened (FILE_FLAG_SEQUENTIAL_SCAN).
  (void)file;
}

}  // namespace pellvane::core::torrent::platform
