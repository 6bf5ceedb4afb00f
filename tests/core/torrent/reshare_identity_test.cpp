// Sharing the same files again gives the same info-hash: a receiver whose
// sender went away finds the share again under the link it holds. Nothing of
// the time (the files' dates, when the torrent was made) and nothing random
// goes into the info dictionary.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/files/allowed_paths.h"
#include "core/torrent/info_dictionary.h"
#include "core/torrent/page_names.h"
#include "core/torrent/torrent_builder.h"
#include "support/temp_dir.h"
#include "torrent/support/share_fixture.h"

namespace pellvane::core::torrent {
namespace {

using core::test::TempDir;
using test::listShare;
using test::patternBytes;

// Grants, lists and builds `chosen` from nothing, as a new share of the program does.
TorrentMetadata shareAnew(const std::vector<std::string>& chosen) {
  AllowedPaths allowed;
  const auto share = listShare(allowed, chosen);
  std::vector<std::string> names;
  for (const ShareFile& file : share.files) names.push_back(file.name);
  BuildOptions options;
  options.name = seedNameOption(names, false);
  auto built = buildTorrent(std::make_shared<GrantedFileOpener>(allowed), share.files, options);
  EXPECT_TRUE(built.ok()) << built.error().message;
  return built.ok() ? built->torrent : TorrentMetadata{};
}

TEST(ReshareIdentity, TheSameFilesSharedAgainHaveTheSameInfoHash) {
  const TempDir dir;
  const std::vector<std::string> paths = {dir.file("Trip/a.jpg", patternBytes(70'000, 1)),
                                          dir.file("Trip/sub/b.txt", patternBytes(20, 2)),
                                          dir.file("loose.bin", patternBytes(40'000, 3))};
  const std::vector<std::vector<std::string>> shares = {
      {dir.at("Trip")}, {dir.at("loose.bin")}, {dir.at("Trip"), dir.at("loose.bin")}};
  for (const auto& chosen : shares) {
    const TorrentMetadata first = shareAnew(chosen);
    ASSERT_EQ(first.infoHash.size(), 40U);
    // Later: every file touched (same bytes, new dates), a new listing, a new build.
    for (const std::string& path : paths) {
      std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::hours(30));
    }
    const TorrentMetadata again = shareAnew(chosen);
    EXPECT_EQ(again.infoHash, first.infoHash) << chosen.front();
    EXPECT_EQ(again.info, first.info) << chosen.front();
    // The torrent file's own date differs; the info-hash does not look at it.
    const auto early = encodeTorrentFile(first.info, TorrentFileFields{{}, std::string(kCreatedBy), 1'700'000'000});
    const auto late = encodeTorrentFile(again.info, TorrentFileFields{{}, std::string(kCreatedBy), 1'800'000'000});
    ASSERT_TRUE(early.ok() && late.ok());
    EXPECT_NE(early.value(), late.value());
    EXPECT_EQ(infoHashHex(again.info), first.infoHash);
  }
  // Other bytes are another share.
  const TorrentMetadata before = shareAnew({dir.at("loose.bin")});
  (void)dir.file("loose.bin", patternBytes(40'000, 4));
  EXPECT_NE(shareAnew({dir.at("loose.bin")}).infoHash, before.infoHash);
}

}  // namespace
}  // namespace pellvane::core::torrent
