#pragma once
// The SHA-256 of a verified installer, handed to the privileged install step
// so that it installs exactly the bytes that were verified.

#include <cstdint>
#include <span>
#include <string>

namespace pellvane::core::update {

// 64 lower-case hexadecimal digits.
[[nodiscard]] std::string sha256Hex(std::span<const std::uint8_t> bytes);

}  // namespace pellvane::core::update
