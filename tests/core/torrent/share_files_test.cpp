// "Start sharing" reads only the files the listing showed, whether chosen by
// themselves (a dialog, a drop, --share) or found in a chosen folder: another
// file put under a listed name while the options are set, even through a link,
// is refused, never seeded. A link the user chose shares its target.

#include "core/torrent/share_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "core/commands/file_commands.h"
#include "core/contract/texts.h"
#include "core/files/allowed_paths.h"
#include "core/torrent/torrent_builder.h"
#include "core/util/base64.h"
#include "support/temp_dir.h"
#include "torrent/support/share_fixture.h"

namespace pellvane::core::torrent {
namespace {

using core::test::fsPath;
using core::test::TempDir;

constexpr std::string_view kSecret = "-----BEGIN OPENSSH PRIVATE KEY-----";

std::string error(std::string_view text) { return "ERROR: " + std::string(text); }

// What a share built holds (its only file's bytes), or "ERROR: " and the text.
std::string sharedAnswer(const Result<BuiltShare>& built) {
  if (!built.ok()) return error(built.error().message);
  std::string bytes(built->server->length(), '\0');
  const Status read = built->server->read(0, std::span(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()));
  return read.ok() ? bytes : error(read.error().message);
}

std::string readAnswer(const AllowedPaths& allowed, const std::string& path) {
  auto read = read_file_as_base64(allowed, path);
  return read.ok() ? read->data : error(read.error().message);
}

std::string encoded(std::string_view text) {
  return base64Encode(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// Renames `staged` over `relative` in one step, as someone with write access
// to the folder (or an editor's save) would.
void renameOver(const TempDir& dir, const std::string& staged, const std::string& relative) {
  std::error_code failed;
  std::filesystem::rename(fsPath(staged), fsPath(dir.at(relative)), failed);
  ASSERT_FALSE(failed) << relative << ": " << failed.message();
}

void swapForNewFile(const TempDir& dir, const std::string& relative, std::string_view contents) {
  renameOver(dir, dir.file(relative + ".staged", contents), relative);
}

void swapForLink(const TempDir& dir, const std::string& target, const std::string& relative) {
  renameOver(dir, dir.symlink(target, relative + ".staged"), relative);
}

struct LateChange {
  const char* label;
  const char* chosen;  // what the user gave, relative to the TempDir
  bool needsLinks;
  // Made while the share's options are set, after the listing; may be empty.
  std::function<void(const TempDir&)> change;
  bool listedAgain;    // the user shares the item again after the change
  const char* shared;  // what the share holds; null: refused as changed
};

void PrintTo(const LateChange& change, std::ostream* out) { *out << change.label; }

class ChangedBeforeTheBuild : public ::testing::TestWithParam<LateChange> {};

TEST_P(ChangedBeforeTheBuild, SharesOnlyWhatWasListed) {
  const LateChange& c = GetParam();
  TempDir dir;
  const std::string key = dir.file("home/.ssh/id_rsa", kSecret);
  (void)dir.file("picked.txt", "picked");
  (void)dir.file("F/a.txt", "found");
  if (c.needsLinks) {
    (void)dir.file("target.txt", "the link's target");
    const std::string link = dir.symlink(dir.at("target.txt"), "link.txt");
    // Wine makes links that do not open; Linux and Windows run these rows.
    if (!std::ifstream(fsPath(link))) GTEST_SKIP() << "this system's symbolic links do not open";
  }
  AllowedPaths allowed;
  auto share = test::listShare(allowed, {dir.at(c.chosen)});
  ASSERT_EQ(share.files.size(), 1U);
  if (c.change) c.change(dir);
  if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped()) return;
  if (c.listedAgain) share = test::listShare(allowed, {dir.at(c.chosen)});

  auto built = buildTorrent(std::make_shared<GrantedFileOpener>(allowed), share.files, BuildOptions{});
  const std::string expected = c.shared != nullptr ? c.shared : error(core::texts::kChangedSinceListed);
  EXPECT_EQ(sharedAnswer(built), expected);
  EXPECT_EQ(readAnswer(allowed, share.files[0].path), c.shared != nullptr ? encoded(c.shared) : expected);
}

const std::function<void(const TempDir&)> kUnchanged;

INSTANTIATE_TEST_SUITE_P(
    ShareFiles, ChangedBeforeTheBuild,
    ::testing::Values(
        LateChange{"PickedUnchanged", "picked.txt", false, kUnchanged, false, "picked"},
        LateChange{"PickedSwappedForLinkToKey", "picked.txt", true,
                   [](const TempDir& dir) { swapForLink(dir, dir.at("home/.ssh/id_rsa"), "picked.txt"); }, false,
                   nullptr},
        LateChange{"PickedSwappedForAnotherFile", "picked.txt", false,
                   [](const TempDir& dir) { swapForNewFile(dir, "picked.txt", "another"); }, false, nullptr},
        LateChange{"PickedSwappedForHardLinkToKey", "picked.txt", false,
                   [](const TempDir& dir) {
                     // No link on the way, yet another file than the one listed.
                     std::error_code failed;
                     std::filesystem::create_hard_link(fsPath(dir.at("home/.ssh/id_rsa")), fsPath(dir.at("staged")),
                                                       failed);
                     if (failed) GTEST_SKIP() << "no hard links here: " << failed.message();
                     renameOver(dir, dir.at("staged"), "picked.txt");
                   },
                   false, nullptr},
        LateChange{"PickedSwappedThenSharedAgain", "picked.txt", false,
                   [](const TempDir& dir) { swapForNewFile(dir, "picked.txt", "saved again"); }, true, "saved again"},
        // A link the user gave is followed: its target at listing time is what is shared.
        LateChange{"LinkGivenDirectly", "link.txt", true, kUnchanged, false, "the link's target"},
        LateChange{"LinkGivenDirectlyPointedAtKey", "link.txt", true,
                   [](const TempDir& dir) { swapForLink(dir, dir.at("home/.ssh/id_rsa"), "link.txt"); }, false,
                   nullptr},
        LateChange{"LinkTargetSwappedForAnotherFile", "link.txt", true,
                   [](const TempDir& dir) { swapForNewFile(dir, "target.txt", "another"); }, false, nullptr},
        LateChange{"FoundUnchanged", "F", false, kUnchanged, false, "found"},
        LateChange{"FoundSwappedForLinkToKey", "F", true,
                   [](const TempDir& dir) { swapForLink(dir, dir.at("home/.ssh/id_rsa"), "F/a.txt"); }, false, nullptr},
        LateChange{"FoundSwappedForAnotherFile", "F", false,
                   [](const TempDir& dir) { swapForNewFile(dir, "F/a.txt", "another"); }, false, nullptr},
        LateChange{"FoundSwappedThenSharedAgain", "F", false,
                   [](const TempDir& dir) { swapForNewFile(dir, "F/a.txt", "saved again"); }, true, "saved again"}),
    [](const ::testing::TestParamInfo<LateChange>& param) { return std::string(param.param.label); });

}  // namespace
}  // namespace pellvane::core::torrent
