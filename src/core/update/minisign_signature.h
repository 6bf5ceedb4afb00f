#pragma once
// A minisign signature file: "untrusted comment: …", a Base64 line of the
// algorithm ("Ed" legacy over the data, "ED" over its BLAKE2b-512 hash), the
// key id and the 64-byte signature, "trusted comment: …", and a Base64 line
// of the global signature over signature || trusted comment.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/util/result.h"

namespace pellvane::core::update {

class MinisignSignature {
 public:
  enum class Algorithm { Legacy, Prehashed };
  static constexpr std::size_t kKeyIdSize = 8;
  static constexpr std::size_t kSignatureSize = 64;

  // Fails with "Invalid encoding in minisign data".
  [[nodiscard]] static Result<MinisignSignature> parse(std::string_view fileText);

  [[nodiscard]] Algorithm algorithm() const noexcept { return algorithm_; }
  [[nodiscard]] const std::array<std::uint8_t, kKeyIdSize>& keyId() const noexcept { return keyId_; }
  [[nodiscard]] const std::array<std::uint8_t, kSignatureSize>& signature() const noexcept { return signature_; }
  // The text after "trusted comment: ", as signed.
  [[nodiscard]] const std::string& trustedComment() const noexcept { return trustedComment_; }
  [[nodiscard]] const std::array<std::uint8_t, kSignatureSize>& globalSignature() const noexcept {
    return globalSignature_;
  }

 private:
  Algorithm algorithm_ = Algorithm::Prehashed;
  std::array<std::uint8_t, kKeyIdSize> keyId_{};
  std::array<std::uint8_t, kSignatureSize> signature_{};
  std::string trustedComment_;
  std::array<std::uint8_t, kSignatureSize> globalSignature_{};
};

}  // namespace pellvane::core::update
