#pragma once
// Where a web engine cannot send response headers for the shell's own scheme,
// the completed policy travels in the page itself: a
// <meta http-equiv="Content-Security-Policy"> as the first element of <head>,
// ahead of every style and script it governs.

#include <string>
#include <string_view>

namespace pellvane::core {

[[nodiscard]] std::string withPolicyMeta(std::string_view html, std::string_view policy);

}  // namespace pellvane::core
