/*
 * Takes downloaded bytes through signature verification, the signed version check and installer
 * identification, in that order, stopping at the first failure. The key and signature arrive as
 * Base64 of whole minisign files, so both are decoded and then parsed before the data is verified.
 * The version in the trusted comment is compared with the manifest's, and Debian packages get a
 * further check against that version. Ownership of the bytes moves into the Installer once
 * verification has passed.
 */
#include "core/update/update_signature.h"

#include <string>

#include "core/update/debian_package.h"
#include "core/update/installer_identification.h"
#include "core/update/minisign_verifier.h"
#include "core/update/semantic_version.h"
#include "core/util/base64.h"

namespace pellvane::core::update {
namespace {

// The signature text goes into a message the user reads: keep it short and
// free of control characters.
std::string displayed(std::string_view text) {
  // The limit counts bytes, not characters.
  constexpr std::size_t kMax = 64;
  std::string out;
  std::size_t cut = text.size();
  if (cut > kMax) {
    // If byte 64 is a UTF-8 continuation byte, the cut moves back to the start of that character,
    // so a three-byte character at bytes 62 to 64 is dropped whole.
    cut = kMax;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // UTF-8 boundary
  }
  for (char c : text.substr(0, cut)) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      // U+FFFD in UTF-8 stands in for each control character.
      out += "\xEF\xBF\xBD";
    } else {
      out += c;
    }
  }
  // An ellipsis marks a shortened text.
  if (cut < text.size()) out += "\xE2\x80\xA6";
  return out;
}

bool sameVersion(std::string_view signedVersion, std::string_view manifestVersion) {
  auto a = SemanticVersion::parse(signedVersion);
  auto b = SemanticVersion::parse(manifestVersion);
  // Text comparison is the fallback when either side does not parse.
  if (a.ok() && b.ok()) return *a == *b;
  return signedVersion == manifestVersion;
}

}  // namespace

Status checkSignedVersion(std::string_view trustedComment, std::string_view manifestVersion) {
  constexpr std::string_view kField = "version:";
  std::size_t start = 0;
  // In "timestamp:1\tversion:1.2.0" the tab is at 11, so the second field starts at 12. A trailing
  // tab sets start to the size, which yields one last empty field and is why the test uses <=.
  while (start <= trustedComment.size()) {
    const std::size_t tab = trustedComment.find('\t', start);
    const std::string_view field =
        trustedComment.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
    if (field.rfind(kField, 0) == 0) {
      const std::string_view signedVersion = field.substr(kField.size());
      if (!sameVersion(signedVersion, manifestVersion)) {
        return makeError(ErrorCode::Verification,
                         "The update was signed for version " + std::string(signedVersion) +
                             " but the update endpoint announced version " + std::string(manifestVersion) +
                             ". The endpoint response may have been tampered with to force installing a "
                             "different release.");
      }
    }
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return Ok{};
}

Status verifyUpdateSignature(std::span<const std::uint8_t> data, std::string_view signatureBase64,
                             std::string_view publicKeyBase64, std::string_view manifestVersion) {
  const auto keyFile = base64Decode(publicKeyBase64);
  // A bad key is an Internal error because it comes from the settings; a bad signature text is a
  // Format error.
  if (!keyFile) return makeError(ErrorCode::Internal, "the updater's public key is not valid Base64");
  auto key =
      MinisignPublicKey::parse(std::string_view(reinterpret_cast<const char*>(keyFile->data()), keyFile->size()));
  if (!key) return std::move(key).error();

  const auto signatureFile = base64Decode(signatureBase64);
  if (!signatureFile) {
    return makeError(ErrorCode::Format,
                     "The signature \"" + displayed(signatureBase64) +
                         "\" is not valid Base64 \xE2\x80\x94 please provide the unchanged contents of the "
                         "signature file, encoded as Base64");
  }
  auto signature = MinisignSignature::parse(
      std::string_view(reinterpret_cast<const char*>(signatureFile->data()), signatureFile->size()));
  if (!signature) return std::move(signature).error();

  // The comment's version is consulted only after the signature has been verified.
  if (auto ok = verifyMinisign(*key, *signature, data); !ok) return ok;
  return checkSignedVersion(signature->trustedComment(), manifestVersion);
}

Result<Installer> verifyAndIdentify(std::vector<std::uint8_t> bytes, std::string_view signatureBase64,
                                    const UpdateSettings& settings, std::string_view manifestVersion) {
  if (auto ok = verifyUpdateSignature(bytes, signatureBase64, settings.publicKeyBase64, manifestVersion); !ok) {
    return std::move(ok).error();
  }
  // Verification only borrowed the bytes; from here they are moved away and must be reached
  // through the installer.
  auto installer = identifyInstaller(std::move(bytes), installerFamilyFor(settings.target), settings.packageKind);
  if (installer && installer->kind == InstallerKind::DebianPackage) {
    if (auto ok = checkDebianPackage(installer->bytes, manifestVersion); !ok) return std::move(ok).error();
  }
  // A failed identification skips the Debian check and is returned as it is.
  return installer;
}

}  // namespace pellvane::core::update
