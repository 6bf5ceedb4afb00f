/*
 * Verifies a parsed signature against a parsed public key through libsodium. Both the signature
 * over the data and the global one must pass, so the trusted comment is confirmed only when Ok is
 * returned.
 */
#include "core/update/minisign_verifier.h"

#include <sodium.h>

#include <vector>

namespace pellvane::core::update {

Status verifyMinisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                      std::span<const std::uint8_t> data) {
  // sodium_init returns 1 when the library is already initialised, so repeated calls are fine and
  // only a negative result is a failure.
  if (sodium_init() < 0) return makeError(ErrorCode::Internal, "the cryptography library could not start");
  // The key id is just a label: a match proves nothing by itself, and the checks below still
  // decide.
  if (signature.keyId() != key.keyId()) return makeError(ErrorCode::Verification, kDifferentKey);

  int verdict = -1;
  if (signature.algorithm() == MinisignSignature::Algorithm::Prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    static_assert(crypto_generichash_BYTES_MAX == 64);
    if (crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0) != 0) {
      return makeError(ErrorCode::Internal, "the signed data could not be hashed");
    }
    verdict = crypto_sign_verify_detached(signature.signature().data(), hash.data(), hash.size(), key.key().data());
  } else {
    verdict = crypto_sign_verify_detached(signature.signature().data(), data.data(), data.size(), key.key().data());
  }
  if (verdict != 0) return makeError(ErrorCode::Verification, kVerificationFailed);

  // The signed message is the 64 raw signature bytes followed directly by the comment text,
  // without its prefix.
  std::vector<std::uint8_t> global(signature.signature().begin(), signature.signature().end());
  global.insert(global.end(), signature.trustedComment().begin(), signature.trustedComment().end());
  if (crypto_sign_verify_detached(signature.globalSignature().data(), global.data(), global.size(), key.key().data()) !=
      0) {
    return makeError(ErrorCode::Verification, kVerificationFailed);
  }
  return Ok{};
}

}  // namespace pellvane::core::update
