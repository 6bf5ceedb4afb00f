#include "core/files/wide_path_win32.h"

#include <windows.h>

#include "core/files/file_system.h"
#include "core/files/win32_rules.h"
#include "core/util/wtf8.h"

namespace pellvane::core::platform {
namespace {

// Below this the plain form works everywhere (CreateDirectoryW needs room
// for an 8.3 name under MAX_PATH).
constexpr std::size_t kPlainPathLimit = MAX_PATH - 12;

std::u16string_view asU16(const std::wstring& text) {
  return {reinterpret_cast<const char16_t*>(text.data()), text.size()};
}

}  // namespace

Result<std::wstring> widePath(std::string_view nativePath) {
  const auto utf16 = utf16FromWtf8(nativePath);
  if (!utf16 || utf16->find(u'\0') != std::u16string::npos) return systemError(ERROR_INVALID_NAME);
  std::wstring wide(utf16->begin(), utf16->end());
  if (wide.size() < kPlainPathLimit || wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  // Long: the full path, then the prefix that lifts the limit.
  const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return systemError(static_cast<int>(::GetLastError()));
  std::wstring full(needed, L'\0');
  const DWORD written = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (written == 0 || written >= needed) return systemError(static_cast<int>(::GetLastError()));
  full.resize(written);
  const std::u16string verbatim = windows::verbatimPath(asU16(full));
  return std::wstring(verbatim.begin(), verbatim.end());
}

bool isDevicePath(const std::wstring& path) noexcept { return windows::isDevicePath(asU16(path)); }

}  // namespace pellvane::core::platform
