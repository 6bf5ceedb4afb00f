/*
 * Builds the keys under which a download is looked up in the update manifest. The target comes
 * from the compiler's predefined macros, so it describes the build and not the machine it runs on.
 */
#include "core/update/platform_key.h"

namespace pellvane::core::update {

std::string currentTarget() {
#if defined(_WIN32)
  const char* os = "windows";
#elif defined(__APPLE__)
  const char* os = "darwin";
#else
  const char* os = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  const char* arch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  const char* arch = "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  const char* arch = "i686";
#else
  const char* arch = "unknown";
#endif
  return std::string(os) + "-" + arch;
}

std::vector<std::string> platformKeyCandidates(std::string_view target, std::string_view packageKind) {
  std::vector<std::string> keys;
  // "windows-x86_64" with kind "msi" gives "windows-x86_64-msi", then "windows-x86_64"; the order
  // matters to a caller that takes the first match.
  if (!packageKind.empty()) keys.push_back(std::string(target) + "-" + std::string(packageKind));
  keys.emplace_back(target);
  return keys;
}

std::vector<std::string> windowsPlatformKeyCandidates(std::string_view packageKind) {
  return platformKeyCandidates("windows-x86_64", packageKind);
}

}  // namespace pellvane::core::update
