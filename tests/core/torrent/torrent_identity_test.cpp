// The shell's torrent must be the page engine's torrent: for a table of real
// shares, the info dictionary (so the info-hash) and the whole .torrent file
// are compared byte for byte with what create-torrent makes, run by node from
// ui/node_modules with the options the page seeds with. The piece length
// rule and the clutter filter are compared on their own, where whole files
// would be too large or too many.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/files/allowed_paths.h"
#include "core/torrent/clutter_filter.h"
#include "core/torrent/info_dictionary.h"
#include "core/torrent/metadata_limit.h"
#include "core/torrent/page_names.h"
#include "core/torrent/piece_length.h"
#include "core/torrent/torrent_builder.h"
#include "support/temp_dir.h"
#include "torrent/support/page_reference.h"
#include "torrent/support/share_fixture.h"

namespace pellvane::core::torrent {
namespace {

using core::test::TempDir;
using test::askPage;
using test::entriesOf;
using test::listShare;
using test::patternBytes;

// Fixed, because the creation date is part of the .torrent file: the same value goes into the
// request to the page and into encodeTorrentFile, so the two files can agree byte for byte. A
// clock read on either side would break that.
constexpr std::int64_t kCreationDate = 1700000000;

// Two lowercase digits per byte, high half first, so byte 0xAF becomes "af". The page answers in
// JSON, whose strings must be valid text, and an info dictionary holds raw piece hashes, so both
// sides are compared as hex.
std::string toHex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    // char may be signed. Without the cast a byte such as 0xE2 would be a negative number, and the
    // shift would give a negative index into kHex.
    hex += kHex[static_cast<unsigned char>(c) >> 4];
    hex += kHex[static_cast<unsigned char>(c) & 15];
  }
  return hex;
}

std::vector<std::string> defaultAnnounce() { return {kDefaultAnnounceUrls.begin(), kDefaultAnnounceUrls.end()}; }

struct ShareCase {
  std::string title;
  std::vector<std::pair<std::string, std::size_t>> files;  // relative path, size
  std::vector<std::string> chosen;                         // what the user picked, relative
};

// What each share looks like on disk and what the user picked of it.
std::vector<ShareCase> shareCases() {
  // The boundary rows are derived from kMinPieceLength, so they stay on the boundary if the
  // constant changes. piece + 1 leaves one byte for a second piece, and B/a, B/b and B/c end after
  // one piece, after three, and one byte short of four.
  const std::size_t piece = kMinPieceLength;
  return {
      {"one file", {{"report.pdf", 100'000}}, {"report.pdf"}},
      {"folder with subfolders",
       {{"Holiday/a.txt", 30'000}, {"Holiday/sub/b.bin", 50'001}, {"Holiday/sub/deeper/c", 7}, {"Holiday/z", 16'385}},
       {"Holiday"}},
      {"loose files and a folder",
       {{"one.txt", 1'000}, {"two.bin", 20'000}, {"Album/x.png", 40'000}, {"Album/y.png", 3}},
       {"one.txt", "two.bin", "Album"}},
      {"two loose files", {{"a.txt", 10}, {"b.txt", 20}}, {"a.txt", "b.txt"}},
      {"folder holding clutter",
       {{"Stuff/.DS_Store", 6'148},
        {"Stuff/._photo.jpg", 4'096},
        {"Stuff/.Trashes", 5},
        {"Stuff/.notes.txt.swp", 12'288},
        {"Stuff/.backup~", 9},
        {"Stuff/.hidden", 11},
        {"Stuff/Thumbs.db", 2'000},
        {"Stuff/desktop.ini", 80},
        {"Stuff/photo.jpg", 33'333},
        {"Stuff/sub/.DS_Store", 10},
        {"Stuff/sub/.Spotlight-V100", 12},
        {"Stuff/sub/keep.txt", 1}},
       {"Stuff"}},
      {"clutter leaves a single file in a folder", {{"Solo/.DS_Store", 100}, {"Solo/only.txt", 5'000}}, {"Solo"}},
      {"clutter among loose files", {{".DS_Store", 100}, {"kept.txt", 5'000}}, {".DS_Store", "kept.txt"}},
      {"an empty file", {{"empty.txt", 0}}, {"empty.txt"}},
      {"empty files among others",
       {{"Mixed/0-empty", 0}, {"Mixed/1-data", 20'000}, {"Mixed/2-empty", 0}, {"Mixed/3-empty", 0}},
       {"Mixed"}},
      {"names outside ASCII",
       {{"Ünïcødé 名前/файл.txt", 18'000}, {"Ünïcødé 名前/😀 emoji.bin", 2'000}, {"Ünïcødé 名前/ça va/é", 1}},
       {"Ünïcødé 名前"}},
      {"a folder holding one file", {{"Wrapper/inner.bin", 40'000}}, {"Wrapper"}},
      {"exactly one piece", {{"piece.bin", piece}}, {"piece.bin"}},
      {"one byte over a piece", {{"over.bin", piece + 1}}, {"over.bin"}},
      {"files ending on piece boundaries", {{"B/a", piece}, {"B/b", 2 * piece}, {"B/c", piece - 1}}, {"B"}},
      // Over 23.7 MB: 32 KiB pieces, and more than one block of the hashing pipeline.
      {"a file with larger pieces", {{"big.bin", 25'000'000}}, {"big.bin"}},
  };
}

// Works in two passes. The first writes, lists and builds each share and queues a request for the
// page; the second sends the queue in one call and compares. Results are paired by index, so
// built, requests and cases must stay in step.
TEST(TorrentIdentity, SharesMatchThePageEngine) {
  const TempDir dir;
  AllowedPaths allowed;
  auto opener = std::make_shared<GrantedFileOpener>(allowed);
  nlohmann::json requests = nlohmann::json::array();
  std::vector<BuiltShare> built;
  const auto cases = shareCases();
  // Runs on across the rows instead of restarting, so no two files ask for the same pattern. With
  // one seed for all, two files of equal size swapped in the piece data could go unnoticed.
  std::uint32_t seed = 1;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string root = "case" + std::to_string(i);
    for (const auto& [path, size] : cases[i].files) (void)dir.file(root + "/" + path, patternBytes(size, seed++));
    std::vector<std::string> chosen;
    for (const std::string& path : cases[i].chosen) chosen.push_back(dir.at(root + "/" + path));
    const auto share = listShare(allowed, chosen);
    std::vector<std::string> names;
    for (const ShareFile& file : share.files) names.push_back(file.name);
    BuildOptions options;
    options.name = seedNameOption(names, false);
    auto result = buildTorrent(opener, share.files, options);
    // Stops the test at the first share that does not build. Going on would leave built one short
    // and pair the later rows with the wrong answers.
    ASSERT_TRUE(result.ok()) << cases[i].title << ": " << result.error().message;
    // The size the listing is checked by is the size of what gets built.
    std::vector<SizedName> sized;
    // Names come from share.files and sizes from share.listed, joined by position, so listShare
    // has to return both in the same order and files must not be the shorter one.
    for (std::size_t f = 0; f < share.listed.size(); ++f) sized.push_back({share.files[f].name, share.listed[f].size});
    EXPECT_EQ(infoDictionarySize(sized).value(), result->torrent.info.size()) << cases[i].title;
    // The result is moved from here, so the size comparison above has to come first.
    built.push_back(std::move(result).value());
    requests.push_back({{"kind", "torrent"}, {"entries", entriesOf(share.listed)}, {"creationDate", kCreationDate}});
  }

  const nlohmann::json answers = askPage(requests);
  // answers is const, and indexing a const JSON array past its end is undefined, so the count is
  // settled before the loop reads answers[i].
  ASSERT_EQ(answers.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].title);
    const TorrentMetadata& torrent = built[i].torrent;
    EXPECT_EQ(torrent.infoHash, answers[i]["infoHash"].get<std::string>());
    EXPECT_EQ(toHex(torrent.info), answers[i]["info"].get<std::string>());
    EXPECT_EQ(torrent.fields.name, answers[i]["name"].get<std::string>());
    EXPECT_EQ(torrent.fields.pieceLength, answers[i]["pieceLength"].get<std::uint64_t>());
    // The info-hash covers the info dictionary alone. Announce URLs, creator and creation date lie
    // outside it, so a difference there would show only in the whole file.
    auto file =
        encodeTorrentFile(torrent.info, TorrentFileFields{defaultAnnounce(), std::string(kCreatedBy), kCreationDate});
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(toHex(file.value()), answers[i]["torrentFile"].get<std::string>());
  }
}

TEST(TorrentIdentity, TheNamesTheTableExpects) {
  // The table above, read back in words: what the page's rules give.
  EXPECT_EQ(seedNameOption({"one.txt", "two.bin", "Album/x.png"}, false), "Shared files");
  EXPECT_EQ(seedNameOption({"one.txt", "two.bin"}, true), std::nullopt);
  EXPECT_EQ(seedNameOption({"Holiday/a.txt", "Holiday/sub/b.bin"}, false), std::nullopt);
  EXPECT_EQ(seedNameOption({"report.pdf"}, false), std::nullopt);
  // A folder with one file loses its folder name, and a folder with two keeps it in both names.
  EXPECT_EQ(pageFileNames({"Wrapper/inner.bin"}), std::vector<std::string>{"inner.bin"});
  EXPECT_EQ(pageFileNames({"A/x", "A/y"}), (std::vector<std::string>{"A/x", "A/y"}));
  // A prefix shared by name only is no folder: "Ab/x" does not start with "A/".
  EXPECT_FALSE(isSingleFolder({"A/x", "Ab/x"}));
}

// Sizes around every point where the rule moves to the next power of two
// (size / 1024 = 2^(k + 0.5)), and the far ends, against piece-length itself.
TEST(TorrentIdentity, PieceLengthRuleMatchesThePageEngine) {
  // The last entry is 2^53 - 1, the largest integer up to which JavaScript numbers are exact;
  // beyond it the page could be asked about a different size. 23'726'566 is the rounded-down edge
  // for k = 14, 16 MiB times the square root of two.
  std::vector<std::uint64_t> sizes = {0,
                                      1,
                                      1023,
                                      1024,
                                      1025,
                                      16384,
                                      23'726'566,
                                      100ULL << 20,
                                      1ULL << 30,
                                      3'000'000'000ULL,
                                      4'831'838'208ULL,
                                      8ULL << 30,
                                      1ULL << 40,
                                      1ULL << 44,
                                      (1ULL << 53) - 1};
  // edge is 1024 * 2^k * sqrt(2) cut to a whole number: 1448 for k = 0, since the product is about
  // 1448.15. Two sizes on each side are added because the edge itself is irrational and has to be
  // rounded. At k = 41 it is near 3.2e15, still below 2^53.
  for (int k = 0; k < 42; ++k) {
    const auto edge = static_cast<std::uint64_t>(std::ldexp(1024.0, k) * std::sqrt(2.0));
    for (std::uint64_t delta = 0; delta < 3; ++delta) {
      sizes.push_back(edge + delta);
      // Keeps the unsigned subtraction from wrapping round. For delta 0 the edge is pushed twice,
      // which costs a repeated comparison and nothing else.
      if (edge > delta) sizes.push_back(edge - delta);
    }
  }
  nlohmann::json request = {{"kind", "pieceLength"}, {"sizes", sizes}};
  const nlohmann::json answer = askPage(nlohmann::json::array({request}))[0];
  ASSERT_EQ(answer.size(), sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(pieceLengthFor(sizes[i]), answer[i].get<std::uint64_t>()) << "size " << sizes[i];
  }
  // Worked values, independent of the page: 100 MiB is 102400 KiB, whose base-two logarithm is
  // about 16.6, rounded to 17, and 2^17 is 128 KiB. 1 GiB gives 2^20 exactly, and at 8 GiB the
  // length is kMaxPieceLength.
  EXPECT_EQ(pieceLengthFor(100ULL << 20), 128U * 1024);
  EXPECT_EQ(pieceLengthFor(1ULL << 30), 1U << 20);
  EXPECT_EQ(pieceLengthFor(8ULL << 30), kMaxPieceLength);
}

TEST(TorrentIdentity, ClutterFilterMatchesThePageEngine) {
  // Near misses stand beside the names they resemble, such as .DS_Store2 and Desktop.ini. Some
  // .swp names hold a line feed, a carriage return, U+2028 or U+2029, the characters a dot in a
  // JavaScript regular expression does not match, and one holds U+202A, which it does. Those last
  // literals are split after the escape because a hex escape takes every hex digit that follows,
  // and the b would be one.
  const std::vector<std::string> names = {".DS_Store",
                                          ".DS_Store2",
                                          "DS_Store",
                                          ".AppleDouble",
                                          ".LSOverride",
                                          ".Spotlight-V100",
                                          ".Spotlight-V1000",
                                          "._",
                                          "._x",
                                          "._.DS_Store",
                                          ".Trashes",
                                          ".x.Trashes.y",
                                          "Thumbs.db",
                                          "ehthumbs.db",
                                          "desktop.ini",
                                          "Desktop.ini",
                                          "npm-debug.log",
                                          "__MACOSX",
                                          "Icon\r",
                                          ".a~",
                                          "a~",
                                          ".~",
                                          ".@eaDir",
                                          ".x@eaDir",
                                          ".swp",
                                          "..swp",
                                          ".a.swp",
                                          ".a.swp.bak",
                                          ".a\nb.swp",
                                          ".a\rb.swp",
                                          ".a\xE2\x80\xA8"
                                          "b.swp",
                                          ".a\xE2\x80\xA9"
                                          "b.swp",
                                          ".a\xE2\x80\xAA"
                                          "b.swp",
                                          ".\n.swp",
                                          ".gitignore",
                                          ".hidden",
                                          "",
                                          ".",
                                          "..",
                                          ".é.swp",
                                          ".名前~"};
  nlohmann::json request = {{"kind", "clutter"}, {"names", names}};
  const nlohmann::json answer = askPage(nlohmann::json::array({request}))[0];
  ASSERT_EQ(answer.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(isClutterName(names[i]), answer[i].get<bool>()) << nlohmann::json(names[i]).dump();
  }
}

}  // namespace
}  // namespace pellvane::core::torrent
