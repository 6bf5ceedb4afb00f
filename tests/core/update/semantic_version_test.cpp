/*
 * Checks how version texts are parsed, printed, ordered and refused. Well-formed texts go through
 * v(), which unwraps the parse result, and the tests then compare parts or order. Malformed texts
 * go straight to SemanticVersion::parse, so that the error itself can be examined. The order
 * tested is a strict one in which build identifiers count as well, unlike the precedence of the
 * SemVer standard, which ignores them.
 */
#include "core/update/semantic_version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellvane::core::update {
namespace {

// A failed parse is recorded and a default version comes back, so the calling test carries on
// instead of dereferencing a result that holds no value.
SemanticVersion v(const std::string& text) {
  auto parsed = SemanticVersion::parse(text);
  EXPECT_TRUE(parsed.ok()) << text << ": " << (parsed.ok() ? "" : parsed.error().message);
  return parsed.ok() ? *parsed : SemanticVersion{};
}

TEST(UpdateSemanticVersion, ParsesAllParts) {
  const auto x = v("1.22.333-beta.11.x-y+build.007");
  EXPECT_EQ(x.major(), 1u);
  EXPECT_EQ(x.minor(), 22u);
  EXPECT_EQ(x.patch(), 333u);
  EXPECT_EQ(x.preRelease(), (std::vector<std::string>{"beta", "11", "x-y"}));
  EXPECT_EQ(x.build(), (std::vector<std::string>{"build", "007"}));
  EXPECT_EQ(x.toString(), "1.22.333-beta.11.x-y+build.007");
  // 2^64 - 1 is the largest value an unsigned 64-bit part can hold; the refusal table further down
  // has the number one above it.
  EXPECT_EQ(v("18446744073709551615.0.0").major(), 18446744073709551615u);
}

TEST(UpdateSemanticVersion, StrictOrderChain) {
  // Each entry ranks strictly below the next.
  const std::vector<std::string> chain = {
      "0.0.9",      "0.1.2",        "0.1.2+1",       "0.1.2+2",    "0.1.2+10",     "0.1.2+a",       "0.1.3-beta.1",
      "0.1.3",      "0.2.0",        "0.10.0",        "1.0.0-0",    "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0-rc.1+b", "1.0.0",         "1.0.0+0.a",
      "1.0.0+0.b",  "1.0.0+1",      "2.0.0",         "10.0.0",
  };
  // All ordered pairs are compared, not just neighbours, so a break in transitivity shows up too.
  // With i = 2 and j = 5, "0.1.2+1" must rank below "0.1.2+a"; with the two swapped it must not.
  for (std::size_t i = 0; i < chain.size(); ++i) {
    for (std::size_t j = 0; j < chain.size(); ++j) {
      const auto a = v(chain[i]);
      const auto b = v(chain[j]);
      EXPECT_EQ(a < b, i < j) << chain[i] << " vs " << chain[j];
      // Equality holds on the diagonal alone: "1.0.0" and "1.0.0+1" differ only in the build part
      // and are still unequal.
      EXPECT_EQ(a == b, i == j) << chain[i] << " vs " << chain[j];
    }
  }
}

TEST(UpdateSemanticVersion, IdentifierEdgeCases) {
  struct Case {
    const char* lower;
    const char* higher;
  };
  const Case cases[] = {
      {"1.0.0-9", "1.0.0-10"},     // numerically, not by text
      {"1.0.0-999", "1.0.0-a"},    // numeric below alphanumeric
      {"1.0.0-Z", "1.0.0-a"},      // ASCII: upper case first
      {"1.0.0-a.b", "1.0.0-a-b"},  // "a" against "a-b": the longer text ranks above
      {"1.0.0-99999999999999999999998", "1.0.0-99999999999999999999999"},  // longer than 64 bits
      {"1.0.0+01", "1.0.0+1"},    // equal value, leading zero breaks the tie by text
      {"1.0.0+9", "1.0.0+009x"},  // alphanumeric build id above numeric
  };
  for (const auto& c : cases) {
    EXPECT_LT(v(c.lower), v(c.higher)) << c.lower << " < " << c.higher;
    EXPECT_GT(v(c.higher), v(c.lower)) << c.higher << " > " << c.lower;
  }
  EXPECT_EQ(v("1.0.0-rc.1+x.2"), v("1.0.0-rc.1+x.2"));
}

TEST(UpdateSemanticVersion, RefusesInvalidTexts) {
  const char* bad[] = {
      "",         "1",         "1.2",        "1.2.3.4",    "v1.2.3",
      " 1.2.3",   "1.2.3 ",    "01.2.3",     "1.02.3",     "1.2.03",
      "1.2.3-",   "1.2.3+",    "1.2.3-a..b", "1.2.3-.a",   "1.2.3-a.",
      "1.2.3-01", "1.2.3-a_b", "1.2.3+a+b",  "1.2.3+a..b", "-1.2.3",
      "1.-2.3",   "1..3",      "a.b.c",      "1.2.3-é",    "18446744073709551616.0.0",
      "1.2.3\n",  "1.2.3-+b",
  };
  for (const char* text : bad) {
    const auto parsed = SemanticVersion::parse(text);
    // Has to be an ASSERT, since the next lines read error(), which needs a failed result.
    ASSERT_FALSE(parsed.ok()) << "accepted \"" << text << "\"";
    EXPECT_EQ(parsed.error().code, ErrorCode::Format);
    EXPECT_NE(parsed.error().message.find("invalid semantic version"), std::string::npos);
  }
  // Leading zeros are allowed in build identifiers only.
  EXPECT_TRUE(SemanticVersion::parse("1.2.3+007").ok());
  // A single zero is not a leading zero, so it is a valid numeric pre-release identifier, while
  // "1.2.3-01" is refused.
  EXPECT_TRUE(SemanticVersion::parse("0.0.0-0").ok());
}

}  // namespace
}  // namespace pellvane::core::update
