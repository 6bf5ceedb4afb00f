#pragma once
// Step by step checks of a downloaded update: the minisign signature made
// with the compiled-in key, and the version the signer wrote into the trusted
// comment.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/update/installer.h"
#include "core/update/update_settings.h"
#include "core/util/result.h"

namespace pellvane::core::update {

// `publicKeyBase64`: Base64 of the public key file; `signatureBase64`: Base64
// of the signature file, as the manifest carries it.
[[nodiscard]] Status verifyUpdateSignature(std::span<const std::uint8_t> data, std::string_view signatureBase64,
                                           std::string_view publicKeyBase64, std::string_view manifestVersion);

// Every tab-separated "version:" field of the trusted comment must name the
// manifest's version (as semantic versions when both parse, else as text).
// A comment without such a field passes.
[[nodiscard]] Status checkSignedVersion(std::string_view trustedComment, std::string_view manifestVersion);

// The steps that follow a download: verification, identification of the
// installer for the settings' target and, for a Debian package, its own name
// and version (only after the signature, so nothing unsigned is unpacked).
[[nodiscard]] Result<Installer> verifyAndIdentify(std::vector<std::uint8_t> bytes, std::string_view signatureBase64,
                                                  const UpdateSettings& settings, std::string_view manifestVersion);

}  // namespace pellvane::core::update
