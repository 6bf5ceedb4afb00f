/*
 * Builds the argv lists that install a downloaded package and start the program again, and turns
 * the exit status of an install step into a Status. debInstallCommand puts pkexec and the helper's
 * path in front of what debInstallArguments has validated, so both give the same refusals. Nothing
 * here starts a process or touches the file system: the paths are checked as text only.
 */
#include "core/update/linux_installer_command.h"

#include <algorithm>

namespace pellvane::core::update {

namespace {

bool absolute(const std::string& path) {
  // An argv entry ends at its first NUL, so a path with one inside would reach the helper shorter
  // than the text checked here.
  return !path.empty() && path.front() == '/' && path.find('\0') == std::string::npos;
}

}  // namespace

Result<std::vector<std::string>> debInstallArguments(const std::string& debPath, const std::string& sha256,
                                                     const std::string& signaturePath) {
  if (!absolute(debPath)) {
    return makeError(ErrorCode::InvalidArgument, "the package to install must be given by an absolute path");
  }
  if (!absolute(signaturePath)) {
    return makeError(ErrorCode::InvalidArgument, "the package's signature must be given by an absolute path");
  }
  // all_of is true for an empty string, so the length test below is what refuses a missing digest.
  const bool hex = std::all_of(sha256.begin(), sha256.end(),
                               [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  if (sha256.size() != 64 || !hex) {
    return makeError(ErrorCode::InvalidArgument, "the package to install must be named with its SHA-256");
  }
  return std::vector<std::string>{sha256, debPath, signaturePath};
}

Result<InstallerCommand> debInstallCommand(const std::string& debPath, const std::string& sha256,
                                           const std::string& signaturePath) {
  auto arguments = debInstallArguments(debPath, sha256, signaturePath);
  if (!arguments) return std::move(arguments).error();
  InstallerCommand command{"/usr/bin/pkexec", {kInstallHelperPath}};
  command.arguments.insert(command.arguments.end(), arguments->begin(), arguments->end());
  return command;
}

Status installOutcome(int exitCode, bool elevated) {
  if (exitCode == 0) return Ok{};
  // Without pkexec these two statuses have no special meaning and fall through to the message that
  // quotes the number.
  if (elevated && (exitCode == 126 || exitCode == 127)) {
    return makeError(ErrorCode::System, "the installation was not authorised");
  }
  switch (exitCode) {
    case kInstallHelperNotVerified:
      return makeError(ErrorCode::Verification, kPackageChangedAfterVerification);
    case kInstallHelperBadSignature:
      return makeError(ErrorCode::Verification, kPackageSignatureRefused);
    case kInstallHelperNotPellvane:
      return makeError(ErrorCode::Verification, kPackageNotPellvane);
    case kInstallHelperNotNewer:
      return makeError(ErrorCode::Verification, kPackageNotNewer);
    case kInstallHelperBadArchive:
      return makeError(ErrorCode::Verification, kPackageArchiveRefused);
    // Statuses without a case, kInstallHelperUsage among them, end in the general message, such as
    // "the package installer ended with status 90".
    default:
      break;
  }
  return makeError(ErrorCode::System, "the package installer ended with status " + std::to_string(exitCode));
}

InstallerCommand restartCommand(const std::string& executable, const std::vector<std::string>& arguments) {
  return InstallerCommand{executable, arguments};
}

}  // namespace pellvane::core::update
