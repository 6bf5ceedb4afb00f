// Minisign public keys and signatures as a download or a build may bring
// them. The input holds a key file, a signature file and the signed data,
// separated by a line of "--8<--". Nothing may crash; a signature that
// verifies must come from the key it names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "core/update/minisign_public_key.h"
#include "core/update/minisign_signature.h"
#include "core/update/minisign_verifier.h"
#include "core/update/update_signature.h"
#include "core/util/base64.h"

namespace {

using namespace pellvane::core::update;

void require(bool condition) {
  if (!condition) std::abort();
}

constexpr std::string_view kCut = "\n--8<--\n";

std::string_view takePart(std::string_view& rest) {
  const std::size_t at = rest.find(kCut);
  const std::string_view part = rest.substr(0, at);
  rest = at == std::string_view::npos ? std::string_view{} : rest.substr(at + kCut.size());
  return part;
}

std::string base64Of(std::string_view text) {
  return pellvane::core::base64Encode(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view keyText = takePart(rest);
  const std::string_view signatureText = takePart(rest);
  const std::string_view signedData = rest;
  const std::span<const std::uint8_t> signedBytes(reinterpret_cast<const std::uint8_t*>(signedData.data()),
                                                  signedData.size());

  const auto key = MinisignPublicKey::parse(keyText);
  const auto signature = MinisignSignature::parse(signatureText);
  if (!key) require(key.error().message == "Invalid encoding in minisign data");
  if (!signature) require(signature.error().message == "Invalid encoding in minisign data");
  if (signature) {
    // The trusted comment is one line of the file.
    require(signature->trustedComment().find('\n') == std::string::npos);
    (void)checkSignedVersion(signature->trustedComment(), "1.2.3");
  }
  if (key && signature) {
    const auto verified = verifyMinisign(*key, *signature, signedBytes);
    if (verified) require(key->keyId() == signature->keyId());
  }
  // The path an update takes: both files as the manifest and the build carry them.
  const auto status = verifyUpdateSignature(signedBytes, base64Of(signatureText), base64Of(keyText), "1.2.3");
  if (status) require(key.ok() && signature.ok());
  return 0;
}
