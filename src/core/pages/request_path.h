#pragma once
// Which embedded file answers a request path. The query and fragment are not
// part of the path. Every path is answered: the main page is the last fallback.

#include <functional>
#include <string>
#include <string_view>

namespace pellvane::core {

inline constexpr std::string_view kMainPage = "index.html";

// 1. remove one trailing "/", then decode percent escapes; 2. "" means
// index.html, otherwise drop the leading "/"; 3. try p, p + ".html",
// p + "/index.html", then index.html. Returns the table key to serve.
[[nodiscard]] std::string resolveRequestPath(std::string_view urlPath,
                                             const std::function<bool(std::string_view)>& exists);

}  // namespace pellvane::core
