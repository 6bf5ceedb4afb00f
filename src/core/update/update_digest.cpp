/*
 * Hashes a byte span with libsodium and spells the digest as lower-case hexadecimal.
 */
#include "core/update/update_digest.h"

#include <sodium.h>

#include <array>

namespace pellvane::core::update {

std::string sha256Hex(std::span<const std::uint8_t> bytes) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (const unsigned char b : digest) {
    // The high half comes first: 0xA3 gives 'a', then '3'.
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

}  // namespace pellvane::core::update
