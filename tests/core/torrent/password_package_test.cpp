// The streamed password package against the page's buildPasswordPackage (run
// by node with the same salt and IV): the same bytes, the same torrent, and
// every range served later equal to the same bytes of the whole package.

#include "core/torrent/password_package.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/files/allowed_paths.h"
#include "core/torrent/package_manifest.h"
#include "core/torrent/torrent_texts.h"
#include "support/temp_dir.h"
#include "support/update_test_support.h"
#include "torrent/support/page_reference.h"
#include "torrent/support/share_fixture.h"

namespace pellvane::core::torrent {
namespace {

using core::test::TempDir;
using test::askPage;
using test::entriesOf;
using test::fileBytes;
using test::listShare;
using test::patternBytes;
using test::sha1Of;

// The bullet lies outside ASCII, so both sides must also agree on how the password is turned into
// bytes.
constexpr std::string_view kPassword = "correct horse • battery staple";

// Fixed values make a package repeatable, so it can be compared with the page's. The salt runs
// from 0xA0 to 0xAF, the IV from 0x10 to 0x31 in steps of three.
PackageNonces fixedNonces() {
  PackageNonces nonces;
  for (std::size_t i = 0; i < nonces.salt.size(); ++i) nonces.salt[i] = static_cast<unsigned char>(0xA0 + i);
  for (std::size_t i = 0; i < nonces.iv.size(); ++i) nonces.iv[i] = static_cast<unsigned char>(0x10 + 3 * i);
  return nonces;
}

std::string hexOf(const std::array<unsigned char, 16>& salt) {
  std::string hex;
  for (const unsigned char b : salt) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
  return hex;
}
std::string hexOf(const std::array<unsigned char, 12>& iv) {
  std::string hex;
  for (const unsigned char b : iv) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
  return hex;
}
// The casts matter: a char from 0x80 up may be negative, and its shifted value would index before
// the digits.
std::string hexOf(std::string_view bytes) {
  std::string hex;
  for (const char c : bytes) {
    hex += "0123456789abcdef"[static_cast<unsigned char>(c) >> 4];
    hex += "0123456789abcdef"[static_cast<unsigned char>(c) & 15];
  }
  return hex;
}

// Gives each test its own folder, grants and listed share. The opener's initialiser uses the
// grants, so allowed has to be declared before it; dir comes first and is therefore removed last.
class PasswordPackageTest : public ::testing::Test {
 protected:
  // A folder with names JSON must escape, names outside ASCII, an empty file
  // and clutter (packed like any file). The last file's size puts the package's
  // end 8 bytes into a piece, so the tag straddles two hashing blocks of one piece.
  void SetUp() override {
    const std::vector<std::pair<std::string, std::size_t>> files = {
        {"Trip/.DS_Store", 6'148},
#ifdef _WIN32
        // Windows names hold none of what JSON escapes (quotes, backslashes,
        // control characters): the nearest a Windows folder can have.
        {"Trip/a 'quoted' & name", 20'000},
        {"Trip/controls ~ # % end", 3},
#else
        {"Trip/a \"quoted\" \\ name", 20'000},
        {"Trip/controls \x01\x1f\t\n\r\b\f end", 3},
#endif
        {"Trip/empty", 0},
        {"Trip/ünïcødé 名前 😀.txt", 40'000},
    };
    std::uint32_t seed = 7;
    // Each file gets its own seed, 7 to 11 here and 12 for the last one, so that mixed-up files
    // show in the comparison.
    for (const auto& [path, size] : files) (void)dir.file(path, patternBytes(size, seed++));
    std::vector<ManifestEntry> entries;
    std::uint64_t sum = 0;
    const std::string last = "Trip/zz-last.bin";
    for (const auto& [path, size] : files) entries.push_back({path, size}), sum += size;
    // A placeholder: the loop below tries sizes in this entry, and the file is written only once
    // the right one is found. The sum leaves it out.
    entries.push_back({last, 0});
    for (std::size_t size = 50'000;; ++size) {
      entries.back().size = size;
      // The 48 bytes are the 32 before the ciphertext and the 16 of the tag. The manifest is built
      // anew for every candidate, because the size is part of its input and may change its length.
      const std::uint64_t total = 48 + 4 + packageManifest(entries).value().size() + sum + size;
      // With the end 8 bytes into a block, the 16-byte tag has 8 bytes on either side of the
      // boundary.
      if (total % 16384 == 8) {
        (void)dir.file(last, patternBytes(size, seed++));
        break;
      }
    }
    share = listShare(allowed, {dir.at("Trip")});
  }

  // The block size must match the 16384 that SetUp uses to place the package's end; change them
  // together.
  BuildOptions smallBlocks() const {
    BuildOptions options;
    options.hashing.blockBytes = 16384;
    return options;
  }

  TempDir dir;
  AllowedPaths allowed;
  std::shared_ptr<GrantedFileOpener> opener = std::make_shared<GrantedFileOpener>(allowed);
  test::ListedShare share;
};

// Builds the package here and lets node build it from the same entries, password, salt and IV,
// then compares bytes, info hash and info dictionary.
TEST_F(PasswordPackageTest, IsByteForByteThePagesPackage) {
  const PackageNonces nonces = fixedNonces();
  auto built = buildPasswordPackage(opener, share.files, std::string(kPassword), smallBlocks(), nonces);
  ASSERT_TRUE(built.ok()) << built.error().message;
  const PieceServer& server = *built->server;

  // Lies beside Trip, not inside it, so the page's output is no part of the share.
  const std::string pagePackage = dir.at("page.vorkel");
  // The output path is given as node sees it, which under Wine differs from the native one. The
  // creation date stands outside a torrent's info dictionary and so cannot affect the info hash.
  const nlohmann::json request = {{"kind", "package"},         {"entries", entriesOf(share.listed)},
                                  {"password", kPassword},     {"salt", hexOf(nonces.salt)},
                                  {"iv", hexOf(nonces.iv)},    {"out", update_test::toolPath(pagePackage)},
                                  {"creationDate", 1700000000}};
  // Must run before the file is read, since the page's run is what writes it.
  const nlohmann::json answer = askPage(nlohmann::json::array({request}))[0];
  const std::string expected = fileBytes(pagePackage);

  // Stops the test on a mismatch, because the read below asks for exactly the expected number of
  // bytes.
  ASSERT_EQ(server.length(), expected.size());
  EXPECT_EQ(server.length() % 16384, 8U);
  std::string whole(expected.size(), '\0');
  ASSERT_TRUE(server.read(0, std::span(reinterpret_cast<unsigned char*>(whole.data()), whole.size())).ok());
  // Compared as a plain bool, so that a failure prints this message and not two binary strings of
  // over 100,000 bytes.
  EXPECT_TRUE(whole == expected) << "the streamed package differs from buildPasswordPackage's";

  const TorrentMetadata& torrent = built->torrent;
  EXPECT_EQ(torrent.fields.name, "share.vorkel");
  EXPECT_TRUE(torrent.fields.singleFile);
  EXPECT_EQ(torrent.infoHash, answer["infoHash"].get<std::string>());
  // The info dictionary holds raw digests, which JSON text cannot carry as they are, so both sides
  // are compared in hex.
  EXPECT_EQ(hexOf(torrent.info), answer["info"].get<std::string>());
}

TEST_F(PasswordPackageTest, PiecesAndRangesServedLaterAreThoseOfTheWholePackage) {
  auto built = buildPasswordPackage(opener, share.files, std::string(kPassword), smallBlocks(), fixedNonces());
  ASSERT_TRUE(built.ok()) << built.error().message;
  const PieceServer& server = *built->server;
  std::string whole(server.length(), '\0');
  ASSERT_TRUE(server.read(0, std::span(reinterpret_cast<unsigned char*>(whole.data()), whole.size())).ok());

  // Every piece, as the engine would ask for it, hashes to the built digest.
  const std::string& digests = built->torrent.fields.pieces;
  // A SHA-1 digest has 20 bytes, so piece 2 owns bytes 40 to 59 of the string.
  ASSERT_EQ(digests.size(), server.pieceCount() * 20);
  for (std::uint64_t i = 0; i < server.pieceCount(); ++i) {
    auto piece = server.piece(i);
    ASSERT_TRUE(piece.ok()) << piece.error().message;
    EXPECT_EQ(sha1Of(piece->data(), piece->size()), digests.substr(i * 20, 20)) << "piece " << i;
    // The piece's own size is used because the last piece may be shorter than the rest.
    EXPECT_EQ(std::string(piece->begin(), piece->end()), whole.substr(i * server.pieceLength(), piece->size()));
  }

  // Ranges inside the header, across header and ciphertext, at odd counter
  // offsets, across file boundaries, across ciphertext and tag, inside the tag.
  const std::uint64_t n = server.length();
  // The ciphertext starts at 32 and the tag at n - 16. So {31, 1} and {32, 1} touch either side of
  // the header's end, {47, 17} starts on the last byte of the first 16-byte cipher block, and {n -
  // 40, 30} takes 24 bytes of ciphertext and 6 of the tag. An empty range at the very end must
  // succeed.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges = {
      {0, 4},          {4, 28},      {20, 40},     {31, 1},      {32, 1},    {33, 15},   {47, 17}, {100, 7'000},
      {6'000, 30'001}, {n - 40, 30}, {n - 20, 20}, {n - 16, 16}, {n - 9, 5}, {n - 1, 1}, {n, 0},   {0, n}};
  for (const auto& [offset, length] : ranges) {
    std::string part(length, '\0');
    ASSERT_TRUE(server.read(offset, std::span(reinterpret_cast<unsigned char*>(part.data()), part.size())).ok());
    EXPECT_EQ(hexOf(part), hexOf(std::string_view(whole).substr(offset, length))) << offset << "+" << length;
  }
  // Starts on the last valid byte and runs one past it: a range that is only partly inside is
  // refused.
  std::string beyond(2, '\0');
  const Status past = server.read(n - 1, std::span(reinterpret_cast<unsigned char*>(beyond.data()), beyond.size()));
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error().message, texts::kOutOfRange);
}

// Leaves out the nonces argument, unlike the tests that need repeatable bytes.
TEST_F(PasswordPackageTest, FreshSaltAndIvForEveryPackage) {
  auto first = buildPasswordPackage(opener, share.files, std::string(kPassword), smallBlocks());
  auto second = buildPasswordPackage(opener, share.files, std::string(kPassword), smallBlocks());
  ASSERT_TRUE(first.ok() && second.ok());
  // These 32 bytes are the "VRK1" mark, the 16 of the salt and the 12 of the IV.
  std::string a(32, '\0');
  std::string b(32, '\0');
  ASSERT_TRUE(first->server->read(0, std::span(reinterpret_cast<unsigned char*>(a.data()), 32)).ok());
  ASSERT_TRUE(second->server->read(0, std::span(reinterpret_cast<unsigned char*>(b.data()), 32)).ok());
  EXPECT_EQ(a.substr(0, 4), "VRK1");
  EXPECT_NE(a.substr(4), b.substr(4));
  EXPECT_NE(first->torrent.infoHash, second->torrent.infoHash);
}

TEST_F(PasswordPackageTest, RefusesAnEmptyPasswordAndAChangedFile) {
  auto none = buildPasswordPackage(opener, share.files, std::string(), smallBlocks());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message, texts::kPasswordMissing);

  // The build has to succeed first: the change comes afterwards and must be noticed when the
  // package is served.
  auto built = buildPasswordPackage(opener, share.files, std::string(kPassword), smallBlocks(), fixedNonces());
  ASSERT_TRUE(built.ok());
  // The last file is replaced by another of the same size: its bytes are refused.
  const std::string last = dir.at("Trip/zz-last.bin");
  (void)dir.file("replacement", patternBytes(std::filesystem::file_size(last), 99));
  // The rename puts a different file under the listed name, replacing the old one, while the size
  // stays equal. Size alone therefore cannot reveal the change.
  std::filesystem::rename(dir.at("replacement"), last);
  // Covers the whole package, so the read is bound to reach the last file; the error must name it
  // by its path in the share.
  std::string all(built->server->length(), '\0');
  const Status read = built->server->read(0, std::span(reinterpret_cast<unsigned char*>(all.data()), all.size()));
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message, texts::fileChanged("Trip/zz-last.bin"));
}

}  // namespace
}  // namespace pellvane::core::torrent
