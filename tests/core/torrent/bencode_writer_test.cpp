/*
 * Checks the bencode writer from both sides: one nested document must come out as exact bytes, and
 * a table of wrong call sequences must each end in an error. Both tests drive the writer through
 * its calls and look at the outcome only in take(), which consumes the writer.
 */
#include "core/torrent/bencode_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace pellvane::core::torrent {
namespace {

TEST(BencodeWriter, EncodesValuesAsBep3Says) {
  BencodeWriter writer;
  writer.beginDictionary();
  writer.key("");
  writer.bytes("");
  writer.key("a");
  writer.beginList();
  writer.integer(0);
  writer.integer(-42);
  writer.integer(std::numeric_limits<std::int64_t>::max());
  // The explicit length keeps the leading NUL, which would otherwise end the literal at once; the
  // output then carries the prefix "4:".
  writer.bytes(std::string("\0\xFF:e", 4));
  writer.beginDictionary();
  writer.end();
  writer.beginList();
  writer.end();
  writer.end();
  writer.key("b");
  writer.encoded("i7e");
  writer.key("\xC3\xA9");  // keys compare as unsigned bytes: after every ASCII key
  writer.integer(1);
  writer.end();
  auto encoded = std::move(writer).take();
  ASSERT_TRUE(encoded.ok()) << encoded.error().message;
  using namespace std::string_literals;
  // The s suffix keeps the embedded NUL in the expected text too. The opening "0:0:" is the empty
  // key followed by its empty value.
  EXPECT_EQ(encoded.value(), "d0:0:1:ali0ei-42ei9223372036854775807e4:\0\xFF:edelee1:bi7e2:\xC3\xA9i1ee"s);
}

TEST(BencodeWriter, RefusesMisuseInsteadOfWritingMalformedBytes) {
  const std::vector<std::pair<const char*, std::function<void(BencodeWriter&)>>> misuses = {
      {"keys out of order",
       [](BencodeWriter& w) {
         w.beginDictionary();
         w.key("b");
         w.integer(1);
         w.key("a");
         w.integer(2);
         w.end();
       }},
      {"a key twice",
       [](BencodeWriter& w) {
         w.beginDictionary();
         w.key("a");
         w.integer(1);
         w.key("a");
         w.integer(2);
         w.end();
       }},
      {"a value without its key",
       [](BencodeWriter& w) {
         w.beginDictionary();
         w.integer(1);
         w.end();
       }},
      {"a key without its value",
       [](BencodeWriter& w) {
         w.beginDictionary();
         w.key("a");
         w.end();
       }},
      {"a key in a list",
       [](BencodeWriter& w) {
         w.beginList();
         w.key("a");
         w.end();
       }},
      {"left open", [](BencodeWriter& w) { w.beginList(); }},
      {"one end too many",
       [](BencodeWriter& w) {
         w.beginList();
         w.end();
         w.end();
       }},
      {"two top-level values",
       [](BencodeWriter& w) {
         w.integer(1);
         w.integer(2);
       }},
      {"nothing", [](BencodeWriter&) {}},
  };
  // Each case gets a fresh writer, so no error carries over. The wrong calls themselves are not
  // checked; the failure has to surface in take().
  for (const auto& [what, use] : misuses) {
    BencodeWriter writer;
    use(writer);
    EXPECT_FALSE(std::move(writer).take().ok()) << what;
  }
}

}  // namespace
}  // namespace pellvane::core::torrent
