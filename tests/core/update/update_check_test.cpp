/*
 * Exercises the path from an HTTP status and body to an offered update. evaluateCheckResponse
 * takes both along with the settings and gives an error, a success holding nothing, or a success
 * holding a PendingUpdate, and the tests tell these three outcomes apart. windowsSettings and
 * topLevel build the usual inputs, of which a test changes just the part it is about. No request
 * is sent, as status and body are passed in as plain values. Endpoint rules and platform keys are
 * also tested directly, without a response.
 */
#include "core/update/update_check.h"

#include <gtest/gtest.h>

#include <string>

#include "core/build_info.h"
#include "core/update/platform_key.h"
#include "core/update/update_manifest.h"

namespace pellvane::core::update {
namespace {

// The defaults describe an installed 0.1.2 from an msi package. Tests override the version to
// shift the comparison, or the kind to change which platform keys are looked up. The target is a
// fixed text and not currentTarget(), so the results do not depend on the machine that runs the
// tests.
UpdateSettings windowsSettings(std::string current = "0.1.2", std::string kind = "msi") {
  UpdateSettings s;
  s.endpoint = "https://updates.example.test/updates/latest.json";
  s.currentVersion = std::move(current);
  s.target = "windows-x86_64";
  s.packageKind = std::move(kind);
  s.productName = "Pellvane";
  return s;
}

// Builds a manifest without `platforms`, so the url and signature at the top level are the ones
// used. The version is pasted in unescaped and must not hold quotes or backslashes.
std::string topLevel(const std::string& version) {
  return R"({"version":")" + version +
         R"(","notes":"Fixes","pub_date":"2024-05-01T10:00:00Z","url":"https://dl.example.test/a.zip","signature":"c2ln"})";
}

TEST(UpdateCheck, StatusAndVersionTable) {
  struct Case {
    int status;
    std::string body;
    std::string current;
    // True when the check must give an error. False covers both "up to date" and "update offered",
    // which `offered` then separates.
    bool fails;
    const char* offered;  // nullptr: nothing offered
  };
  const Case cases[] = {
      {204, "", "0.1.2", false, nullptr},
      {204, "not json at all", "0.1.2", false, nullptr},  // the body of a 204 is never read
      {500, topLevel("0.1.3"), "0.1.2", true, nullptr},
      {404, topLevel("0.1.3"), "0.1.2", true, nullptr},
      {199, topLevel("0.1.3"), "0.1.2", true, nullptr},
      {300, topLevel("0.1.3"), "0.1.2", true, nullptr},
      {200, topLevel("0.1.2"), "0.1.2", false, nullptr},  // equal
      {200, topLevel("0.1.1"), "0.1.2", false, nullptr},  // lower: no downgrade
      {200, topLevel("0.1.3"), "0.1.2", false, "0.1.3"},
      {201, topLevel("0.1.3"), "0.1.2", false, "0.1.3"},
      {200, topLevel("0.1.3-beta.1"), "0.1.2", false, "0.1.3-beta.1"},
      {200, topLevel("0.1.3-beta.1"), "0.1.3", false, nullptr},
      {200, topLevel("0.1.2+rebuild.1"), "0.1.2", false, "0.1.2+rebuild.1"},  // build part breaks the tie
      {200, "", "0.1.2", true, nullptr},
      {200, "[]", "0.1.2", true, nullptr},
      {200, "{\"version\":", "0.1.2", true, nullptr},
  };
  for (const auto& c : cases) {
    const auto result = evaluateCheckResponse(c.status, c.body, windowsSettings(c.current));
    const std::string where = std::to_string(c.status) + " " + c.body + " at " + c.current;
    // An ASSERT, because the lines below read the value of the result and may do so only when it
    // is ok.
    ASSERT_EQ(!result.ok(), c.fails) << where;
    if (c.fails) continue;
    // The outer result says whether the check worked, the inner optional whether there is
    // something to install: 0.1.1 offered to 0.1.2 is ok but empty.
    ASSERT_EQ(result->has_value(), c.offered != nullptr) << where;
    if (c.offered) {
      EXPECT_EQ((*result)->version, c.offered);
      EXPECT_EQ((*result)->currentVersion, c.current);
    }
  }
}

TEST(UpdateCheck, PendingUpdateCarriesManifest) {
  const auto result = evaluateCheckResponse(200, topLevel("0.1.3"), windowsSettings());
  ASSERT_TRUE(result.ok()) << result.error().message;
  ASSERT_TRUE(result->has_value());
  // The first star unwraps the result, the second the optional; both were asserted just above.
  const PendingUpdate& u = **result;
  EXPECT_EQ(u.version, "0.1.3");
  EXPECT_EQ(u.date, "2024-05-01T10:00:00Z");
  EXPECT_EQ(u.notes, "Fixes");
  EXPECT_EQ(u.downloadUrl, "https://dl.example.test/a.zip");
  EXPECT_EQ(u.signature, "c2ln");
  EXPECT_EQ(u.rawJson.at("pub_date"), "2024-05-01T10:00:00Z");
  // The raw JSON keeps the whole body: version, notes, pub_date, url and signature make five
  // members.
  EXPECT_EQ(u.rawJson.size(), 5u);
}

TEST(UpdateCheck, PlatformChoice) {
  // Each fragment has a url of its own, so the address alone tells which entry was chosen.
  const std::string msi = R"("windows-x86_64-msi":{"url":"https://x.test/msi","signature":"m"})";
  const std::string plain = R"("windows-x86_64":{"url":"https://x.test/plain","signature":"p"})";
  const std::string onLinuxEntry = R"("linux-x86_64":{"url":"https://x.test/deb","signature":"d"})";
  const std::string nsis = R"("windows-x86_64-nsis":{"url":"https://x.test/nsis","signature":"n"})";
  auto body = [](const std::string& entries) {
    // A top-level url is ignored as soon as `platforms` is there.
    return R"({"version":"0.1.3","url":"https://x.test/top","signature":"t","platforms":{)" + entries + "}}";
  };
  struct Case {
    std::string entries;
    std::string kind;
    const char* expectedUrl;  // nullptr: the check fails
  };
  // For kind "msi" the key `windows-x86_64-msi` wins over `windows-x86_64`, whatever their order
  // in the body. With an empty kind only the plain key counts, so an msi entry alone fails. An
  // nsis entry or one for Linux never stands in for a missing msi one.
  const Case cases[] = {
      {msi + "," + plain, "msi", "https://x.test/msi"},
      {plain + "," + msi, "msi", "https://x.test/msi"},
      {plain, "msi", "https://x.test/plain"},
      {msi + "," + plain, "", "https://x.test/plain"},
      {msi, "", nullptr},
      {nsis + "," + onLinuxEntry, "msi", nullptr},
      {"", "msi", nullptr},
  };
  for (const auto& c : cases) {
    const auto result = evaluateCheckResponse(200, body(c.entries), windowsSettings("0.1.2", c.kind));
    if (!c.expectedUrl) {
      ASSERT_FALSE(result.ok()) << c.entries;
      // The message names the keys that were tried: one for an empty kind, two otherwise.
      EXPECT_EQ(result.error().message, c.kind.empty()
                                            ? "the updater response has no download for the platform `windows-x86_64`"
                                            : "the updater response has no download for the platform "
                                              "`windows-x86_64-msi` or `windows-x86_64`");
      continue;
    }
    ASSERT_TRUE(result.ok()) << c.entries << ": " << result.error().message;
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->downloadUrl, c.expectedUrl) << c.entries;
  }

  // Only target and kind change here. The body has no `linux-x86_64-deb` entry, so the lookup
  // falls back to `linux-x86_64` and passes over the msi entry.
  UpdateSettings onLinux = windowsSettings("0.1.2", "deb");
  onLinux.target = "linux-x86_64";
  const auto deb = evaluateCheckResponse(200, body(msi + "," + onLinuxEntry), onLinux);
  ASSERT_TRUE(deb.ok()) << deb.error().message;
  EXPECT_EQ((*deb)->downloadUrl, "https://x.test/deb");
}

TEST(UpdateCheck, ManifestFailureTexts) {
  struct Case {
    std::string body;
    std::string message;
  };
  // Whole messages are compared, so a change of wording has to be made here too. Many rows use "u"
  // as the url, which is no https address, yet the expected error is about another field; those
  // rows therefore also fix the order of the checks. A null `url` counts as not set, and the 100
  // nested arrays are well-formed JSON refused for depth alone.
  const Case cases[] = {
      {R"({"version":"0.1.3","signature":"s"})", "the `url` field was not set on the updater response"},
      {R"({"version":"0.1.3","url":"https://x.test/a"})", "the `signature` field was not set on the updater response"},
      {R"({"version":"0.1.3","url":null,"signature":"s"})", "the `url` field was not set on the updater response"},
      {R"({"url":"https://x.test/a","signature":"s"})", "the `version` field was not set on the updater response"},
      {R"({"version":"0.1.3","pub_date":"2024-13-01T00:00:00Z","url":"u","signature":"s"})",
       "invalid value for `pub_date`: the month must be 01 to 12"},
      {R"({"version":"0.1.3","pub_date":"yesterday","url":"u","signature":"s"})",
       "invalid value for `pub_date`: expected a four-digit year at the start"},
      {R"({"version":"0.1.3","pub_date":17,"url":"u","signature":"s"})",
       "invalid value for `pub_date`: expected a string"},
      {R"({"version":"v0.1.3","url":"u","signature":"s"})",
       "invalid value for `version`: invalid semantic version \"v0.1.3\": the major number is not a number"},
      {R"({"version":3,"url":"u","signature":"s"})", "invalid value for `version`: expected a string"},
      {R"({"version":"0.1.3","platforms":[]})", "invalid value for `platforms`: expected an object"},
      {R"({"version":"0.1.3","platforms":{"windows-x86_64":{"signature":"s"}}})",
       "the `platforms.windows-x86_64.url` field was not set on the updater response"},
      {R"({"version":"0.1.3","platforms":{"windows-x86_64":{"url":"u"}}})",
       "the `platforms.windows-x86_64.signature` field was not set on the updater response"},
      {R"({"version":"0.1.3","platforms":{"windows-x86_64":"u"}})",
       "invalid value for `platforms.windows-x86_64`: expected an object"},
      {"[1,2]", "the updater response is not a JSON object"},
      {std::string(100, '[') + std::string(100, ']'), "the updater response is nested too deeply"},
  };
  for (const auto& c : cases) {
    const auto result = evaluateCheckResponse(200, c.body, windowsSettings());
    ASSERT_FALSE(result.ok()) << c.body;
    EXPECT_EQ(result.error().message, c.message) << c.body;
  }
  const auto garbled = evaluateCheckResponse(200, "{\"version\":\"0.1.3\",", windowsSettings());
  ASSERT_FALSE(garbled.ok());
  // rfind with position 0 is a prefix test; the parser detail after the colon is left open.
  EXPECT_EQ(garbled.error().message.rfind("the updater response is not valid JSON: ", 0), 0u);
}

TEST(UpdateCheck, TruncatedBodiesNeverCrash) {
  const std::string full =
      R"({"version":"0.1.3","pub_date":"2024-05-01T10:00:00+02:00","platforms":{"windows-x86_64":{"url":"https://x.test/a","signature":"s"}}})";
  // The loop stops one short of the full length. Every proper prefix, the empty one included,
  // lacks at least the closing brace and must be refused. The full text is accepted afterwards,
  // which shows that the refusals come from the cut and not from the manifest.
  for (std::size_t n = 0; n < full.size(); ++n) {
    EXPECT_FALSE(evaluateCheckResponse(200, full.substr(0, n), windowsSettings()).ok()) << n;
  }
  EXPECT_TRUE(evaluateCheckResponse(200, full, windowsSettings()).ok());
  // Deep nesting well past any sane manifest is refused without recursion trouble.
  EXPECT_FALSE(evaluateCheckResponse(200, std::string(200000, '['), windowsSettings()).ok());
}

TEST(UpdateCheck, Endpoints) {
  const std::string refusal = "The configured updater endpoint must use a secure protocol like `https`.";
  // The scheme is matched without regard to case, and a numeric host with a port is accepted.
  for (const char* good : {"https://updates.pellvane.app/updates/latest.json", "HTTPS://127.0.0.1:8443/x"}) {
    EXPECT_TRUE(checkEndpoint(good).ok()) << good;
  }
  // Besides other schemes this covers https without a host, a blank inside the host and a blank
  // before the scheme. They all give the same message.
  for (const char* bad : {"http://updates.pellvane.app/updates/latest.json", "https://", "https:///x", "ftp://x",
                          "updates.pellvane.app", "", "https://a b/", " https://x/"}) {
    const auto status = checkEndpoint(bad);
    ASSERT_FALSE(status.ok()) << bad;
    EXPECT_EQ(status.error().message, refusal);
  }
  // A plain-HTTP download address is refused by the check as well.
  const auto http =
      evaluateCheckResponse(200, R"({"version":"0.1.3","url":"http://x.test/a","signature":"s"})", windowsSettings());
  ASSERT_FALSE(http.ok());
  EXPECT_EQ(http.error().message, "the update download address must use a secure protocol like `https`");
}

TEST(UpdateCheck, PlatformKeys) {
  // Candidates run from the most specific key to the plain target, and lookup follows that order.
  // An empty kind adds no entry, rather than a key ending in a dash.
  EXPECT_EQ(windowsPlatformKeyCandidates("msi"), (std::vector<std::string>{"windows-x86_64-msi", "windows-x86_64"}));
  EXPECT_EQ(windowsPlatformKeyCandidates(""), (std::vector<std::string>{"windows-x86_64"}));
  EXPECT_EQ(platformKeyCandidates("linux-x86_64", "deb"),
            (std::vector<std::string>{"linux-x86_64-deb", "linux-x86_64"}));
#if defined(__linux__) && defined(__x86_64__)
  // Guarded because the expected text holds only for a 64-bit x86 Linux build.
  EXPECT_EQ(currentTarget(), "linux-x86_64");
#endif
  // Compared with the build constants and not with literals, so a new version number needs no
  // change here. The last check makes sure the built-in endpoint passes the same rule as any
  // other.
  const auto built = UpdateSettings::fromBuildInfo();
  EXPECT_EQ(built.currentVersion, build_info::kVersion);
  EXPECT_EQ(built.endpoint, build_info::kUpdateEndpoint);
  EXPECT_EQ(built.packageKind, build_info::kPackageKind);
  EXPECT_EQ(built.installerMode, InstallerMode::Passive);
  EXPECT_TRUE(checkEndpoint(built.endpoint).ok());
}

}  // namespace
}  // namespace pellvane::core::update
