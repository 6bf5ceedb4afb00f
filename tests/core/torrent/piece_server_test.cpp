// The piece server reads a built share's bytes again from the files, by name:
// the right bytes for any piece or range across file boundaries, and for a file
// that was changed since the build a clear error instead of other bytes.

#include "core/torrent/piece_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/allowed_paths.h"
#include "core/torrent/torrent_builder.h"
#include "core/torrent/torrent_texts.h"
#include "support/temp_dir.h"
#include "torrent/support/share_fixture.h"

namespace pellvane::core::torrent {
namespace {

using core::test::TempDir;
using test::listShare;
using test::patternBytes;
using test::sha1Of;

std::string readRange(const PieceServer& server, std::uint64_t offset, std::size_t length, Status* status) {
  std::string bytes(length, '\0');
  *status = server.read(offset, std::span(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()));
  return bytes;
}

std::string errorOf(const PieceServer& server, std::uint64_t offset, std::size_t length) {
  Status status = Ok{};
  (void)readRange(server, offset, length, &status);
  return status.ok() ? "<ok>" : status.error().message;
}

// Replaces a file by another of the same size (a new inode), as an editor's save does.
void replaceFile(const TempDir& dir, const std::string& relative) {
  const std::string path = dir.at(relative);
  (void)dir.file(relative + ".new", patternBytes(std::filesystem::file_size(path), 4242));
  std::filesystem::rename(path + ".new", path);
}

class PieceServerTest : public ::testing::Test {
 protected:
  // 16 KiB pieces over files of 10000, 30000, 0, 16384 and 5 bytes: the first
  // piece ends inside the second file, the last holds the end of the fourth
  // and the whole fifth.
  void SetUp() override {
    const std::vector<std::pair<std::string, std::size_t>> files = {
        {"P/a", 10'000}, {"P/b", 30'000}, {"P/c", 0}, {"P/d", 16'384}, {"P/e", 5}};
    std::uint32_t seed = 3;
    for (const auto& [path, size] : files) {
      const std::string bytes = patternBytes(size, seed++);
      (void)dir.file(path, bytes);
      data += bytes;
    }
    share = listShare(allowed, {dir.at("P")});
    auto result = buildTorrent(opener, share.files, BuildOptions{});
    ASSERT_TRUE(result.ok()) << result.error().message;
    built = std::move(result).value();
  }

  TempDir dir;
  AllowedPaths allowed;
  std::shared_ptr<GrantedFileOpener> opener = std::make_shared<GrantedFileOpener>(allowed);
  test::ListedShare share;
  BuiltShare built;
  std::string data;  // every file back to back, as written
};

TEST_F(PieceServerTest, ServesEveryPieceAsHashed) {
  const PieceServer& server = *built.server;
  ASSERT_EQ(server.length(), data.size());
  ASSERT_EQ(server.pieceLength(), 16384U);
  ASSERT_EQ(server.pieceCount(), 4U);
  for (std::uint64_t i = 0; i < server.pieceCount(); ++i) {
    auto piece = server.piece(i);
    ASSERT_TRUE(piece.ok()) << piece.error().message;
    const std::string expected = data.substr(i * 16384, 16384);
    EXPECT_EQ(std::string(piece->begin(), piece->end()), expected) << "piece " << i;
    EXPECT_EQ(sha1Of(piece->data(), piece->size()), built.torrent.fields.pieces.substr(i * 20, 20)) << "piece " << i;
  }
  EXPECT_EQ(server.piece(3)->size(), data.size() - 3 * 16384);
  auto past = server.piece(4);
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error().message, texts::kOutOfRange);
}

TEST_F(PieceServerTest, ServesRangesAcrossFileBoundaries) {
  const PieceServer& server = *built.server;
  const std::vector<std::pair<std::uint64_t, std::size_t>> ranges = {{0, 1},      {9'999, 2},       {9'990, 30'020},
                                                                     {39'999, 2}, {40'000, 16'389}, {56'383, 6},
                                                                     {56'388, 1}, {0, data.size()}, {data.size(), 0}};
  for (const auto& [offset, length] : ranges) {
    Status status = Ok{};
    const std::string bytes = readRange(server, offset, length, &status);
    ASSERT_TRUE(status.ok()) << offset << "+" << length << ": " << status.error().message;
    EXPECT_EQ(bytes, data.substr(offset, length)) << offset << "+" << length;
  }
  EXPECT_EQ(errorOf(server, data.size() - 1, 2), texts::kOutOfRange);
  EXPECT_EQ(errorOf(server, data.size() + 1, 0), texts::kOutOfRange);
}

TEST_F(PieceServerTest, RefusesFilesChangedSinceTheBuild) {
  const PieceServer& server = *built.server;
  // The last file alone is left as it was: its bytes are still served.
  const std::function<void()> changes[] = {
      [&] { replaceFile(dir, "P/a"); },                                               // same size, another inode
      [&] { (void)dir.file("P/b", patternBytes(30'001, 5)); },                        // grown in place
      [&] { std::filesystem::resize_file(core::test::fsPath(dir.at("P/d")), 100); },  // shrunk in place
  };
  for (const auto& change : changes) change();
  EXPECT_EQ(errorOf(server, 0, 10), texts::fileChanged("P/a"));
  EXPECT_EQ(errorOf(server, 12'000, 10), texts::fileChanged("P/b"));
  EXPECT_EQ(errorOf(server, 40'000, 10), texts::fileChanged("P/d"));
  EXPECT_EQ(server.piece(0).error().message, texts::fileChanged("P/a"));  // first piece spans a and b
  Status status = Ok{};
  EXPECT_EQ(readRange(server, data.size() - 5, 5, &status), data.substr(data.size() - 5));
  EXPECT_TRUE(status.ok());
}

TEST_F(PieceServerTest, RefusesAFileDeletedOrReplacedByALink) {
  const PieceServer& server = *built.server;
  std::filesystem::remove(dir.at("P/b"));
  EXPECT_EQ(errorOf(server, 12'000, 10), texts::fileChanged("P/b"));
  // A link below the granted folder is never followed, even to the same file.
  const std::string moved = dir.at("elsewhere");
  std::filesystem::rename(dir.at("P/d"), moved);
  std::error_code linkError;
  std::filesystem::create_symlink(moved, dir.at("P/d"), linkError);
  if (linkError)
    GTEST_SKIP() << "no symbolic links on this system (" << linkError.message() << "); the deleted file was checked";
  EXPECT_EQ(errorOf(server, 40'000, 10), texts::fileChanged("P/d"));
}

TEST(PieceServerLooseFile, RefusesAReplacedFileTheUserPicked) {
  // A file picked by itself is opened by its path, links followed: a new file
  // under that path is still noticed by its identity.
  const TempDir dir;
  AllowedPaths allowed;
  (void)dir.file("picked.bin", patternBytes(20'000, 1));
  const auto share = listShare(allowed, {dir.at("picked.bin")});
  auto built = buildTorrent(std::make_shared<GrantedFileOpener>(allowed), share.files, BuildOptions{});
  ASSERT_TRUE(built.ok());
  replaceFile(dir, "picked.bin");
  EXPECT_EQ(errorOf(*built->server, 0, 100), texts::fileChanged("picked.bin"));
}

}  // namespace
}  // namespace pellvane::core::torrent
