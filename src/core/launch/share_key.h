#pragma once
// The share key and the share window's label. The key is the 64-bit
// SipHash-1-3 (k0 = k1 = 0) of the path's UTF-8 bytes followed by one 0xFF byte,
// written in lower-case hexadecimal without leading zeros. It depends on the
// exact path text only.

#include <cstdint>
#include <string>
#include <string_view>

namespace pellvane::core {

// SipHash-1-3 (one compression round, three finalisation rounds), 64-bit output.
[[nodiscard]] std::uint64_t sipHash13(std::uint64_t k0, std::uint64_t k1, std::string_view data) noexcept;

// SipHash-1-3 with a zero key of `path` + "\xFF", as a number.
[[nodiscard]] std::uint64_t shareKeyValue(std::string_view path) noexcept;

// The same, as lower-case hex without leading zeros ("22f30fb5000c816").
[[nodiscard]] std::string shareKey(std::string_view path);

// "share-" + shareKey(path): the label of the path's share window.
[[nodiscard]] std::string shareWindowLabel(std::string_view path);

}  // namespace pellvane::core
