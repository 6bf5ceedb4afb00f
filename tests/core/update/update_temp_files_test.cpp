/*
 * Checks how an installer is put on disk: the names, the fresh private folder, the file in it and
 * the refusals. writeInstaller is tested as a whole, and createUpdaterDirectory and
 * writePrivateFile are then called directly to provoke failures. Files are made below a
 * ScratchDir, passed as the parent folder. The permission and error texts are those of a POSIX
 * system.
 */
#include "core/update/update_temp_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/update_test_support.h"

namespace pellvane::core::update {
namespace {

using update_test::ScratchDir;

// lstat looks at the entry itself, so a link would not be followed. The mask drops the file type
// bits, which lets the result be compared with 0600 directly.
mode_t modeOf(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(UpdateTempFiles, Names) {
  EXPECT_EQ(updaterDirectoryPrefix("Pellvane", "0.1.3"), "Pellvane-0.1.3-updater-");
  EXPECT_EQ(installerFileName("Pellvane", "0.1.3", ".msi"), "Pellvane-0.1.3-installer.msi");
  EXPECT_EQ(installerFileName("Pellvane", "1.0.0-rc.1+b.7", ".deb"), "Pellvane-1.0.0-rc.1+b.7-installer.deb");
  // Parts can never add a folder level or odd characters.
  EXPECT_EQ(updaterDirectoryPrefix("../..", "a/b\\c d"), ".._..-a_b_c_d-updater-");
  // The explicit length of 3 keeps the NUL in the string; without it the text would end after "x".
  // The extension is cleaned as well.
  EXPECT_EQ(installerFileName("P", std::string("x\0y", 3), "/.exe"), "P-x_y-installer_.exe");
}

TEST(UpdateTempFiles, WritesThePrivateInstaller) {
  ScratchDir parent;
  Installer installer{InstallerKind::InstallerPackage, ".msi", {0xD0, 0xCF, 0x11, 0xE0, 1, 2, 3}};
  const auto first = writeInstaller(installer, "Pellvane", "0.1.3", parent.path());
  ASSERT_TRUE(first.ok()) << first.error().message;
  // Same installer, version and parent again: the second write must succeed beside the first one.
  const auto second = writeInstaller(installer, "Pellvane", "0.1.3", parent.path());
  ASSERT_TRUE(second.ok()) << second.error().message;

  const auto dirName = first->parent_path().filename().string();
  EXPECT_EQ(dirName.rfind("Pellvane-0.1.3-updater-", 0), 0u) << dirName;
  EXPECT_GT(dirName.size(), std::string("Pellvane-0.1.3-updater-").size());
  EXPECT_NE(first->parent_path(), second->parent_path());  // a fresh random folder each time
  EXPECT_EQ(first->parent_path().parent_path(), parent.path());
  EXPECT_EQ(first->filename(), "Pellvane-0.1.3-installer.msi");
  EXPECT_EQ(update_test::readBytes(*first), installer.bytes);
  // Only the owner has access. The folder needs the execute bit to be entered, the file does not.
  EXPECT_EQ(modeOf(first->parent_path()), 0700u);
  EXPECT_EQ(modeOf(*first), 0600u);
}

TEST(UpdateTempFiles, Failures) {
  ScratchDir parent;
  // Missing parent folders are not created on the way.
  const auto missing = createUpdaterDirectory("Pellvane-0.1.3-updater-", parent.path() / "no" / "such");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "failed to create temporary directory");

  const auto existing = parent.path() / "taken.deb";
  update_test::writeText(existing, "old");
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  const auto clash = writePrivateFile(existing, bytes);
  ASSERT_FALSE(clash.ok());
  // 17 is EEXIST on Linux. The old content must survive the refusal.
  EXPECT_EQ(clash.error().message, "File exists (os error 17)");
  EXPECT_EQ(update_test::readText(existing), "old");

  // A planted link is not followed.
  std::filesystem::create_symlink(parent.path() / "target", parent.path() / "link.deb");
  // The link dangles, so a write that followed it would create `target`.
  EXPECT_FALSE(writePrivateFile(parent.path() / "link.deb", bytes).ok());
  EXPECT_FALSE(std::filesystem::exists(parent.path() / "target"));
}

}  // namespace
}  // namespace pellvane::core::update
