// Windows side of the updater's temporary files: the folder and the installer
// get a security descriptor that lets in the current user only (not
// inherited from the temporary folder), and the installer is created only
// where no entry of that name exists.

// clang-format off
#include <windows.h>
#include <sddl.h>
// clang-format on

#include <array>
#include <string>

#include "core/files/file_system.h"
#include "core/update/update_temp_files.h"
#include "core/util/random.h"

namespace pellvane::core::update {
namespace {

// "D:P(A;OICI;FA;;;<user>)": only the current user, full access, passed on
// to what is created inside; P: nothing inherited from above.
class PrivateSecurity {
 public:
  PrivateSecurity() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    wchar_t* sid = nullptr;
    if (size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
      const std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
      ::LocalFree(sid);
      if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_,
                                                                 nullptr)) {
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = descriptor_;
        attributes_.bInheritHandle = FALSE;
      }
    }
    ::CloseHandle(token);
  }
  PrivateSecurity(const PrivateSecurity&) = delete;
  PrivateSecurity& operator=(const PrivateSecurity&) = delete;
  ~PrivateSecurity() {
    if (descriptor_ != nullptr) ::LocalFree(descriptor_);
  }

  // Null when the descriptor could not be made: then nothing is created.
  [[nodiscard]] SECURITY_ATTRIBUTES* attributes() { return descriptor_ != nullptr ? &attributes_ : nullptr; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

std::wstring randomSuffix() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::array<unsigned char, 8> bytes{};
  platform::systemRandomBytes(bytes.data(), bytes.size());
  std::wstring suffix;
  for (const unsigned char b : bytes) suffix += static_cast<wchar_t>(kAlphabet[b % (sizeof kAlphabet - 1)]);
  return suffix;
}

}  // namespace

Result<std::filesystem::path> createUpdaterDirectory(std::string_view prefix, const std::filesystem::path& parent) {
  std::filesystem::path base = parent;
  if (base.empty()) {
    std::error_code ec;
    base = std::filesystem::temp_directory_path(ec);
    if (ec) return makeError(ErrorCode::System, kTempDirectoryFailed);
  }
  PrivateSecurity security;
  if (security.attributes() == nullptr) return makeError(ErrorCode::System, kTempDirectoryFailed);
  // The prefix is ASCII (safeNamePart), so it widens unchanged.
  const std::wstring widePrefix(prefix.begin(), prefix.end());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate = base / (widePrefix + randomSuffix());
    if (::CreateDirectoryW(candidate.c_str(), security.attributes())) return candidate;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return makeError(ErrorCode::System, kTempDirectoryFailed);
}

Status writePrivateFile(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
  PrivateSecurity security;
  if (security.attributes() == nullptr) return platform::systemError(ERROR_ACCESS_DENIED);
  // CREATE_NEW: fails on any existing entry, a link included; nothing is followed or replaced.
  HANDLE handle =
      ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, security.attributes(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return platform::systemError(static_cast<int>(::GetLastError()));
  std::size_t written = 0;
  while (written < bytes.size()) {
    const std::size_t left = bytes.size() - written;
    const auto chunk = static_cast<DWORD>(left < (DWORD{1} << 30) ? left : (DWORD{1} << 30));
    DWORD n = 0;
    if (!::WriteFile(handle, bytes.data() + written, chunk, &n, nullptr)) {
      const DWORD error = ::GetLastError();
      ::CloseHandle(handle);
      return platform::systemError(static_cast<int>(error));
    }
    written += n;
  }
  if (!::CloseHandle(handle)) return platform::systemError(static_cast<int>(::GetLastError()));
  return Ok{};
}

}  // namespace pellvane::core::update
