#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks): file
// contents for the pages, key and signature texts for the updater.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellvane::core {

// Characters of the Base64 text of `size` bytes: 4 for every 3, rounded up.
[[nodiscard]] constexpr std::size_t base64EncodedLength(std::size_t size) noexcept {
  return (size / 3 + (size % 3 != 0 ? 1 : 0)) * 4;
}

// Encodes into a string of exactly base64EncodedLength(size) characters.
// May throw std::bad_alloc.
[[nodiscard]] std::string base64Encode(const unsigned char* data, std::size_t size);

// Strict: nullopt unless `text` is exactly one padded Base64 string (no white
// space, nothing after it).
[[nodiscard]] std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

}  // namespace pellvane::core
