// The Windows backend's pure rules, checked on every system: which entries
// are links, the long-path form, device paths and message clean-up.

#include "core/files/win32_rules.h"

#include <gtest/gtest.h>

namespace pellvane::core::windows {
namespace {

using platform::FileKind;

// The tag counts only when the reparse attribute is set, and then only some tags make a link.
// Windows marks tags that stand for another path with bit 0x20000000: it is set in 0xA000001D and
// clear in 0x9000001A and 0x80000013. So the WSL entry is a Link, while cloud and deduplicated
// entries keep the kind their directory bit gives. A junction has the directory bit too, and there
// Link wins over Folder.
TEST(WindowsRules, FileKindFromAttributesAndTag) {
  constexpr std::uint32_t kHidden = 0x2;
  constexpr std::uint32_t kSystem = 0x4;
  constexpr std::uint32_t kReadOnly = 0x1;
  constexpr std::uint32_t kArchive = 0x20;
  constexpr std::uint32_t kTagCloud = 0x9000001A;  // IO_REPARSE_TAG_CLOUD_6: no name surrogate
  constexpr std::uint32_t kTagDedup = 0x80000013;  // IO_REPARSE_TAG_DEDUP
  constexpr std::uint32_t kTagLxSymlink = 0xA000001D;
  const struct {
    const char* label;
    std::uint32_t attributes;
    std::uint32_t tag;
    FileKind kind;
  } cases[] = {
      {"plain file", kArchive, 0, FileKind::Regular},
      {"hidden, system, read-only file", kHidden | kSystem | kReadOnly, 0, FileKind::Regular},
      {"folder", kAttributeDirectory, 0, FileKind::Folder},
      {"hidden folder", kAttributeDirectory | kHidden, 0, FileKind::Folder},
      {"symbolic link to a file", kAttributeReparsePoint, kTagSymbolicLink, FileKind::Link},
      {"symbolic link to a folder", kAttributeReparsePoint | kAttributeDirectory, kTagSymbolicLink, FileKind::Link},
      {"junction", kAttributeReparsePoint | kAttributeDirectory, kTagMountPoint, FileKind::Link},
      {"WSL symbolic link", kAttributeReparsePoint, kTagLxSymlink, FileKind::Link},
      {"cloud placeholder file", kAttributeReparsePoint, kTagCloud, FileKind::Regular},
      {"cloud placeholder folder", kAttributeReparsePoint | kAttributeDirectory, kTagCloud, FileKind::Folder},
      {"deduplicated file", kAttributeReparsePoint, kTagDedup, FileKind::Regular},
      {"a tag without the reparse attribute counts for nothing", kArchive, kTagSymbolicLink, FileKind::Regular},
      {"device", kAttributeDevice, 0, FileKind::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(fileKind(c.attributes, c.tag), c.kind) << c.label;
}

TEST(WindowsRules, VerbatimPaths) {
  EXPECT_EQ(verbatimPath(u"C:\\a\\b"), u"\\\\?\\C:\\a\\b");
  // The share's two leading backslashes give way to the UNC prefix; they are not kept behind it.
  EXPECT_EQ(verbatimPath(u"\\\\server\\share\\a"), u"\\\\?\\UNC\\server\\share\\a");
  // A path that already has the prefix comes back unchanged, so converting twice adds nothing.
  EXPECT_EQ(verbatimPath(u"\\\\?\\C:\\a"), u"\\\\?\\C:\\a");
  EXPECT_EQ(verbatimPath(u"\\\\.\\C:\\a"), u"\\\\.\\C:\\a");
}

// The prefix alone does not decide. Behind it, a drive letter or UNC means ordinary files, while
// pipe, COM1 or PhysicalDrive0 means a device. Forward slashes form the same prefix.
TEST(WindowsRules, DevicePaths) {
  const struct {
    const char16_t* path;
    bool device;
  } cases[] = {
      {u"\\\\.\\pipe\\x", true},     {u"\\\\?\\pipe\\x", true}, {u"\\\\.\\COM1", true},
      {u"//./PhysicalDrive0", true}, {u"\\\\.\\C:\\a", false},  {u"\\\\?\\C:\\a", false},
      {u"\\\\?\\UNC\\s\\x", false},  {u"\\\\server\\s", false}, {u"C:\\a", false},
  };
  for (const auto& c : cases) {
    // Each char16_t is narrowed to char for the failure text, which loses nothing because the
    // paths in the table are ASCII.
    EXPECT_EQ(isDevicePath(c.path), c.device)
        << std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path));
  }
}

TEST(WindowsRules, MessagesLoseTheirLineBreak) {
  EXPECT_EQ(trimMessage("The system cannot find the file specified.\r\n"),
            "The system cannot find the file specified.");
  EXPECT_EQ(trimMessage("Path not found.\n"), "Path not found.");
  // The space before the line break has to go as well.
  EXPECT_EQ(trimMessage("Access is denied. \r\n"), "Access is denied.");
  EXPECT_EQ(trimMessage(""), "");
}

}  // namespace
}  // namespace pellvane::core::windows
