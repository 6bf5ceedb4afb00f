// Trees that try to make a share read something that was never listed, or
// hang the reader: names that are not UTF-8 with a sibling named like their
// display form, links swapped in after (or during) the walk, pipes with a
// writer that never writes, and two native names shown as one text.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "core/commands/file_commands.h"
#include "core/files/file_system.h"
#include "core/util/base64.h"
#include "support/temp_dir.h"

namespace pellvane::core {
namespace {

using test::TempDir;

constexpr const char* kFffd = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
constexpr std::string_view kSecret = "-----BEGIN OPENSSH PRIVATE KEY-----";

std::string encoded(std::string_view text) {
  return base64Encode(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// What a read answers: the contents, or "ERROR: " and the text. Waits for the
// answer for a bounded time only so that a reader that hangs fails the test
// (`unblock` then lets it go) instead of stopping the run.
std::string readAnswer(const AllowedPaths& allowed, const std::string& path,
                       const std::function<void()>& unblock = {}) {
  auto answer = std::async(std::launch::async, [&allowed, path] {
    auto result = read_file_as_base64(allowed, path);
    if (!result.ok()) return "ERROR: " + result.error().message;
    return result->data;
  });
  if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the read of " << path << " blocked";
    if (unblock) unblock();
  }
  return answer.get();
}

std::string error(std::string_view text) { return "ERROR: " + std::string(text); }

std::vector<std::string> namesOf(const Result<std::vector<ExpandedFile>>& result) {
  std::vector<std::string> names;
  if (!result.ok()) {
    names.push_back("ERROR: " + result.error().message);
    return names;
  }
  for (const ExpandedFile& file : *result) names.push_back(file.name);
  return names;
}

// Replaces `path` by a symbolic link to `target` in one step, as an attacker
// with write access to the folder would.
void swapForLink(const TempDir& dir, const std::string& target, const std::string& relative) {
  const std::string staged = dir.symlink(target, relative + ".staged");
  ASSERT_EQ(::rename(staged.c_str(), dir.at(relative).c_str()), 0) << relative;
}

// Moves a folder aside and puts a link to `target` in its place.
void swapFolderForLink(const TempDir& dir, const std::string& target, const std::string& relative) {
  ASSERT_EQ(::rename(dir.at(relative).c_str(), dir.at(relative + ".moved").c_str()), 0) << relative;
  dir.symlink(target, relative);
}

// ---- names that are not UTF-8 ------------------------------------------------------

TEST(HostileTrees, NonUtf8NameReadsItsOwnBytesNotTheSiblingNamedLikeItsDisplayForm) {
  TempDir dir;
  const std::string secret = dir.file("home/.ssh/id_rsa", kSecret);
  dir.file("F/report\xFF.txt", "the real report");
  dir.symlink(secret, std::string("F/report") + kFffd + ".txt");
  const std::string folder = dir.at("F");
  const std::string shown = folder + "/report" + kFffd + ".txt";

  // Found by expanding the folder.
  {
    AllowedPaths allowed;
    allowed.insert(folder);
    auto result = expand_paths(allowed, {folder});
    ASSERT_TRUE(result.ok()) << result.error().message;
    ASSERT_EQ(result->size(), 1u);  // the link is not listed
    EXPECT_EQ((*result)[0].path, shown);
    EXPECT_EQ(readAnswer(allowed, shown), encoded("the real report"));
  }
  // Dropped or picked by itself.
  {
    AllowedPaths allowed;
    auto granted = allowed.grantNative(folder + "/report\xFF.txt");
    ASSERT_TRUE(granted.ok()) << granted.error().message;
    ASSERT_EQ(*granted, shown);
    auto result = expand_paths(allowed, {shown});
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(readAnswer(allowed, shown), encoded("the real report"));
  }
}

TEST(HostileTrees, Latin1FolderNameExpandsAndReadsFully) {
  TempDir dir;
  dir.file("caf\xE9/menu.txt", "soup");
  dir.file("caf\xE9/d\xE9j\xE0/old.txt", "bread");
  AllowedPaths allowed;
  auto shown = allowed.grantNative(dir.at("caf\xE9"));
  ASSERT_TRUE(shown.ok()) << shown.error().message;
  auto result = expand_paths(allowed, {*shown});
  ASSERT_EQ(namesOf(result),
            (std::vector<std::string>{std::string("caf") + kFffd + "/d" + kFffd + "j" + kFffd + "/old.txt",
                                      std::string("caf") + kFffd + "/menu.txt"}));
  EXPECT_EQ(readAnswer(allowed, (*result)[0].path), encoded("bread"));
  EXPECT_EQ(readAnswer(allowed, (*result)[1].path), encoded("soup"));
}

// ---- pipes -----------------------------------------------------------------------------

TEST(HostileTrees, FifoWithAWriterThatNeverWritesIsNotListedAndNotRead) {
  TempDir dir;
  dir.file("F/a.txt", "a");
  const std::string fifo = dir.at("F/pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // Open for reading and writing: a writer is there, and never writes.
  int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const auto unblock = [&writer] {
    ::close(writer);
    writer = -1;
  };

  AllowedPaths allowed;
  allowed.insert(dir.at("F"));
  EXPECT_EQ(namesOf(expand_paths(allowed, {dir.at("F")})), (std::vector<std::string>{"F/a.txt"}));
  EXPECT_FALSE(allowed.contains(fifo));

  // Given directly (a drop, the command line): refused, without waiting.
  allowed.insert(fifo);
  EXPECT_EQ(readAnswer(allowed, fifo, unblock), error(texts::kNotRegularFile));
  EXPECT_EQ(namesOf(expand_paths(allowed, {fifo})), (std::vector<std::string>{error(texts::kNotRegularFile)}));
  if (writer >= 0) ::close(writer);
}

// ---- links swapped in -------------------------------------------------------------------

struct Swap {
  const char* label;
  // Changes the tree after the walk; the folder F was expanded, F/sub/b.txt
  // and F/a.txt were listed.
  std::function<void(const TempDir&)> change;
  const char* readPath;  // relative to the TempDir
};

class SwappedAfterTheWalk : public ::testing::TestWithParam<Swap> {};

TEST_P(SwappedAfterTheWalk, IsRefusedNeverFollowed) {
  TempDir dir;
  dir.file("elsewhere/b.txt", kSecret);
  dir.file("elsewhere/a.txt", kSecret);
  dir.file("F/a.txt", "public a");
  dir.file("F/sub/b.txt", "public b");
  AllowedPaths allowed;
  allowed.insert(dir.at("F"));
  auto result = expand_paths(allowed, {dir.at("F")});
  ASSERT_EQ(namesOf(result), (std::vector<std::string>{"F/a.txt", "F/sub/b.txt"}));

  GetParam().change(dir);
  EXPECT_EQ(readAnswer(allowed, dir.at(GetParam().readPath)), error(texts::kChangedSinceListed));
  // Expanding the granted file again finds the change as well.
  auto again = expand_paths(allowed, {dir.at(GetParam().readPath)});
  EXPECT_EQ(namesOf(again), (std::vector<std::string>{error(texts::kChangedSinceListed)}));
}

INSTANTIATE_TEST_SUITE_P(
    HostileTrees, SwappedAfterTheWalk,
    ::testing::Values(Swap{"FileForLink",
                           [](const TempDir& dir) { swapForLink(dir, dir.at("elsewhere/a.txt"), "F/a.txt"); },
                           "F/a.txt"},
                      Swap{"SubfolderForLink",
                           [](const TempDir& dir) { swapFolderForLink(dir, dir.at("elsewhere"), "F/sub"); },
                           "F/sub/b.txt"},
                      Swap{"FileForAnotherFile",
                           [](const TempDir& dir) {
                             // A hard link to the secret renamed over the listed file: no link
                             // on the way, but not the file that was listed.
                             ASSERT_EQ(::link(dir.at("elsewhere/a.txt").c_str(), dir.at("F/staged").c_str()), 0);
                             ASSERT_EQ(::rename(dir.at("F/staged").c_str(), dir.at("F/a.txt").c_str()), 0);
                           },
                           "F/a.txt"},
                      Swap{"GrantedFolderMovedAndReplacedByLink",
                           [](const TempDir& dir) { swapFolderForLink(dir, dir.at("elsewhere"), "F"); }, "F/a.txt"}),
    [](const ::testing::TestParamInfo<Swap>& param) { return std::string(param.param.label); });

TEST(HostileTrees, SubfolderSwappedForALinkDuringTheWalkFailsTheCall) {
  TempDir dir;
  dir.file("elsewhere/id_rsa", kSecret);
  dir.file("F/a.txt", "a");
  dir.file("F/sub/b.txt", "b");
  const std::string sub = dir.at("F/sub");
  platform::testing::setBeforeListFolderHook([&](const std::string& path) {
    if (path == sub) swapFolderForLink(dir, dir.at("elsewhere"), "F/sub");
  });
  AllowedPaths allowed;
  allowed.insert(dir.at("F"));
  auto result = expand_paths(allowed, {dir.at("F")});
  platform::testing::setBeforeListFolderHook({});
  EXPECT_EQ(namesOf(result), (std::vector<std::string>{error(texts::kChangedSinceListed)}));
  EXPECT_EQ(allowed.size(), 1u);
}

TEST(HostileTrees, LinkGivenDirectlyIsStillFollowed) {
  // Only what the user named may be a link; that stays as it was.
  TempDir dir;
  dir.file("target/x.txt", "x");
  const std::string link = dir.symlink(dir.at("target"), "Shortcut");
  AllowedPaths allowed;
  allowed.insert(link);
  auto result = expand_paths(allowed, {link});
  ASSERT_EQ(namesOf(result), (std::vector<std::string>{"Shortcut/x.txt"}));
  EXPECT_EQ(readAnswer(allowed, link + "/x.txt"), encoded("x"));
}

// ---- one display text, two native names ---------------------------------------------------

TEST(HostileTrees, TwoNativeNamesShownAsOneTextInOneCallAreRefused) {
  TempDir dir;
  dir.file("F/a\xFF.txt", "one");
  dir.file("F/a\xFE.txt", "two");
  AllowedPaths allowed;
  allowed.insert(dir.at("F"));
  EXPECT_EQ(namesOf(expand_paths(allowed, {dir.at("F")})), (std::vector<std::string>{error(texts::kNameClash)}));
  EXPECT_EQ(allowed.size(), 1u);
}

TEST(HostileTrees, TwoNativeNamesShownAsOneTextAcrossGrantsAreRefused) {
  TempDir dir;
  dir.file("F/a\xFF.txt", "one");
  AllowedPaths allowed;
  allowed.insert(dir.at("F"));
  auto first = expand_paths(allowed, {dir.at("F")});
  ASSERT_TRUE(first.ok()) << first.error().message;
  const std::string shown = (*first)[0].path;

  // The same text now found for other bytes: refused, the first grant stands.
  ASSERT_EQ(::rename(dir.at("F/a\xFF.txt").c_str(), dir.at("F/a\xFE.txt").c_str()), 0);
  EXPECT_EQ(namesOf(expand_paths(allowed, {dir.at("F")})), (std::vector<std::string>{error(texts::kNameClash)}));
  auto dropped = allowed.grantNative(dir.at("F/a\xFE.txt"));
  ASSERT_FALSE(dropped.ok());
  EXPECT_EQ(dropped.error().message, texts::kNameClash);
  EXPECT_EQ(allowed.nativePath(shown), dir.at("F/a\xFF.txt"));
  EXPECT_EQ(readAnswer(allowed, shown), error("No such file or directory (os error 2)"));
}

}  // namespace
}  // namespace pellvane::core
