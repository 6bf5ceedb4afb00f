#pragma once
// A minisign public key file: "untrusted comment: …" then one Base64 line of
// the algorithm "Ed", the 8-byte key id and the 32-byte Ed25519 key.

#include <array>
#include <cstdint>
#include <string_view>

#include "core/util/result.h"

namespace pellvane::core::update {

class MinisignPublicKey {
 public:
  static constexpr std::size_t kKeyIdSize = 8;
  static constexpr std::size_t kKeySize = 32;

  // Fails with "Invalid encoding in minisign data".
  [[nodiscard]] static Result<MinisignPublicKey> parse(std::string_view fileText);

  [[nodiscard]] const std::array<std::uint8_t, kKeyIdSize>& keyId() const noexcept { return keyId_; }
  [[nodiscard]] const std::array<std::uint8_t, kKeySize>& key() const noexcept { return key_; }

 private:
  std::array<std::uint8_t, kKeyIdSize> keyId_{};
  std::array<std::uint8_t, kKeySize> key_{};
};

}  // namespace pellvane::core::update
