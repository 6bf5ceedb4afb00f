// The label and the join of paths, by each system's rules (both run on every
// system: the rules are pure).

#include "core/files/native_path.h"

#include <gtest/gtest.h>

#include <string>

namespace pellvane::core {
namespace {

TEST(NativePath, WindowsLabels) {
  const struct {
    const char* path;
    const char* label;
  } cases[] = {
      {"C:\\Users\\a\\report.pdf", "report.pdf"},
      {"C:/Users/a/report.pdf", "report.pdf"},
      {"C:\\Users\\a\\Photos\\", "Photos"},
      {"C:\\Users\\a\\Photos\\\\/", "Photos"},
      {"C:foo", "foo"},  // drive-relative
      {"report.pdf", "report.pdf"},
      {"\\\\server\\share\\docs", "docs"},
      {"\\\\?\\C:\\Users\\a\\x.txt", "x.txt"},
      {"\\\\?\\UNC\\server\\share\\x.txt", "x.txt"},
      // Roots and names that are no names: "file".
      {"C:\\", "file"},
      {"C:", "file"},
      {"c:/", "file"},
      {"\\\\server\\share", "file"},
      {"\\\\server\\share\\", "file"},
      {"\\\\?\\C:\\", "file"},
      {"\\\\?\\UNC\\server\\share", "file"},
      {"\\\\?\\UNC\\server\\share\\", "file"},
      {"\\\\?\\Volume{0b1c}\\", "file"},
      {"\\", "file"},
      {"", "file"},
      {"C:\\Users\\..", "file"},
      {"C:\\Users\\.", "file"},
      {"C:\\a\\...", "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(pathLabel(c.path, PathStyle::Windows), c.label) << c.path;
  // An unpaired surrogate in the last name shows as U+FFFD.
  EXPECT_EQ(pathLabel("C:\\a\\bad\xED\xA0\x80.txt", PathStyle::Windows), "bad\xEF\xBF\xBD.txt");
}

TEST(NativePath, Joins) {
  const struct {
    PathStyle style;
    const char* folder;
    const char* joined;
  } cases[] = {
      {PathStyle::Windows, "C:\\Photos", "C:\\Photos\\x.png"},
      {PathStyle::Windows, "C:\\", "C:\\x.png"},
      {PathStyle::Windows, "C:\\Photos/", "C:\\Photos/x.png"},  // the granted text stays as it is
      {PathStyle::Windows, "\\\\server\\share", "\\\\server\\share\\x.png"},
      {PathStyle::Windows, "", "x.png"},
      {PathStyle::Posix, "/home/a", "/home/a/x.png"},
      {PathStyle::Posix, "/", "/x.png"},
      {PathStyle::Posix, "C:\\Photos", "C:\\Photos/x.png"},  // "\" is an ordinary byte on Linux
  };
  for (const auto& c : cases) EXPECT_EQ(joinPath(c.folder, "x.png", c.style), c.joined) << c.folder;
}

TEST(NativePath, PosixLabelsIgnoreBackslashes) {
  EXPECT_EQ(pathLabel("C:\\Users\\a\\x", PathStyle::Posix), "C:\\Users\\a\\x");
  EXPECT_EQ(pathLabel("/", PathStyle::Posix), "file");
  EXPECT_EQ(pathLabel("/home/a/..", PathStyle::Posix), "file");
}

}  // namespace
}  // namespace pellvane::core
