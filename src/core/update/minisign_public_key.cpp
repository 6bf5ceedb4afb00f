/*
 * Decodes a minisign public key file into its key id and key bytes, answering each malformed input
 * with the same error.
 */
#include "core/update/minisign_public_key.h"

#include <algorithm>

#include "core/update/minisign_text.h"
#include "core/util/base64.h"

namespace pellvane::core::update {

Result<MinisignPublicKey> MinisignPublicKey::parse(std::string_view fileText) {
  const auto lines = minisign_text::lines(fileText);
  if (lines.size() != 2 || lines[0].rfind("untrusted comment: ", 0) != 0) {
    return minisign_text::invalidEncoding();
  }
  const auto raw = base64Decode(lines[1]);
  // The decoded size must be 2 + 8 + 32 = 42 bytes; it is tested before any indexing, and the
  // fixed-length copies below depend on it.
  if (!raw || raw->size() != 2 + kKeyIdSize + kKeySize || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return minisign_text::invalidEncoding();
  }
  MinisignPublicKey key;
  std::copy_n(raw->begin() + 2, kKeyIdSize, key.keyId_.begin());
  std::copy_n(raw->begin() + 2 + kKeyIdSize, kKeySize, key.key_.begin());
  return key;
}

}  // namespace pellvane::core::update
