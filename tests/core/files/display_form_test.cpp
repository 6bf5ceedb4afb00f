#include "core/files/display_form.h"

#include <gtest/gtest.h>

#include <string>

namespace pellvane::core {
namespace {

constexpr const char* R = "\xEF\xBF\xBD";  // U+FFFD

struct Case {
  const char* label;
  std::string input;
  std::string expected;
};

std::string rep(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += R;
  return out;
}

class DisplayFormTable : public ::testing::TestWithParam<Case> {};

TEST_P(DisplayFormTable, LossyDecodeReplacesMaximalSubparts) {
  const Case& c = GetParam();
  EXPECT_EQ(displayFormOfBytes(c.input), c.expected) << c.label;
  EXPECT_TRUE(isValidUtf8(displayFormOfBytes(c.input))) << c.label;
  EXPECT_EQ(isValidUtf8(c.input), c.input == c.expected) << c.label;
}

// Expected values follow the Unicode Standard's "U+FFFD substitution of maximal
// subparts" (chapter 3, tables 3-8 to 3-11), which WHATWG TextDecoder and Rust's
// String::from_utf8_lossy implement; cross-checked with Python's
// bytes.decode("utf-8", "replace").
INSTANTIATE_TEST_SUITE_P(
    Utf8, DisplayFormTable,
    ::testing::Values(
        Case{"empty", "", ""}, Case{"ascii path", "/home/a/report.pdf", "/home/a/report.pdf"},
        Case{"two-byte", "/home/a/caf\xC3\xA9", "/home/a/caf\xC3\xA9"},
        Case{"three-byte", "\xE2\x80\x94", "\xE2\x80\x94"},
        Case{"four-byte", "\xF0\x9F\x98\x80.png", "\xF0\x9F\x98\x80.png"},
        Case{"largest scalar", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        Case{"U+D7FF and U+E000 are valid", "\xED\x9F\xBF\xEE\x80\x80", "\xED\x9F\xBF\xEE\x80\x80"},
        Case{"lone continuation",
             "a\x80"
             "b",
             std::string("a") + R + "b"},
        Case{"two continuations", "\x80\xBF", rep(2)},
        Case{"latin-1 byte", "caf\xE9.txt", std::string("caf") + R + ".txt"}, Case{"overlong NUL", "\xC0\x80", rep(2)},
        Case{"overlong slash", "\xC1\xAF", rep(2)}, Case{"overlong three-byte", "\xE0\x80\xAF", rep(3)},
        Case{"overlong four-byte", "\xF0\x80\x80\xAF", rep(4)}, Case{"high surrogate", "\xED\xA0\x80", rep(3)},
        Case{"low surrogate", "\xED\xBF\xBF", rep(3)}, Case{"above U+10FFFF", "\xF4\x90\x80\x80", rep(4)},
        Case{"F5 lead", "\xF5\x80\x80\x80", rep(4)}, Case{"FF and FE", "\xFF\xFE", rep(2)},
        Case{"truncated two-byte at end", "a\xC3", std::string("a") + R},
        Case{"truncated three-byte at end", "a\xE2\x82", std::string("a") + R},
        Case{"truncated four-byte at end", "a\xF0\x9F\x98", std::string("a") + R},
        Case{"truncated then ascii",
             "\xE2\x82"
             "A",
             std::string(R) + "A"},
        Case{"truncated then valid", "\xF0\x9F\xC3\xA9", std::string(R) + "\xC3\xA9"},
        Case{"unicode table 3-8", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
             std::string("a") + rep(3) + "b" + R + "c" + rep(2) + "d"},
        Case{"unicode table 3-9 (non-shortest forms)", "\xC0\xAF\xE0\x80\xBF\xF0\x81\x82\x41", rep(8) + "A"},
        Case{"unicode table 3-10 (ill-formed sequences)", "\xED\xA0\x80\xED\xBF\xBF\xED\xAF\x41", rep(8) + "A"},
        Case{"unicode table 3-11 (beyond U+10FFFF)", "\xF4\x91\x92\x93\xFF\x41\x80\xBF\x42",
             rep(5) + "A" + rep(2) + "B"},
        Case{"unicode table 3-12 (truncated sequences)", "\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", rep(4) + "A"},
        Case{"nul byte kept", std::string("a\0b", 3), std::string("a\0b", 3)},
        Case{"replacement char kept", "\xEF\xBF\xBD", "\xEF\xBF\xBD"}),
    [](const ::testing::TestParamInfo<Case>& param) { return "case" + std::to_string(param.index); });

TEST(DisplayForm, LongValidTextUnchanged) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "d\xC3\xA9j\xC3\xA0/\xF0\x9F\x93\x81";
  EXPECT_EQ(displayForm(text), text);
}

// Windows paths are WTF-8: an unpaired surrogate (ED A0..BF 80..BF) stands
// for one UTF-16 unit and becomes one U+FFFD; every other byte follows the
// rules above.
TEST(DisplayForm, WindowsUnpairedSurrogateBecomesOneReplacement) {
  const struct {
    const char* label;
    std::string input;
    std::string expected;
  } cases[] = {
      {"high surrogate in a name", "C:\\bad\xED\xA0\x80name.txt", std::string("C:\\bad") + R + "name.txt"},
      {"low surrogate", "\xED\xBF\xBF", R},
      {"low then high: two units, two replacements", "\xED\xB0\x80\xED\xA0\x80", rep(2)},
      {"paired surrogates are one four-byte scalar", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"truncated surrogate follows the byte rules", "\xED\xA0", rep(2)},
      {"other ill-formed bytes as on Linux", "caf\xE9", std::string("caf") + R},
      {"valid text unchanged", "C:\\Users\\d\xC3\xA9j\xC3\xA0", "C:\\Users\\d\xC3\xA9j\xC3\xA0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(displayFormOfWtf8(c.input), c.expected) << c.label;
    EXPECT_TRUE(isValidUtf8(displayFormOfWtf8(c.input))) << c.label;
  }
}

TEST(DisplayForm, FollowsThisSystemsRule) {
  const std::string surrogate = "\xED\xA0\x80";
#if defined(_WIN32)
  EXPECT_EQ(displayForm(surrogate), R);
#else
  EXPECT_EQ(displayForm(surrogate), rep(3));
#endif
}

}  // namespace
}  // namespace pellvane::core
