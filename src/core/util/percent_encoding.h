#pragma once
// The encoded path of a share window's address, and its inverse.

#include <string>
#include <string_view>

namespace pellvane::core {

// Every byte that is an ASCII letter, digit, "-", ".", "_" or "~" stays; every
// other byte becomes "%" and two upper-case hex digits. "é" -> "%C3%A9".
[[nodiscard]] std::string percentEncode(std::string_view bytes);

// Replaces every "%" followed by two hex digits (either case) by that byte.
// A "%" not followed by two hex digits is kept as it is (WHATWG percent-decode);
// "+" is not turned into a space. The result is bytes: it may be invalid UTF-8.
[[nodiscard]] std::string percentDecode(std::string_view text);

}  // namespace pellvane::core
