#pragma once
// Strict standard Base64 (RFC 4648, with padding, no white space) for the
// updater's key and signature texts.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace pellvane::core::update {

// nullopt when the text is not exactly one Base64 string.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text);

}  // namespace pellvane::core::update
