// Native Windows paths in the core are WTF-8: every UTF-16 text, valid or
// not, goes there and back unchanged, and byte strings that would not come
// back the same are refused.

#include "core/util/wtf8.h"

#include <gtest/gtest.h>

#include <string>

namespace pellvane::core {
namespace {

TEST(Wtf8, RoundTripsAnyUtf16) {
  const struct {
    const char* label;
    std::u16string utf16;
    std::string wtf8;
  } cases[] = {
      {"empty", u"", ""},
      {"ascii path", u"C:\\Users\\a\\report.pdf", "C:\\Users\\a\\report.pdf"},
      {"accents and dash", u"d\u00e9j\u00e0 \u2014 x", "d\xC3\xA9j\xC3\xA0 \xE2\x80\x94 x"},
      {"pair: one scalar", u"\U0001F600.png", "\xF0\x9F\x98\x80.png"},
      {"lone high surrogate", std::u16string(u"a") + char16_t(0xD800) + u"b",
       "a\xED\xA0\x80"
       "b"},
      {"lone low surrogate", std::u16string(1, char16_t(0xDFFF)), "\xED\xBF\xBF"},
      {"low before high: two lone units", std::u16string{char16_t(0xDC00), char16_t(0xD800)},
       "\xED\xB0\x80\xED\xA0\x80"},
      {"high at the end", std::u16string(u"x") + char16_t(0xDBFF), "x\xED\xAF\xBF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wtf8FromUtf16(c.utf16), c.wtf8) << c.label;
    const auto back = utf16FromWtf8(c.wtf8);
    ASSERT_TRUE(back.has_value()) << c.label;
    EXPECT_EQ(*back, c.utf16) << c.label;
  }
}

TEST(Wtf8, RefusesBytesThatWouldNotComeBack) {
  const struct {
    const char* label;
    std::string bytes;
  } cases[] = {
      {"latin-1 byte", "caf\xE9"},
      {"lone continuation", "\x80"},
      {"overlong slash", "\xC0\xAF"},
      {"truncated at the end", "a\xE2\x82"},
      {"above U+10FFFF", "\xF4\x90\x80\x80"},
      // A pair written as two three-byte units is CESU-8, not WTF-8: it would
      // come back as one four-byte scalar.
      {"pair split in two", "\xED\xA0\xBD\xED\xB8\x80"},
  };
  for (const auto& c : cases) EXPECT_FALSE(utf16FromWtf8(c.bytes).has_value()) << c.label;
}

}  // namespace
}  // namespace pellvane::core
