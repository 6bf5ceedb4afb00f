/*
 * Decodes the four lines of a minisign signature file and checks their form only; whether the
 * signatures fit a key is decided by verifyMinisign.
 */
#include "core/update/minisign_signature.h"

#include <algorithm>

#include "core/update/minisign_text.h"
#include "core/util/base64.h"

namespace pellvane::core::update {

Result<MinisignSignature> MinisignSignature::parse(std::string_view fileText) {
  constexpr std::string_view kUntrusted = "untrusted comment: ";
  constexpr std::string_view kTrusted = "trusted comment: ";
  const auto lines = minisign_text::lines(fileText);
  if (lines.size() != 4 || lines[0].rfind(kUntrusted, 0) != 0 || lines[2].rfind(kTrusted, 0) != 0) {
    return minisign_text::invalidEncoding();
  }
  const auto raw = base64Decode(lines[1]);
  // 2 + 8 + 64 = 74 bytes. Only the 'E' is tested here, because the second letter selects the
  // algorithm below.
  if (!raw || raw->size() != 2 + kKeyIdSize + kSignatureSize || (*raw)[0] != 'E') {
    return minisign_text::invalidEncoding();
  }
  MinisignSignature sig;
  if ((*raw)[1] == 'd') {
    sig.algorithm_ = Algorithm::Legacy;
  } else if ((*raw)[1] == 'D') {
    sig.algorithm_ = Algorithm::Prehashed;
  } else {
    return minisign_text::invalidEncoding();
  }
  std::copy_n(raw->begin() + 2, kKeyIdSize, sig.keyId_.begin());
  std::copy_n(raw->begin() + 2 + kKeyIdSize, kSignatureSize, sig.signature_.begin());

  const auto global = base64Decode(lines[3]);
  if (!global || global->size() != kSignatureSize) return minisign_text::invalidEncoding();
  std::copy_n(global->begin(), kSignatureSize, sig.globalSignature_.begin());
  // Taken without trimming, since the global signature covers these bytes and any difference makes
  // verification fail. The copy also frees the result from the lifetime of `fileText`.
  sig.trustedComment_ = std::string(lines[2].substr(kTrusted.size()));
  return sig;
}

}  // namespace pellvane::core::update
