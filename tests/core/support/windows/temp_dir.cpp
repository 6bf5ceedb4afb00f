// Scratch folders on Windows, through the wide API; a removal that copes with
// any depth and with links (a link is removed, never walked through).

#include "support/temp_dir.h"

// clang-format off
#include <windows.h>
#include <winioctl.h>
// clang-format on

#include <array>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "core/files/win32_rules.h"
#include "core/util/random.h"
#include "core/util/wtf8.h"

namespace pellvane::core::test {
namespace {

// Throws on text that is not WTF-8, so a broken fixture name stops the test at once.
std::wstring wide(std::string_view native) {
  const auto utf16 = utf16FromWtf8(native);
  if (!utf16) throw std::runtime_error("not WTF-8: " + std::string(native));
  return {utf16->begin(), utf16->end()};
}

// The long-path form, for fixtures deeper than MAX_PATH.
std::wstring longWide(std::string_view native) {
  const std::wstring plain = wide(native);
  const std::u16string verbatim =
      windows::verbatimPath(std::u16string_view(reinterpret_cast<const char16_t*>(plain.data()), plain.size()));
  return {verbatim.begin(), verbatim.end()};
}

// Only builds the exception, with the calling thread's last error at that moment; the caller
// throws it.
std::runtime_error lastError(const std::string& what) {
  return std::runtime_error(what + " failed: error " + std::to_string(::GetLastError()));
}

// The search starts after the drive's "C:\", so for C:\a\b the loop makes C:\a and the last call
// makes C:\a\b. The loop ignores failures, since upper levels usually exist already.
void createFolders(const std::string& full) {
  // Each level in turn, each by its long form.
  for (std::size_t at = full.find('\\', 3); at != std::string::npos; at = full.find('\\', at + 1)) {
    ::CreateDirectoryW(longWide(full.substr(0, at)).c_str(), nullptr);
  }
  // The last level alone decides success, and finding it already there counts as success, so
  // fixtures can share folders.
  if (!::CreateDirectoryW(longWide(full).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    throw lastError("CreateDirectoryW " + full);
  }
}

std::string parentOf(const std::string& full) { return full.substr(0, full.rfind('\\')); }

// Expects the long form already: children are appended to it, so the recursion keeps the prefix at
// any depth. A path that does not exist is ignored, and so are failed deletions. Attributes are
// reset before each removal because Windows refuses to delete read-only entries.
void removeLongTree(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  // Only a real folder is walked. One with a reparse point is a link, and listing it would delete
  // the files of its target.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") removeLongTree(path + L"\\" + name);
      } while (::FindNextFileW(search, &found));
      ::FindClose(search);
    }
    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::RemoveDirectoryW(path.c_str());
    return;
  }
  ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  // Real folders have returned above, so the directory attribute here means a link. DeleteFileW
  // does not remove directory entries, while RemoveDirectoryW takes away the link and leaves its
  // target.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ::RemoveDirectoryW(path.c_str());  // a junction or a link to a folder
  } else {
    ::DeleteFileW(path.c_str());
  }
}

}  // namespace

TempDir::TempDir() : TempDir(false) {}

// The preference is ignored: the folder comes from GetTempPathW either way. Any failure to create
// a candidate leads to the next random name, and after 100 tries the last error is thrown.
TempDir::TempDir(bool /*preferMemory*/) {
  std::array<wchar_t, MAX_PATH + 1> base{};
  const DWORD length = ::GetTempPathW(static_cast<DWORD>(base.size()), base.data());
  // On success the length leaves out the NUL. A larger value is the size the buffer would have
  // needed, and then the buffer holds no path.
  if (length == 0 || length > MAX_PATH) throw lastError("GetTempPathW");
  std::wstring folder(base.data(), length);
  // GetTempPathW ends its path with a backslash, and the candidate adds its own.
  if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::array<unsigned char, 6> bytes{};
    platform::systemRandomBytes(bytes.data(), bytes.size());
    std::wstring candidate = folder + L"\\pellvane-test-";
    // Maps each random byte to a letter: 30 % 26 is 4, giving 'e'.
    for (const unsigned char b : bytes) candidate += static_cast<wchar_t>(L'a' + b % 26);
    if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = wtf8FromUtf16(std::u16string(candidate.begin(), candidate.end()));
      return;
    }
  }
  throw lastError("CreateDirectoryW");
}

TempDir::~TempDir() { removeTree(path_); }

// Joins only and creates nothing. Slashes become backslashes because the long-path form takes no
// '/' as a separator, and createFolders and parentOf look for backslashes alone.
std::string TempDir::at(std::string_view relative) const {
  std::string joined = path_ + "\\" + std::string(relative);
  for (char& c : joined) {
    if (c == '/') c = '\\';
  }
  return joined;
}

// Missing parent folders are made first, and an existing file is replaced. The full native path is
// returned for use in later calls.
std::string TempDir::file(std::string_view relative, std::string_view contents) const {
  const std::string full = at(relative);
  createFolders(parentOf(full));
  HANDLE handle =
      ::CreateFileW(longWide(full).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw lastError("CreateFileW " + full);
  DWORD written = 0;
  // Empty contents need no write, and a short write counts as a failure. The result is kept until
  // the handle is closed, so the throw below leaks nothing.
  const bool ok = contents.empty() ||
                  (::WriteFile(handle, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr) &&
                   written == contents.size());
  ::CloseHandle(handle);
  if (!ok) throw std::runtime_error("cannot write " + full);
  return full;
}

std::string TempDir::folder(std::string_view relative) const {
  const std::string full = at(relative);
  createFolders(full);
  return full;
}

std::string TempDir::symlink(std::string_view target, std::string_view relative) const {
  const std::string full = at(relative);
  createFolders(parentOf(full));
  std::string targetText(target);
  for (char& c : targetText) {
    if (c == '/') c = '\\';
  }
  const DWORD attributes = ::GetFileAttributesW(wide(targetText).c_str());
  DWORD flags = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE (developer mode)
  // Windows fixes the kind of link, file or folder, when it is made. The target is therefore
  // looked up first; one that does not exist yields a file link.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  }
  if (!::CreateSymbolicLinkW(wide(full).c_str(), wide(targetText).c_str(), flags)) {
    throw lastError("CreateSymbolicLinkW " + full);
  }
  return full;
}

// Starts from an empty folder and turns it into a junction by writing a reparse point onto it. The
// target must be an absolute path with backslashes: it goes behind the NT prefix unchanged.
std::string TempDir::junction(std::string_view target, std::string_view relative) const {
  const std::string full = folder(relative);
  // Backup semantics are what lets CreateFileW open a folder; the other flag opens the entry
  // itself rather than following a reparse point.
  HANDLE handle = ::CreateFileW(wide(full).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw lastError("CreateFileW " + full);
  // A mount-point reparse buffer: the NT target ("\??\C:\x"), then the name
  // shown to users, each ending in a NUL.
  const std::wstring substitute = L"\\??\\" + wide(target);
  const std::wstring print = wide(target);
  const std::size_t substituteBytes = substitute.size() * sizeof(wchar_t);
  const std::size_t printBytes = print.size() * sizeof(wchar_t);
  const std::size_t pathBytes = substituteBytes + sizeof(wchar_t) + printBytes + sizeof(wchar_t);
  // Eight bytes of header, eight of name offsets and lengths, then the names. Zero filling
  // supplies the reserved field and both NULs. For C:\x the names take 16 and 8 bytes, so
  // pathBytes is 28 and the buffer 44.
  std::vector<unsigned char> buffer(8 + 8 + pathBytes, 0);
  const auto put16 = [&](std::size_t at, std::size_t value) {
    const auto v = static_cast<std::uint16_t>(value);
    std::memcpy(buffer.data() + at, &v, 2);
  };
  const std::uint32_t tag = windows::kTagMountPoint;
  std::memcpy(buffer.data(), &tag, 4);
  // Counts what follows the eight-byte header, 36 for C:\x. The name lengths below leave out the
  // NULs, yet the second offset must step over the first one: 18 there.
  put16(4, 8 + pathBytes);                       // ReparseDataLength
  put16(8, 0);                                   // SubstituteNameOffset
  put16(10, substituteBytes);                    // SubstituteNameLength
  put16(12, substituteBytes + sizeof(wchar_t));  // PrintNameOffset
  put16(14, printBytes);                         // PrintNameLength
  std::memcpy(buffer.data() + 16, substitute.data(), substituteBytes);
  std::memcpy(buffer.data() + 16 + substituteBytes + sizeof(wchar_t), print.data(), printBytes);
  DWORD returned = 0;
  const BOOL ok = ::DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                                    nullptr, 0, &returned, nullptr);
  ::CloseHandle(handle);
  if (!ok) throw lastError("FSCTL_SET_REPARSE_POINT " + full);
  return full;
}

std::filesystem::path fsPath(std::string_view nativePath) { return std::filesystem::path(wide(nativePath)); }

void removeTree(const std::string& path) { removeLongTree(longWide(path)); }

// The file must already exist. Moving its end writes no data: a larger size extends it with zeros,
// a smaller one cuts it off.
void setFileSize(const std::string& nativePath, std::uint64_t size) {
  const HANDLE file = ::CreateFileW(wide(nativePath).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + nativePath + " to set its size");
  DWORD returned = 0;
  // Sparse, as the POSIX fixtures' files are: terabytes of nothing.
  ::DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  const BOOL done = ::SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end);
  ::CloseHandle(file);
  if (!done) throw std::runtime_error("cannot set the size of " + nativePath);
}

}  // namespace pellvane::core::test
