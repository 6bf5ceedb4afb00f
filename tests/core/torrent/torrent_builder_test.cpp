// The build's reading: progress per file, cancellation, the same torrent
// whatever the threads and blocks, refusals with the page's texts, and files
// that change while they are read.

#include "core/torrent/torrent_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "core/commands/file_commands.h"
#include "core/files/allowed_paths.h"
#include "core/torrent/torrent_texts.h"
#include "support/temp_dir.h"
#include "torrent/support/share_fixture.h"

namespace pellvane::core::torrent {
namespace {

using core::test::TempDir;
using test::listShare;
using test::patternBytes;

// Runs `after(path, opening)` after each open: `opening` counts the opens of
// that path (the build opens each file once to look at it, then to read it).
class HookedOpener final : public ShareFileOpener {
 public:
  HookedOpener(const AllowedPaths& allowed, std::function<void(std::string_view, int)> after)
      : inner_(allowed), after_(std::move(after)) {}
  [[nodiscard]] Result<OpenShareFile> open(std::string_view path) const override {
    auto opened = inner_.open(path);
    after_(path, ++opens_[std::string(path)]);
    return opened;
  }

 private:
  GrantedFileOpener inner_;
  std::function<void(std::string_view, int)> after_;
  mutable std::map<std::string, int> opens_;
};

class TorrentBuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<std::pair<std::string, std::size_t>> files = {
        {"F/a", 70'000}, {"F/b/.DS_Store", 10}, {"F/b/._x", 10}, {"F/c", 0}, {"F/d", 100'000}, {"F/e/.backup~", 10}};
    std::uint32_t seed = 11;
    for (const auto& [path, size] : files) (void)dir.file(path, patternBytes(size, seed++));
    share = listShare(allowed, {dir.at("F")});
  }

  TempDir dir;
  AllowedPaths allowed;
  std::shared_ptr<GrantedFileOpener> opener = std::make_shared<GrantedFileOpener>(allowed);
  test::ListedShare share;
};

TEST_F(TorrentBuilderTest, ReportsProgressPerFileUpToAll) {
  std::vector<BuildProgress> seen;
  BuildOptions options;
  options.hashing.blockBytes = 16384;
  options.onProgress = [&](const BuildProgress& progress) { seen.push_back(progress); };
  auto built = buildTorrent(opener, share.files, options);
  ASSERT_TRUE(built.ok()) << built.error().message;
  ASSERT_FALSE(seen.empty());
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_GE(seen[i].filesDone, seen[i - 1].filesDone);
    EXPECT_GE(seen[i].bytesDone, seen[i - 1].bytesDone);
  }
  // Clutter is not read but counts: the last report is 6 of 6 and every byte.
  EXPECT_EQ(seen.back(), (BuildProgress{6, 6, 170'000, 170'000}));
  // The first file is reported done as soon as it was read, long before the end.
  const auto firstDone =
      std::find_if(seen.begin(), seen.end(), [](const BuildProgress& p) { return p.filesDone == 1; });
  ASSERT_NE(firstDone, seen.end());
  EXPECT_LE(firstDone->bytesDone, 81'920U);
}

TEST_F(TorrentBuilderTest, SameTorrentWhateverTheThreadsAndBlocks) {
  std::string expected;
  for (const unsigned threads : {0U, 1U, 3U}) {
    for (const std::size_t blockBytes : {std::size_t{16384}, std::size_t{3 * 16384}, std::size_t{8} << 20}) {
      BuildOptions options;
      options.hashing = HashOptions{threads, blockBytes};
      auto built = buildTorrent(opener, share.files, options);
      ASSERT_TRUE(built.ok()) << built.error().message;
      if (expected.empty()) expected = built->torrent.info;
      EXPECT_EQ(built->torrent.info, expected) << threads << " threads, blocks of " << blockBytes;
    }
  }
}

TEST_F(TorrentBuilderTest, StopsWhenCancelled) {
  std::stop_source before;
  before.request_stop();
  BuildOptions options;
  options.stop = before.get_token();
  auto early = buildTorrent(opener, share.files, options);
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error().message, texts::kCancelled);

  // Cancelled from the progress report once the first file was read.
  std::stop_source during;
  options.stop = during.get_token();
  options.hashing.blockBytes = 16384;
  std::size_t reports = 0;
  options.onProgress = [&](const BuildProgress& progress) {
    ++reports;
    if (progress.filesDone >= 1) during.request_stop();
  };
  auto late = buildTorrent(opener, share.files, options);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().message, texts::kCancelled);
  EXPECT_LT(reports, 9U);  // it stopped within a block of the request
}

TEST_F(TorrentBuilderTest, FailsWithThePagesTextForAFileGoneBeforeTheBuild) {
  std::filesystem::remove(dir.at("F/d"));
  const std::string pageText = read_file_as_base64(allowed, share.files[4].path).error().message;
  auto built = buildTorrent(opener, share.files, BuildOptions{});
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().message, pageText);
}

TEST_F(TorrentBuilderTest, RefusesAFileReplacedBeforeItIsRead) {
  std::error_code replaced;
  auto hooked = std::make_shared<HookedOpener>(allowed, [&](std::string_view path, int opening) {
    if (path == share.files[4].path && opening == 1) {
      (void)dir.file("swap", patternBytes(100'000, 1));
      std::filesystem::rename(dir.at("swap"), dir.at("F/d"), replaced);
    }
  });
  auto built = buildTorrent(hooked, share.files, BuildOptions{});
  // Windows refuses to rename over a file that is open, as the builder's is.
  if (replaced) GTEST_SKIP() << "this system cannot replace an open file (" << replaced.message() << ")";
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().message, texts::fileChanged("F/d"));
}

TEST_F(TorrentBuilderTest, RefusesAFileThatGrowsWhileItIsRead) {
  auto hooked = std::make_shared<HookedOpener>(allowed, [&](std::string_view path, int opening) {
    if (path == share.files[0].path && opening == 2) std::filesystem::resize_file(dir.at("F/a"), 70'001);
  });
  auto built = buildTorrent(hooked, share.files, BuildOptions{});
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().message, texts::fileChanged("F/a"));
}

TEST(TorrentBuilderRefusals, NothingOrOnlyClutter) {
  const TempDir dir;
  AllowedPaths allowed;
  auto opener = std::make_shared<GrantedFileOpener>(allowed);
  auto empty = buildTorrent(opener, {}, BuildOptions{});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message, texts::kNothingToSeed);

  (void)dir.file("Mac/.DS_Store", "x");
  (void)dir.file("Mac/._a", "y");
  const auto share = listShare(allowed, {dir.at("Mac")});
  auto clutter = buildTorrent(opener, share.files, BuildOptions{});
  ASSERT_FALSE(clutter.ok());
  EXPECT_EQ(clutter.error().message, texts::kOnlyClutter);
}

}  // namespace
}  // namespace pellvane::core::torrent
