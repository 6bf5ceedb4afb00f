/*
 * Follows a page from its compressed bytes to the answer sent to the web view. The policy text is
 * parsed into ordered directives; completing a page swaps each placeholder for a new nonce and
 * adds the nonces and hashes to the script and style directives. Two helpers cover delivery, one
 * placing the policy in a meta tag and one thinning it for a header that gets lowercased. The page
 * server joins these steps with the table of embedded files. Most tests use a counting nonce
 * source, so exact results can be written down.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/pages/content_policy.h"
#include "core/pages/page_server.h"
#include "core/pages/page_table.h"
#include "core/pages/policy_meta.h"
#include "core/pages/system_nonce_source.h"

namespace pellvane::core {
namespace {

// Gives predictable nonces by counting up from a chosen start, which also shows the order in which
// they are drawn.
class CountingNonces final : public NonceSource {
 public:
  explicit CountingNonces(std::uint64_t first) : next_(first) {}
  // Returns the value before adding one. After the largest value it wraps to 0, which is well
  // defined for unsigned numbers.
  std::uint64_t next() override { return next_++; }

 private:
  std::uint64_t next_;
};

// The first list goes to script-src, the second to style-src; here there are no style hashes.
const PolicyHashes kHashes{{"'sha256-AAA='", "'sha256-BBB='", "'sha256-CCC='"}, {}};

TEST(ContentPolicy, CompiledPolicyRoundTrips) {
  // A fixed length makes any edit of the built-in policy fail here, so it has to be a deliberate
  // one.
  EXPECT_EQ(kCompiledPolicy.size(), 165U);
  const ContentPolicy policy = ContentPolicy::parse(kCompiledPolicy);
  EXPECT_EQ(policy.text(), kCompiledPolicy);
  // The index 4 below is valid only once the count is known.
  ASSERT_EQ(policy.directives().size(), 7U);
  EXPECT_EQ(policy.directives()[4].first, "connect-src");
  EXPECT_EQ(policy.directives()[4].second, (std::vector<std::string>{"'self'", "https:", "wss:", "ws:"}));
}

// The page has no script placeholder, so script-src gains only the hashes and style-src only the
// nonce. The other directives must come through untouched and in their old order.
TEST(ContentPolicy, CompletesAPageWithOneStyleNonce) {
  CountingNonces nonces(42);
  const CompletedPage page =
      ContentPolicy::parse(kCompiledPolicy).complete("<style nonce=\"%STYLE_NONCE%\">a{}</style>", kHashes, nonces);
  EXPECT_EQ(page.html, "<style nonce=\"42\">a{}</style>");
  EXPECT_EQ(page.policy,
            "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB=' 'sha256-CCC='; "
            "style-src 'self' 'unsafe-inline' 'nonce-42'; img-src 'self' data:; "
            "connect-src 'self' https: wss: ws:; object-src 'none'; base-uri 'self'");
}

// Starting at 7, the script takes 7 although it stands third on the page; the style placeholders
// then take 8, 9 and 10 from left to right.
TEST(ContentPolicy, EachOccurrenceGetsItsOwnNonceInOrder) {
  CountingNonces nonces(7);
  const CompletedPage page =
      ContentPolicy::parse("style-src 'self'")
          .complete("%STYLE_NONCE%%STYLE_NONCE% <script nonce=\"%SCRIPT_NONCE%\"></script> %STYLE_NONCE%", {}, nonces);
  // Script placeholders are filled first, then style ones.
  EXPECT_EQ(page.html, "89 <script nonce=\"7\"></script> 10");
  // The existing style-src stays in front. A missing script-src is added at the end and starts
  // with 'self'.
  EXPECT_EQ(page.policy, "style-src 'self' 'nonce-8' 'nonce-9' 'nonce-10'; script-src 'self' 'nonce-7'");
}

TEST(ContentPolicy, AddsSelfFirstWhereMissing) {
  CountingNonces nonces(1);
  const CompletedPage page =
      ContentPolicy::parse("default-src 'none'; script-src https:").complete("", kHashes, nonces);
  // 'self' goes in front of the existing https: source, and the hashes go behind it. No style-src
  // appears, as there is no style nonce or hash to put in it.
  EXPECT_EQ(page.policy, "default-src 'none'; script-src 'self' https: 'sha256-AAA=' 'sha256-BBB=' 'sha256-CCC='");
}

TEST(ContentPolicy, StyleHashesFollowStyleNonces) {
  CountingNonces nonces(5);
  const CompletedPage page =
      ContentPolicy::parse("style-src 'self'").complete("%STYLE_NONCE%", {{}, {"'sha256-S='"}}, nonces);
  EXPECT_EQ(page.policy, "style-src 'self' 'nonce-5' 'sha256-S='");
}

// Without anything to add, the finished policy equals the compiled one character for character.
TEST(ContentPolicy, LeavesDirectivesAloneWithoutNoncesOrHashes) {
  CountingNonces nonces(1);
  const CompletedPage page = ContentPolicy::parse(kCompiledPolicy).complete("<p>plain</p>", {}, nonces);
  EXPECT_EQ(page.html, "<p>plain</p>");
  EXPECT_EQ(page.policy, kCompiledPolicy);
}

// The start value is 2^64 - 1, which a signed conversion would print as -1. The empty policy also
// shows that style-src is created when it is needed.
TEST(ContentPolicy, NonceIsTheFullUnsigned64BitDecimal) {
  CountingNonces nonces(std::numeric_limits<std::uint64_t>::max());
  const CompletedPage page = ContentPolicy::parse("").complete("%STYLE_NONCE%", {}, nonces);
  EXPECT_EQ(page.html, "18446744073709551615");
  EXPECT_EQ(page.policy, "style-src 'self' 'nonce-18446744073709551615'");
}

TEST(ContentPolicy, ParsingSkipsEmptyAndRepeatedDirectives) {
  // Spaces and tabs between sources shrink to one space, and empty parts vanish. Of two img-src
  // directives the first is kept, so "https:" is dropped.
  EXPECT_EQ(ContentPolicy::parse(" ;; img-src  data:\t'self' ; img-src https:;").text(), "img-src data: 'self'");
}

TEST(ContentPolicy, SystemNoncesDiffer) {
  SystemNonceSource nonces;
  // Two equal draws from 64 random bits would point at a broken source.
  EXPECT_NE(nonces.next(), nonces.next());
}

TEST(PolicyMeta, GoesFirstInHead) {
  const std::string policy = "default-src 'self'";
  struct Case {
    std::string html, expected;
  };
  const std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self'\">";
  // The tag goes right behind the opening head tag, in any letter case and with attributes;
  // "<header>" must not be taken for it. Without a head, a new one is put after the html tag, else
  // after the doctype, else at the very start.
  for (const Case& c : std::vector<Case>{
           {"<!doctype html><html><head><meta charset=\"utf-8\"></head></html>",
            "<!doctype html><html><head>" + meta + "<meta charset=\"utf-8\"></head></html>"},
           {"<HTML><HEAD lang=\"en\">x", "<HTML><HEAD lang=\"en\">" + meta + "x"},
           {"<html><header></header><head>", "<html><header></header><head>" + meta},
           {"<!doctype html><html lang=en><body>", "<!doctype html><html lang=en><head>" + meta + "</head><body>"},
           {"<!DOCTYPE html><p>", "<!DOCTYPE html><head>" + meta + "</head><p>"},
           {"<p>bare", "<head>" + meta + "</head><p>bare"},
       }) {
    EXPECT_EQ(withPolicyMeta(c.html, policy), c.expected) << c.html;
  }
}

TEST(PolicyMeta, EscapesTheAttribute) {
  // The quote becomes "&quot;" and not "&amp;quot;", so the "&" that escaping itself writes must
  // not be escaped again.
  EXPECT_EQ(withPolicyMeta("<head>", "a\"b&<c>"),
            "<head><meta http-equiv=\"Content-Security-Policy\" content=\"a&quot;b&amp;&lt;c&gt;\">");
}

// Base64 hashes depend on letter case and would be ruined by lowercasing, so they leave the header
// and needsMeta becomes true. Decimal nonces stay. If a directive loses its only source it becomes
// 'none'. Lowercasing a directive's name does no harm, so "Script-Src" needs no meta tag.
TEST(PolicyMeta, LowercasedHeaderKeepsWhatSurvivesLowercasing) {
  struct Case {
    std::string policy, header;
    bool needsMeta;
  };
  for (const Case& c : std::vector<Case>{
           {"default-src 'self'; img-src 'self' data:", "default-src 'self'; img-src 'self' data:", false},
           {"script-src 'self' 'sha256-AbC+/9=' 'nonce-42'; style-src 'self'",
            "script-src 'self' 'nonce-42'; style-src 'self'", true},
           {"Script-Src 'self'", "script-src 'self'", false},
           {"script-src 'sha256-Xy='; object-src 'none'", "script-src 'none'; object-src 'none'", true},
           {"sandbox", "sandbox", false},
           {"", "", false},
       }) {
    const LowercasedHeaderPolicy delivery = policyForLowercasedHeader(c.policy);
    EXPECT_EQ(delivery.header, c.header) << c.policy;
    EXPECT_EQ(delivery.needsMeta, c.needsMeta) << c.policy;
  }
}

// Brotli streams made with `brotli -q 11` of the texts in the comments.
// <html><head><style nonce="%STYLE_NONCE%"></style></head><body>main</body></html>
constexpr std::uint8_t kIndex[] = {161, 120, 2,   0,  225, 56,  176, 99,  177, 97,  187, 91,  195, 131, 151,
                                   34,  79,  110, 93, 226, 227, 244, 165, 134, 138, 192, 67,  22,  122, 176,
                                   23,  106, 96,  60, 135, 207, 15,  201, 107, 141, 37,  26,  98,  161, 178,
                                   240, 111, 137, 9,  167, 3,   247, 149, 208, 212, 5,   176, 44,  142, 46};
// export const a = 1\n
constexpr std::uint8_t kScript[] = {33,  72,  0,   4,   101, 120, 112, 111, 114, 116, 32, 99,
                                    111, 110, 115, 116, 32,  97,  32,  61,  32,  49,  10, 3};
// The first five bytes of kIndex, a stream cut off before its end.
constexpr std::uint8_t kBroken[] = {161, 120, 2, 0, 225};

// The number is the size of the unpacked text: 80 characters for the page, 19 for the script with
// its line break.
const EmbeddedFile kFiles[] = {
    {"index.html", kIndex, 80}, {"assets/main-x.js", kScript, 19}, {"broken.html", kBroken, 80}};
constexpr std::string_view kTableHashes[] = {"'sha256-AAA='"};

TEST(PageServer, ServesPagesWithAFreshPolicy) {
  // Building the table succeeds even with the damaged entry in it.
  const PageTable table({kFiles, kTableHashes});
  SystemNonceSource nonces;
  const PageServer server(table, ContentPolicy::parse(kCompiledPolicy), nonces);

  auto first = server.serve("/");
  // The result may be read through the arrow only after this check.
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->path, "index.html");
  EXPECT_EQ(first->mimeType, "text/html");
  ASSERT_TRUE(first->contentSecurityPolicy.has_value());
  EXPECT_NE(first->body.find("<style nonce=\""), std::string::npos);
  EXPECT_EQ(first->body.find("%STYLE_NONCE%"), std::string::npos);
  EXPECT_NE(first->contentSecurityPolicy->find("script-src 'self' 'sha256-AAA='"), std::string::npos);

  // The nonce in the page is the nonce in its own policy, and a new load gets a new one.
  const auto nonceOf = [](const std::string& body) {
    // Seven is the length of nonce=" with its quote, so the position is the nonce's first digit.
    const std::size_t at = body.find("nonce=\"") + 7;
    return body.substr(at, body.find('"', at) - at);
  };
  const std::string nonce = nonceOf(first->body);
  EXPECT_NE(first->contentSecurityPolicy->find("'nonce-" + nonce + "'"), std::string::npos);
  // The name in full leads to the same page as "/" did, and serving it again must draw a new
  // nonce.
  auto second = server.serve("/index.html");
  ASSERT_TRUE(second.ok());
  EXPECT_NE(nonceOf(second->body), nonce);
}

TEST(PageServer, ServesScriptsAsTheyAre) {
  const PageTable table({kFiles, kTableHashes});
  CountingNonces nonces(1);
  const PageServer server(table, ContentPolicy::parse(kCompiledPolicy), nonces);
  auto script = server.serve("/assets/main-x.js");
  ASSERT_TRUE(script.ok());
  EXPECT_EQ(script->mimeType, "text/javascript");
  EXPECT_EQ(script->body, "export const a = 1\n");
  // Only pages carry a policy; a script's body is unpacked and passed on unchanged.
  EXPECT_FALSE(script->contentSecurityPolicy.has_value());
  // Unknown paths fall back to the main page.
  auto unknown = server.serve("/nothing/here");
  ASSERT_TRUE(unknown.ok());
  // The path in the answer is that of the file served, not the one asked for.
  EXPECT_EQ(unknown->path, "index.html");
}

// A known but damaged file is an error of its own and does not fall back to the main page as an
// unknown path does.
TEST(PageServer, ADamagedEntryFailsTheRequest) {
  const PageTable table({kFiles, kTableHashes});
  CountingNonces nonces(1);
  const PageServer server(table, ContentPolicy::parse(kCompiledPolicy), nonces);
  auto broken = server.serve("/broken.html");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().code, ErrorCode::Format);
}

TEST(PageTable, MimeTypesByExtension) {
  EXPECT_EQ(PageTable::mimeType("index.html"), "text/html");
  EXPECT_EQ(PageTable::mimeType("assets/shared-X.js"), "text/javascript");
  EXPECT_EQ(PageTable::mimeType("a.css"), "text/css");
  EXPECT_EQ(PageTable::mimeType("icons/a.png"), "image/png");
  // Only a dot in the last part of the path starts an extension, so the folder's ".js" does not
  // count.
  EXPECT_EQ(PageTable::mimeType("dir.js/file"), "application/octet-stream");
  EXPECT_EQ(PageTable::mimeType("README"), "application/octet-stream");
}

}  // namespace
}  // namespace pellvane::core
