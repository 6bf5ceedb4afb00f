// Windows side of the file calls. Native paths are WTF-8 (core/util/wtf8.h) and go
// to the wide API as the UTF-16 they stand for; long ones get the "\\?\"
// prefix. An entry of an open folder is opened relative to the folder's
// handle (NtCreateFile), so a folder renamed or replaced above it changes
// nothing; reparse points that stand for another name (symbolic links,
// junctions, mount points) are opened as themselves there and reported as
// links, never followed.

#include "core/files/file_system.h"

// clang-format off
#include <windows.h>
#include <winternl.h>
// clang-format on

#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "core/files/wide_path_win32.h"
#include "core/files/win32_rules.h"
#include "core/util/wtf8.h"

namespace pellvane::core::platform {
namespace {

std::mutex& hookMutex() {
  static std::mutex mutex;
  return mutex;
}
std::function<void(const std::string&)>& hookSlot() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

Error lastError() { return systemError(static_cast<int>(::GetLastError())); }

FileStatus statusOf(HANDLE handle, FileKind kind) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return FileStatus{kind, 0, {}};
  const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  const std::uint64_t index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return FileStatus{kind, kind == FileKind::Regular ? size : 0, FileIdentity{info.dwVolumeSerialNumber, index}};
}

// What an open handle is: a folder, a file on a disk, or a name-surrogate
// reparse point (only seen when opened with FILE_OPEN_REPARSE_POINT).
FileKind kindOfHandle(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
    const FileKind kind = windows::fileKind(tag.FileAttributes, tag.ReparseTag);
    if (kind != FileKind::Regular) return kind;
  } else {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return FileKind::Other;
    const FileKind kind = windows::fileKind(info.dwFileAttributes, 0);
    if (kind != FileKind::Regular) return kind;
  }
  // Consoles, pipes and character devices are no files to share.
  return ::GetFileType(handle) == FILE_TYPE_DISK ? FileKind::Regular : FileKind::Other;
}

Result<OpenedEntry> keepIfReadable(HANDLE handle) {
  FileHandle owned(handle);
  const FileKind kind = kindOfHandle(handle);
  const FileStatus status = statusOf(handle, kind);
  if (kind != FileKind::Regular && kind != FileKind::Folder) return OpenedEntry{FileHandle(), status};
  return OpenedEntry{std::move(owned), status};
}

constexpr DWORD kReadAccess = FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
// Others may go on reading, writing, renaming or deleting the file while it
// is open here: the program only ever reads.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

using NtCreateFileFunction = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                              PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using RtlNtStatusToDosErrorFunction = ULONG(NTAPI*)(NTSTATUS);

struct NtCalls {
  NtCreateFileFunction createFile = nullptr;
  RtlNtStatusToDosErrorFunction toDosError = nullptr;
};

// ntdll is loaded in every process; its calls are looked up once.
const NtCalls& ntCalls() {
  static const NtCalls calls = [] {
    NtCalls found;
    if (HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
      found.createFile =
          reinterpret_cast<NtCreateFileFunction>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtCreateFile")));
      found.toDosError = reinterpret_cast<RtlNtStatusToDosErrorFunction>(
          reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlNtStatusToDosError")));
    }
    return found;
  }();
  return calls;
}

constexpr ULONG kFileOpen = 0x00000001;             // FILE_OPEN
constexpr ULONG kSynchronousIo = 0x00000020;        // FILE_SYNCHRONOUS_IO_NONALERT
constexpr ULONG kOpenForBackupIntent = 0x00004000;  // FILE_OPEN_FOR_BACKUP_INTENT
constexpr ULONG kOpenReparsePoint = 0x00200000;     // FILE_OPEN_REPARSE_POINT
constexpr NTSTATUS kObjectNameNotFound = static_cast<NTSTATUS>(0xC0000034L);

// Opens `name` inside the open folder `folder`; the reparse point itself when
// `reparsePointItself`. A Win32 error code on failure.
DWORD openRelative(HANDLE folder, const std::wstring& name, bool reparsePointItself, HANDLE& opened) {
  const NtCalls& nt = ntCalls();
  if (nt.createFile == nullptr || nt.toDosError == nullptr) return ERROR_CALL_NOT_IMPLEMENTED;
  if (name.size() * sizeof(wchar_t) > 0xFFFE) return ERROR_FILENAME_EXCED_RANGE;
  UNICODE_STRING unicodeName{};
  unicodeName.Buffer = const_cast<PWSTR>(name.c_str());
  unicodeName.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  unicodeName.MaximumLength = unicodeName.Length;
  OBJECT_ATTRIBUTES attributes{};
  attributes.Length = sizeof attributes;
  attributes.RootDirectory = folder;
  attributes.ObjectName = &unicodeName;
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  const ULONG options = kSynchronousIo | kOpenForBackupIntent | (reparsePointItself ? kOpenReparsePoint : 0);
  const NTSTATUS status =
      nt.createFile(&handle, kReadAccess, &attributes, &io, nullptr, 0, kShareAll, kFileOpen, options, nullptr, 0);
  if (status < 0) {
    if (status == kObjectNameNotFound) return ERROR_FILE_NOT_FOUND;
    return nt.toDosError(status);
  }
  opened = handle;
  return ERROR_SUCCESS;
}

// The tag of the reparse point `name` in `folder`, opened as itself; 0 when
// it cannot be told (then the attributes alone decide).
unsigned long reparseTagOf(HANDLE folder, std::u16string_view name) {
  HANDLE handle = nullptr;
  if (openRelative(folder, std::wstring(name.begin(), name.end()), true, handle) != ERROR_SUCCESS) return 0;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  const bool known = ::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag);
  ::CloseHandle(handle);
  return known ? tag.ReparseTag : 0;
}

}  // namespace

std::string systemErrorText(int code) {
  const auto message = [code](DWORD language) {
    wchar_t* buffer = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, static_cast<DWORD>(code), language, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::u16string text;
    if (length != 0 && buffer != nullptr) text.assign(reinterpret_cast<const char16_t*>(buffer), length);
    if (buffer != nullptr) ::LocalFree(buffer);
    return text;
  };
  // English whatever the user's language; the system's own language only
  // where no English text is installed.
  std::u16string text = message(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (text.empty()) text = message(MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT));
  std::string out = windows::trimMessage(wtf8FromUtf16(text));
  if (out.empty()) out = "Unknown error " + std::to_string(code);
  out += " (os error ";
  out += std::to_string(code);
  out += ')';
  return out;
}

Error systemError(int code) { return makeError(ErrorCode::System, systemErrorText(code)); }

bool fitsPathLimit(std::string_view nativePath) noexcept {
  const auto wide = utf16FromWtf8(nativePath);
  // 32767 UTF-16 units, the "\\?\UNC\" prefix included.
  return wide && wide->size() + 8 <= 32767;
}

Error pathTooLongError() { return systemError(ERROR_FILENAME_EXCED_RANGE); }

bool isNotFoundError(const Error& error) {
  return error.message == systemErrorText(ERROR_FILE_NOT_FOUND) ||
         error.message == systemErrorText(ERROR_PATH_NOT_FOUND);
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
  if (native_ != kClosed) ::CloseHandle(std::exchange(native_, kClosed));
}

Result<OpenedEntry> openPath(const std::string& path) {
  auto wide = widePath(path);
  if (!wide) return std::move(wide).error();
  // Device paths ("\\.\pipe\x", "\\.\COM1") are never opened: opening one acts.
  if (isDevicePath(*wide)) return OpenedEntry{FileHandle(), FileStatus{FileKind::Other, 0, {}}};
  // Links are followed (no FILE_FLAG_OPEN_REPARSE_POINT); BACKUP_SEMANTICS
  // opens folders too.
  HANDLE handle =
      ::CreateFileW(wide->c_str(), kReadAccess, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return lastError();
  return keepIfReadable(handle);
}

Result<OpenedEntry> openEntry(const FileHandle& folder, const std::string& name) {
  auto wide = utf16FromWtf8(name);
  if (!wide) return systemError(ERROR_INVALID_NAME);
  // One component only: a separator would walk further, ":" would name a stream.
  if (wide->empty() || wide->find_first_of(u"\\/:") != std::u16string::npos || *wide == u"." || *wide == u"..") {
    return systemError(ERROR_INVALID_NAME);
  }
  const std::wstring wideName(wide->begin(), wide->end());
  HANDLE handle = nullptr;
  if (const DWORD error = openRelative(folder.native(), wideName, true, handle); error != ERROR_SUCCESS) {
    return systemError(static_cast<int>(error));
  }
  const FileKind kind = kindOfHandle(handle);
  if (kind == FileKind::Link) {
    const FileStatus status = statusOf(handle, kind);
    ::CloseHandle(handle);
    return OpenedEntry{FileHandle(), status};
  }
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A reparse point that is no other name (a cloud placeholder, a
    // deduplicated file): its data comes through its filter, so open it
    // normally.
    ::CloseHandle(handle);
    handle = nullptr;
    if (const DWORD error = openRelative(folder.native(), wideName, false, handle); error != ERROR_SUCCESS) {
      return systemError(static_cast<int>(error));
    }
  }
  return keepIfReadable(handle);
}

Result<std::vector<FolderEntry>> listFolder(const FileHandle& folder) {
  BY_HANDLE_FILE_INFORMATION folderInfo{};
  if (!::GetFileInformationByHandle(folder.native(), &folderInfo)) return lastError();
  std::vector<FolderEntry> entries;
  // Large enough for many entries a call; a name is at most 255 UTF-16 units.
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[64 * 1024]);
  if (!buffer) return systemError(ERROR_NOT_ENOUGH_MEMORY);
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;  // from the start, whatever was read before
  for (;;) {
    if (!::GetFileInformationByHandleEx(folder.native(), kind, buffer.get(), 64 * 1024)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_NO_MORE_FILES) break;
      return systemError(static_cast<int>(error));
    }
    kind = FileIdBothDirectoryInfo;
    std::size_t offset = 0;
    for (;;) {
      FILE_ID_BOTH_DIR_INFO info;
      std::memcpy(&info, buffer.get() + offset, sizeof info);
      const auto* nameStart =
          reinterpret_cast<const char16_t*>(buffer.get() + offset + offsetof(FILE_ID_BOTH_DIR_INFO, FileName));
      const std::u16string_view name(nameStart, info.FileNameLength / sizeof(char16_t));
      if (name != u"." && name != u"..") {
        // With a reparse point, EaSize holds its tag; where it does not (some
        // file systems, Wine), the entry's own tag is asked for.
        unsigned long tag = 0;
        if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
          tag = info.EaSize != 0 ? info.EaSize : reparseTagOf(folder.native(), name);
        }
        FolderEntry entry;
        entry.name = wtf8FromUtf16(name);
        entry.kind = windows::fileKind(info.FileAttributes, tag);
        entry.identity =
            FileIdentity{folderInfo.dwVolumeSerialNumber, static_cast<std::uint64_t>(info.FileId.QuadPart)};
        entry.size = entry.kind == FileKind::Regular ? static_cast<std::uint64_t>(info.EndOfFile.QuadPart) : 0;
        entries.push_back(std::move(entry));
      }
      if (info.NextEntryOffset == 0) break;
      offset += info.NextEntryOffset;
    }
  }
  return entries;
}

Result<FileBytes> readWholeFile(const FileHandle& file, std::size_t maxBytes, const std::string& tooLargeText,
                                const std::string& noMemoryText) {
  const HANDLE handle = file.native();
  const FileKind kind = kindOfHandle(handle);
  if (kind == FileKind::Folder) return systemError(ERROR_ACCESS_DENIED);
  if (kind != FileKind::Regular) return systemError(ERROR_INVALID_FUNCTION);
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle, &size)) return lastError();
  const auto reported = static_cast<std::uint64_t>(size.QuadPart > 0 ? size.QuadPart : 0);
  if (reported > maxBytes) return makeError(ErrorCode::TooLarge, tooLargeText);

  // Positioned reads: the handle's own position plays no part.
  const auto readAt = [handle](unsigned char* out, std::size_t count, std::uint64_t offset) -> Result<std::size_t> {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const auto asked = static_cast<DWORD>(count < (DWORD{1} << 30) ? count : (DWORD{1} << 30));
    if (!::ReadFile(handle, out, asked, &got, &at)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_HANDLE_EOF) return std::size_t{0};
      return systemError(static_cast<int>(error));
    }
    return std::size_t{got};
  };
  try {
    std::size_t capacity = static_cast<std::size_t>(reported);
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[capacity == 0 ? 1 : capacity]);
    std::size_t filled = 0;
    unsigned char probe[64 * 1024];
    for (;;) {
      if (filled < capacity) {
        auto n = readAt(buffer.get() + filled, capacity - filled, filled);
        if (!n) return std::move(n).error();
        if (*n == 0) break;  // the end (the file may have shrunk)
        filled += *n;
        continue;
      }
      // Full: the file may have grown since its size was read. Probe for more.
      auto n = readAt(probe, sizeof probe, filled);
      if (!n) return std::move(n).error();
      if (*n == 0) break;
      if (filled + *n > maxBytes) return makeError(ErrorCode::TooLarge, tooLargeText);
      std::size_t grown = capacity < maxBytes / 2 ? capacity * 2 : maxBytes;
      if (grown < filled + *n) grown = filled + *n;
      std::unique_ptr<unsigned char[]> bigger(new unsigned char[grown]);
      if (filled != 0) std::memcpy(bigger.get(), buffer.get(), filled);
      std::memcpy(bigger.get() + filled, probe, *n);
      buffer = std::move(bigger);
      capacity = grown;
      filled += *n;
    }
    return FileBytes{std::move(buffer), filled};
  } catch (const std::bad_alloc&) {
    return makeError(ErrorCode::TooLarge, noMemoryText);
  }
}

std::optional<std::uint64_t> availableMemoryBytes() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!::GlobalMemoryStatusEx(&status)) return std::nullopt;
  // What may still be committed: free memory and free page file together.
  return status.ullAvailPageFile;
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
