// The piece server reads a built share's bytes again from the files, by name:
// the right bytes for any piece or range across file boundaries, and for a file
// that was changed since the build a clear error instead of other bytes: also
// for a file written in place (same size, same file), which only the piece's
// digest tells.

#include "core/torrent/piece_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/files/allowed_paths.h"
#include "core/torrent/password_package.h"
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

// Writes `bytes` over a file at `offset` in place, as `dd conv=notrunc` does:
// the same file, the same size, other bytes.
void overwriteInPlace(const std::string& path, std::uint64_t offset, std::string_view bytes) {
  std::fstream file(core::test::fsPath(path), std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  ASSERT_FALSE(file.fail()) << path;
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

// Plain and password shares alike: a piece whose bytes no longer hash to the
// torrent's digest is refused whole, naming the files it holds; the other
// pieces are still served, and bytes written back make the piece good again.
TEST(PieceServerInPlace, RefusesAPieceWhoseBytesNoLongerMatchItsDigest) {
  struct Kind {
    const char* what;
    bool password;
  };
  for (const Kind& kind : {Kind{"plain", false}, Kind{"password", true}}) {
    SCOPED_TRACE(kind.what);
    const TempDir dir;
    AllowedPaths allowed;
    // 16 KiB pieces: a (10000 bytes) and the start of b share the first piece
    // in both forms; b alone fills the second.
    const std::string a = patternBytes(10'000, 7);
    const std::string b = patternBytes(30'000, 8);
    (void)dir.file("P/a", a);
    (void)dir.file("P/b", b);
    const auto share = listShare(allowed, {dir.at("P")});
    const auto opener = std::make_shared<GrantedFileOpener>(allowed);
    auto built = kind.password ? buildPasswordPackage(opener, share.files, "a password", BuildOptions{})
                               : buildTorrent(opener, share.files, BuildOptions{});
    ASSERT_TRUE(built.ok()) << built.error().message;
    const PieceServer& server = *built->server;
    ASSERT_EQ(server.pieceLength(), 16384U);
    // Where the files' bytes start in the torrent's data (after the package's header and manifest).
    const std::uint64_t start = kind.password ? server.length() - kPackageTagBytes - a.size() - b.size() : 0;
    std::vector<std::vector<unsigned char>> before;
    for (std::uint64_t i = 0; i < server.pieceCount(); ++i) {
      auto piece = server.piece(i);
      ASSERT_TRUE(piece.ok()) << piece.error().message;
      before.push_back(std::move(piece).value());
    }
    // Every piece but those in `refused` is served as before; those fail with their text.
    const auto expectServed = [&](const std::map<std::uint64_t, std::string>& refused) {
      for (std::uint64_t i = 0; i < server.pieceCount(); ++i) {
        auto piece = server.piece(i);
        if (const auto text = refused.find(i); text != refused.end()) {
          EXPECT_FALSE(piece.ok()) << "piece " << i << " was served with other bytes";
          if (!piece.ok()) {
            EXPECT_EQ(piece.error().message, text->second) << "piece " << i;
          }
        } else {
          ASSERT_TRUE(piece.ok()) << "piece " << i << ": " << piece.error().message;
          EXPECT_TRUE(piece.value() == before[i]) << "piece " << i;
        }
      }
    };

    // The same bytes written again (a new modification time): nothing changed.
    overwriteInPlace(dir.at("P/b"), 0, b);
    expectServed({});

    const std::uint64_t inB = 15'000;  // in the second piece either way
    const std::uint64_t pieceOfB = (start + a.size() + inB) / 16384;
    ASSERT_EQ(pieceOfB, 1U);
    const auto flipped = [](std::string_view bytes) {
      std::string out(bytes);
      for (char& c : out) c = static_cast<char>(~c);
      return out;
    };
    overwriteInPlace(dir.at("P/b"), inB, flipped(b.substr(inB, 2)));
    const std::string bChanged = texts::fileChanged("P/b");
    expectServed({{pieceOfB, bChanged}});

    overwriteInPlace(dir.at("P/a"), 5, flipped(a.substr(5, 1)));
    expectServed(
        {{0, "\u201CP/a\u201D or \u201CP/b\u201D has changed since it was shared \u2014 stop and share it again."},
         {pieceOfB, bChanged}});

    overwriteInPlace(dir.at("P/b"), inB, b.substr(inB, 2));
    overwriteInPlace(dir.at("P/a"), 5, a.substr(5, 1));
    expectServed({});
  }
}

}  // namespace
}  // namespace pellvane::core::torrent
