/*
 * Checks how one Chromium feature is added to the disable list in a user's own browser switches.
 * Each row gives the text as set and as expected after the merge, and the single test body runs
 * the merge once and then on its own output. The user's switches keep their order and quoting
 * throughout.
 */
#include "core/launch/web_engine_flags.h"

#include <gtest/gtest.h>

#include <string>

namespace pellvane::core {
namespace {

struct Case {
  const char* label;
  std::string given;
  // What one merge must give, and also what a second merge must leave alone.
  std::string expected;
};

class WebEngineFlagsTable : public ::testing::TestWithParam<Case> {};

TEST_P(WebEngineFlagsTable, AddsTheFeatureToWhatTheUserSet) {
  const Case& c = GetParam();
  // The label goes into the failure message because these tests have no names of their own beyond
  // a row number.
  EXPECT_EQ(webEngineFlags(c.given), c.expected) << c.label;
  // Merging twice (a restarted program inherits the variable) changes nothing.
  EXPECT_EQ(webEngineFlags(webEngineFlags(c.given)), c.expected) << c.label;
}

// With a list present the feature joins it after a comma: "Foo,Bar" becomes
// "Foo,Bar,WebRtcHideLocalIpsWithMdns". Without one, a new switch goes at the end, and a trailing
// space is reused, not doubled. After a quoted switch the addition follows the closing quote,
// where it still belongs to the same argument. Names are compared whole, up to a "<", so
// "...MdnsX" does not count as listed.
INSTANTIATE_TEST_SUITE_P(
    Merge, WebEngineFlagsTable,
    ::testing::Values(
        Case{"unset", "", "--disable-features=WebRtcHideLocalIpsWithMdns"},
        Case{"other switches", "--disable-gpu --allow-loopback-in-peer-connection",
             "--disable-gpu --allow-loopback-in-peer-connection --disable-features=WebRtcHideLocalIpsWithMdns"},
        Case{"trailing space", "--disable-gpu ", "--disable-gpu --disable-features=WebRtcHideLocalIpsWithMdns"},
        Case{"the user's list is extended, not replaced", "--disable-features=Foo,Bar --disable-gpu",
             "--disable-features=Foo,Bar,WebRtcHideLocalIpsWithMdns --disable-gpu"},
        Case{"only the last list counts", "--disable-features=A -disable-features=B",
             "--disable-features=A -disable-features=B,WebRtcHideLocalIpsWithMdns"},
        Case{"an empty list", "--disable-features=", "--disable-features=WebRtcHideLocalIpsWithMdns"},
        Case{"a quoted list", "\"--disable-features=A\" --x",
             "\"--disable-features=A\",WebRtcHideLocalIpsWithMdns --x"},
        Case{"a quoted space is no split", "--user-agent=\"a --disable-features=Z b\"",
             "--user-agent=\"a --disable-features=Z b\" --disable-features=WebRtcHideLocalIpsWithMdns"},
        Case{"listed already", "--disable-features=WebRtcHideLocalIpsWithMdns",
             "--disable-features=WebRtcHideLocalIpsWithMdns"},
        Case{"listed with a field trial", "--disable-features=X,WebRtcHideLocalIpsWithMdns<Trial",
             "--disable-features=X,WebRtcHideLocalIpsWithMdns<Trial"},
        Case{"a longer name is another feature", "--disable-features=WebRtcHideLocalIpsWithMdnsX",
             "--disable-features=WebRtcHideLocalIpsWithMdnsX,WebRtcHideLocalIpsWithMdns"},
        Case{"enabled on purpose by the user", "--enable-features=WebRtcHideLocalIpsWithMdns",
             "--enable-features=WebRtcHideLocalIpsWithMdns"},
        Case{"a look-alike switch", "--disable-features-x=Y",
             "--disable-features-x=Y --disable-features=WebRtcHideLocalIpsWithMdns"}));

}  // namespace
}  // namespace pellvane::core
