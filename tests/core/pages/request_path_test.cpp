#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/pages/request_path.h"

namespace pellvane::core {
namespace {

struct Case {
  const char* request;
  const char* served;
};

class RequestPath : public testing::TestWithParam<Case> {};

TEST_P(RequestPath, Resolves) {
  const std::set<std::string, std::less<>> table{"index.html",      "share.html", "assets/main-x.js",
                                                 "docs/index.html", "a b.html",   "caf\xC3\xA9.html"};
  const auto exists = [&table](std::string_view p) { return table.contains(p); };
  EXPECT_EQ(resolveRequestPath(GetParam().request, exists), GetParam().served) << "request " << GetParam().request;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestPath,
    testing::Values(Case{"/", "index.html"},  // the root serves the main page
                    Case{"", "index.html"}, Case{"/index.html", "index.html"},
                    Case{"/share.html", "share.html"},  // the query is not part of the path
                    Case{"/share", "share.html"},       // the ".html" fallback
                    Case{"/share/", "share.html"},      // one trailing "/" goes first
                    Case{"/share.html/", "share.html"}, Case{"/docs", "docs/index.html"},  // the "/index.html" fallback
                    Case{"/docs/", "docs/index.html"}, Case{"/nothing/here", "index.html"},  // unknown: the main page
                    Case{"/assets/main-x.js", "assets/main-x.js"},
                    Case{"/assets/main-x.JS", "index.html"},  // exact names only
                    Case{"/a%20b", "a b.html"},               // decoded, then the fallbacks
                    Case{"/share%2Ehtml", "share.html"}, Case{"/caf%C3%A9", "caf\xC3\xA9.html"},
                    Case{"/%2F", "index.html"}, Case{"//", "index.html"},  // only one trailing "/" is removed
                    Case{"/share//", "index.html"},
                    Case{"/share%2F", "index.html"},       // decoding comes after the trailing "/" rule
                    Case{"/../share.html", "index.html"},  // no climbing out: just a name the table lacks
                    Case{"/assets/../share.html", "index.html"}, Case{"/%", "index.html"},  // a lone "%" stays as it is
                    Case{"/%zz", "index.html"}, Case{"/%00", "index.html"}));

}  // namespace
}  // namespace pellvane::core
