// A share too large for receivers to open is refused when its files are
// listed, before the user sets its options, and again when it is built from
// the sizes read then. Sparse files stand in for terabytes.

#include "core/torrent/metadata_limit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/commands/file_commands.h"
#include "core/files/allowed_paths.h"
#include "core/torrent/torrent_builder.h"
#include "core/torrent/torrent_texts.h"
#include "support/temp_dir.h"
#include "torrent/support/share_fixture.h"

namespace pellvane::core::torrent {
namespace {

using core::test::TempDir;

constexpr std::uint64_t kTiB = std::uint64_t{1} << 40;

TEST(MetadataLimit, ListingTellsSizesAndRefusesAShareReceiversCannotOpen) {
  const TempDir dir;
  const std::string fits = dir.file("fits.img", "");
  const std::string tooLarge = dir.file("Backups/too-large.img", "");
  (void)dir.file("Backups/notes.txt", "notes");
  core::test::setFileSize(fits, kTiB);
  core::test::setFileSize(tooLarge, 2 * kTiB);

  AllowedPaths allowed;
  const std::string fitsText = allowed.grantNative(fits).value();
  const std::string folderText = allowed.grantNative(dir.at("Backups")).value();
  auto listed = expand_paths(allowed, {fitsText});
  ASSERT_TRUE(listed.ok()) << listed.error().message;
  EXPECT_EQ(listed->front().size, kTiB);

  auto refused = expand_paths(allowed, {folderText});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, texts::kShareTooLarge);
  EXPECT_FALSE(allowed.find(tooLarge).has_value()) << "a refused listing grants nothing";
}

TEST(MetadataLimit, TheBuildChecksTheSizesItReadsBeforeReadingABlock) {
  const TempDir dir;
  const std::string path = dir.file("grows.img", "small");
  AllowedPaths allowed;
  const auto share = test::listShare(allowed, {path});
  core::test::setFileSize(path, 2 * kTiB);

  const auto start = std::chrono::steady_clock::now();
  auto built = buildTorrent(std::make_shared<GrantedFileOpener>(allowed), share.files, BuildOptions{});
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().message, texts::kShareTooLarge);
  // Reading two terabytes of holes would take many minutes.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
}

TEST(MetadataLimit, FitsUpToWhereTheEnginesPiecesShrink) {
  // Pieces are 4 MiB up to 2^40.5 bytes, then the engine's rule gives 16 KiB.
  const struct {
    const char* title;
    std::uint64_t length;
    bool fits;
  } cases[] = {
      {"1 TiB", kTiB, true},
      {"1.4 TiB", kTiB * 14 / 10, true},
      {"1.42 TiB", kTiB * 142 / 100, false},
      {"2 TiB", 2 * kTiB, false},
      {"the largest file size", (std::uint64_t{1} << 63) - 1, false},
  };
  for (const auto& c : cases) {
    Status checked = checkInfoDictionarySize({{"disk.img", c.length}});
    EXPECT_EQ(checked.ok(), c.fits) << c.title;
    if (!checked.ok()) {
      EXPECT_EQ(checked.error().message, texts::kShareTooLarge) << c.title;
    }
  }
  // Names count too: 5000 files with long names, under a gigabyte in all.
  std::vector<SizedName> named;
  for (int i = 0; i < 5000; ++i) named.push_back({"Deep/" + std::string(2000, 'n') + std::to_string(i), 1000});
  EXPECT_FALSE(checkInfoDictionarySize(named).ok());
  // Sizes whose sum passes 64 bits.
  EXPECT_FALSE(checkInfoDictionarySize(
                   {{"F/a", std::uint64_t{1} << 62}, {"F/b", std::uint64_t{1} << 63}, {"F/c", std::uint64_t{1} << 63}})
                   .ok());
}

}  // namespace
}  // namespace pellvane::core::torrent
