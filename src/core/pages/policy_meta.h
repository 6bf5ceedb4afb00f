#pragma once
// Where a web engine cannot send response headers for the shell's own scheme,
// the completed policy travels in the page itself: a
// <meta http-equiv="Content-Security-Policy"> as the first element of <head>,
// ahead of every style and script it governs.

#include <string>
#include <string_view>

namespace pellvane::core {

[[nodiscard]] std::string withPolicyMeta(std::string_view html, std::string_view policy);

// Qt from 6.6 sends the headers a scheme handler adds with their values
// lowercased, which garbles the base64 of hash sources. Such an engine gets
// the policy as a header without the sources lowercasing would change, and,
// when that left anything out, the exact policy in the page as well: a page
// obeys both, so it is held to the exact one from its first element on.
struct LowercasedHeaderPolicy {
  std::string header;
  bool needsMeta = false;
};
[[nodiscard]] LowercasedHeaderPolicy policyForLowercasedHeader(std::string_view policy);

}  // namespace pellvane::core
