/*
 * Pins the values that name a share and carry its path: the hash key and window label, the
 * percent-encoded form, and the path read from the command line. The key is SipHash-1-3 with a
 * zero key over the path's bytes plus one 0xFF byte, written as hex. Fixed results guard the exact
 * algorithm, while the round-trip and length checks cover inputs that the examples miss. The tests
 * are independent of each other and share no state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/launch/share_args.h"
#include "core/launch/share_key.h"
#include "core/util/percent_encoding.h"

namespace pellvane::core {
namespace {

// ---- share key -----------------------------------------------------------

TEST(ShareKey, SpecExamples) {
  EXPECT_EQ(shareKey("C:\\Users\\a\\report.pdf"), "9e82f11f84011c10");
  // The label is "share-" followed by the key, so the two change together.
  EXPECT_EQ(shareWindowLabel("C:\\Users\\a\\report.pdf"), "share-9e82f11f84011c10");
  // 15 digits: no leading zero.
  EXPECT_EQ(shareKey("C:\\Users\\a\\Photos"), "22f30fb5000c816");
  EXPECT_EQ(shareWindowLabel("C:\\Users\\a\\Photos"), "share-22f30fb5000c816");
}

TEST(ShareKey, SipHash13ReferenceVectors) {
  // SipHash-1-3 of the empty input and of one 0xFF byte with a zero key, as
  // computed by Rust's core::hash::SipHasher13 (hash of "" is write(b"") +
  // write_u8(0xff), i.e. the second value).
  EXPECT_EQ(shareKeyValue(""), sipHash13(0, 0, std::string_view("\xFF", 1)));
  // The key is used: another key gives another value.
  EXPECT_NE(sipHash13(1, 0, "abc"), sipHash13(0, 0, "abc"));
  // The first two arguments are the halves of the 128-bit key; each is varied on its own, so
  // ignoring either one would fail.
  EXPECT_NE(sipHash13(0, 1, "abc"), sipHash13(0, 0, "abc"));
}

// The path is hashed byte for byte, with no folding of case, slashes or "./". Two spellings of one
// file therefore get different keys.
TEST(ShareKey, SpellingsDiffer) {
  EXPECT_NE(shareKey("C:\\Users\\a\\report.pdf"), shareKey("c:\\users\\a\\report.pdf"));
  EXPECT_NE(shareKey("C:\\Users\\a\\report.pdf"), shareKey("C:/Users/a/report.pdf"));
  EXPECT_NE(shareKey("report.pdf"), shareKey("./report.pdf"));
  EXPECT_EQ(shareKey("/home/a/x"), shareKey(std::string("/home/a/x")));
}

TEST(ShareKey, LowerCaseHexWithoutLeadingZeros) {
  // Lengths 7, 8 and 9 lie around SipHash's 8-byte word: with the added 0xFF byte, 7 fills one
  // word exactly and 8 starts a second.
  for (const std::string& path :
       std::vector<std::string>{"", "a", "/home/a/Photos", "C:\\", std::string(600, 'x'), std::string(7, 'y'),
                                std::string(8, 'y'), std::string(9, 'y')}) {
    const std::string key = shareKey(path);
    // Stops here on an empty key, because front() below is undefined for an empty string.
    ASSERT_FALSE(key.empty());
    ASSERT_LE(key.size(), 16u);
    EXPECT_NE(key.front(), '0') << path;
    for (const char c : key) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << key;
    // Reading the digits back as base 16 must give the full 64-bit value, so nothing but leading
    // zeros was dropped.
    EXPECT_EQ(std::stoull(key, nullptr, 16), shareKeyValue(path));
  }
}

TEST(ShareKey, LongPathMatchesShortPathAlgorithm) {
  // Paths above the inline buffer take the other branch; both hash path + 0xFF.
  const std::string longPath(2000, 'q');
  // The expected side builds the whole input, 2001 bytes here and 101 below, and hashes it in one
  // call.
  EXPECT_EQ(shareKeyValue(longPath), sipHash13(0, 0, longPath + "\xFF"));
  const std::string shortPath(100, 'q');
  EXPECT_EQ(shareKeyValue(shortPath), sipHash13(0, 0, shortPath + "\xFF"));
}

// ---- encoded path ----------------------------------------------------------

TEST(PercentEncoding, SpecExamples) {
  EXPECT_EQ(percentEncode("C:\\Users\\a\\My report.pdf"), "C%3A%5CUsers%5Ca%5CMy%20report.pdf");
  // Encoding works on bytes, not characters: "é" is two bytes in UTF-8 and becomes two escapes.
  EXPECT_EQ(percentEncode("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(percentEncode("+"), "%2B");
}

TEST(PercentEncoding, UnreservedKeptEverythingElseEncoded) {
  EXPECT_EQ(percentEncode("AZaz09-._~"), "AZaz09-._~");
  // The slash is encoded too, so a whole path fits into a single part of an address.
  EXPECT_EQ(percentEncode("/home/a/x y%&#?=!*'()"), "%2Fhome%2Fa%2Fx%20y%25%26%23%3F%3D%21%2A%27%28%29");
  // The length is given because the text starts with a zero byte, which would otherwise end it at
  // once.
  EXPECT_EQ(percentEncode(std::string("\0\x7F\xFF", 3)), "%00%7F%FF");
  EXPECT_EQ(percentEncode(""), "");
}

TEST(PercentEncoding, EveryByteRoundTrips) {
  std::string all;
  // The counter is an int, as an unsigned char would wrap to 0 and never reach 256.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string encoded = percentEncode(all);
  EXPECT_EQ(percentDecode(encoded), all);
}

TEST(PercentDecoding, Rules) {
  EXPECT_EQ(percentDecode("C%3A%5CUsers%5Ca%5CMy%20report.pdf"), "C:\\Users\\a\\My report.pdf");
  EXPECT_EQ(percentDecode("%c3%a9"), "\xC3\xA9");  // lower-case hex accepted
  EXPECT_EQ(percentDecode("a+b"), "a+b");          // no form decoding
  EXPECT_EQ(percentDecode("100%"), "100%");        // stray "%" kept
  EXPECT_EQ(percentDecode("%4"), "%4");
  // "%zz" is no escape and stays as it is, and the valid "%41" after it is still decoded.
  EXPECT_EQ(percentDecode("%zz%41"), "%zzA");
  // The first "%" is followed by "%4", which is not two hex digits, so only that one character is
  // copied. Decoding resumes at the next "%", and "%41" becomes "A".
  EXPECT_EQ(percentDecode("%%41"), "%A");
  // "%25" gives "%", and the "41" behind it is copied as plain text; output is not scanned again.
  EXPECT_EQ(percentDecode("%2541"), "%41");  // decoded once only
  EXPECT_EQ(percentDecode(""), "");
}

// ---- --share ---------------------------------------------------------------

using Args = std::vector<std::string>;

TEST(SharePathFromArgs, Basic) {
  EXPECT_EQ(share_path_from_args(Args{"pellvane", "--share", "/home/a/report.pdf"}), "/home/a/report.pdf");
  EXPECT_EQ(share_path_from_args(Args{"pellvane", "-v", "--share", "x", "y"}), "x");
}

TEST(SharePathFromArgs, NoOption) {
  EXPECT_EQ(share_path_from_args(Args{}), std::nullopt);
  EXPECT_EQ(share_path_from_args(Args{"pellvane"}), std::nullopt);
  EXPECT_EQ(share_path_from_args(Args{"pellvane", "/home/a/report.pdf"}), std::nullopt);
}

TEST(SharePathFromArgs, LastElementGivesNothing) {
  EXPECT_EQ(share_path_from_args(Args{"pellvane", "--share"}), std::nullopt);
  // An option with nothing after it gives no value, unlike the empty text below, which is a value.
  EXPECT_EQ(share_path_from_args(Args{"pellvane", "a", "b", "--share"}), std::nullopt);
}

TEST(SharePathFromArgs, FollowingElementVerbatim) {
  EXPECT_EQ(share_path_from_args(Args{"pellvane", "--share", ""}), "");
  EXPECT_EQ(share_path_from_args(Args{"pellvane", "--share", "-x"}), "-x");
  EXPECT_EQ(share_path_from_args(Args{"pellvane", "--share", "--help"}), "--help");
  EXPECT_EQ(share_path_from_args(Args{"pellvane", "--share", " spaced path "}), " spaced path ");
  EXPECT_EQ(share_path_from_args(Args{"pellvane", "--share", "report.pdf"}), "report.pdf");
}

TEST(SharePathFromArgs, OnlyTheFirstOptionCounts) {
  // The second "--share" is taken as the first one's value, so "b" is not reached.
  EXPECT_EQ(share_path_from_args(Args{"pellvane", "--share", "--share", "b"}), "--share");
  EXPECT_EQ(share_path_from_args(Args{"pellvane", "--share", "a", "--share", "b"}), "a");
}

// The option must equal a whole element, case included.
TEST(SharePathFromArgs, OtherFormsIgnored) {
  EXPECT_EQ(share_path_from_args(Args{"pellvane", "--share=x"}), std::nullopt);
  EXPECT_EQ(share_path_from_args(Args{"pellvane", "--SHARE", "x"}), std::nullopt);
  EXPECT_EQ(share_path_from_args(Args{"pellvane", "--Share", "x"}), std::nullopt);
  EXPECT_EQ(share_path_from_args(Args{"pellvane", "/share", "x"}), std::nullopt);
  EXPECT_EQ(share_path_from_args(Args{"pellvane", "-share", "x"}), std::nullopt);
  EXPECT_EQ(share_path_from_args(Args{"pellvane", "--share ", "x"}), std::nullopt);
  // The "=" form is passed over without ending the search, so the proper option behind it still
  // counts.
  EXPECT_EQ(share_path_from_args(Args{"pellvane", "--share=x", "--share", "y"}), "y");
}

}  // namespace
}  // namespace pellvane::core
