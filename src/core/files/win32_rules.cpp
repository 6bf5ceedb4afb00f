/*
 * Answers questions about attribute bits, path prefixes and message endings by bit and character
 * tests, without system calls or shared state. The functions do not call one another, so they work
 * in any order. The path functions look at the first characters alone and do not ask whether the
 * path exists.
 */
#include "core/files/win32_rules.h"

namespace pellvane::core::windows {
namespace {

bool isSeparator(char16_t c) { return c == u'\\' || c == u'/'; }
bool isDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

}  // namespace

platform::FileKind fileKind(std::uint32_t attributes, std::uint32_t reparseTag) noexcept {
  constexpr std::uint32_t kNameSurrogate = 0x20000000;  // IsReparseTagNameSurrogate
  // The link test comes before the folder test because a junction carries both attributes: 0x410
  // with tag 0xA0000003 is a Link, not a Folder.
  if ((attributes & kAttributeReparsePoint) != 0 && (reparseTag & kNameSurrogate) != 0) return platform::FileKind::Link;
  if ((attributes & kAttributeDirectory) != 0) return platform::FileKind::Folder;
  if ((attributes & kAttributeDevice) != 0) return platform::FileKind::Other;
  return platform::FileKind::Regular;
}

std::u16string verbatimPath(std::u16string_view fullPath) {
  if (fullPath.substr(0, 4) == u"\\\\?\\" || fullPath.substr(0, 4) == u"\\\\.\\") return std::u16string(fullPath);
  if (fullPath.size() >= 2 && isSeparator(fullPath[0]) && isSeparator(fullPath[1])) {
    return u"\\\\?\\UNC\\" + std::u16string(fullPath.substr(2));
  }
  return u"\\\\?\\" + std::u16string(fullPath);
}

bool isDevicePath(std::u16string_view path) noexcept {
  if (path.size() < 4 || !isSeparator(path[0]) || !isSeparator(path[1]) || (path[2] != u'.' && path[2] != u'?') ||
      !isSeparator(path[3])) {
    return false;
  }
  const std::u16string_view rest = path.substr(4);
  if (rest.size() >= 2 && isDriveLetter(rest[0]) && rest[1] == u':') return false;
  // The separator after UNC is required: "\\?\UNC\server" is no device, but "\\?\UNCX" is one.
  if (rest.size() >= 4 && (rest[0] == u'U' || rest[0] == u'u') && (rest[1] == u'N' || rest[1] == u'n') &&
      (rest[2] == u'C' || rest[2] == u'c') && isSeparator(rest[3])) {
    return false;
  }
  return true;
}

std::string trimMessage(std::string message) {
  while (!message.empty() && (message.back() == '\r' || message.back() == '\n' || message.back() == ' ')) {
    message.pop_back();
  }
  return message;
}

}  // namespace pellvane::core::windows
