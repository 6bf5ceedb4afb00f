#pragma once
// Linux hand-over: the download, as signed (a Debian package or a zip
// holding one), goes to the program's own install helper behind the
// desktop's authorisation prompt, then the program starts again. Both are argv lists for a direct exec; no shell reads
// them.

#include <string>
#include <vector>

#include "core/update/installer_command.h"
#include "core/util/result.h"

namespace pellvane::core::update {

// Installed by the package at a fixed system path: pkexec runs it as root, so
// it must be a file only root can change.
inline constexpr const char* kInstallHelperPath = "/usr/libexec/pellvane/install-update";
// The helper's own exit statuses (packaging/install-update.in).
inline constexpr int kInstallHelperUsage = 90;
inline constexpr int kInstallHelperNotVerified = 91;
inline constexpr int kInstallHelperBadSignature = 92;
inline constexpr int kInstallHelperNotPellvane = 93;
inline constexpr int kInstallHelperNotNewer = 94;
inline constexpr int kInstallHelperBadArchive = 95;

inline constexpr const char* kPackageChangedAfterVerification =
    "the package to install was changed after it was verified; nothing was installed";
inline constexpr const char* kPackageSignatureRefused =
    "the install helper found no valid signature by the Pellvane update key on the package; nothing was installed";
inline constexpr const char* kPackageNotPellvane =
    "the install helper found that the package is not Pellvane; nothing was installed";
inline constexpr const char* kPackageNotNewer =
    "the install helper found that the package is not newer than the installed Pellvane; nothing was installed";
inline constexpr const char* kPackageArchiveRefused =
    "the install helper found no single Debian package it could take out of the update archive; nothing was "
    "installed";

// pkexec <helper> <sha256> <download> <signature>. The helper copies the
// download (the bytes the signature covers: the package, or a zip archive
// holding it) and its minisign signature file into a folder only root can
// write, checks the copy's SHA-256 against the verified bytes' and its
// signature against the update key installed with the package, takes the
// one package out of an archive, and installs it only when it is named
// "pellvane" and newer than the installed version. `debPath` and
// `signaturePath` must be absolute (so neither reads as an option); `sha256`
// is 64 lower-case hexadecimal digits.
[[nodiscard]] Result<InstallerCommand> debInstallCommand(const std::string& debPath, const std::string& sha256,
                                                         const std::string& signaturePath);

// The arguments handed to the helper (or to a test build's stand-in for
// pkexec and the helper): <sha256> <download> <signature>.
[[nodiscard]] Result<std::vector<std::string>> debInstallArguments(const std::string& debPath,
                                                                   const std::string& sha256,
                                                                   const std::string& signaturePath);

// What an ended install step means. `elevated`: it ran through pkexec, whose
// statuses 126 and 127 say the user did not authorise it.
[[nodiscard]] Status installOutcome(int exitCode, bool elevated);

// The program again, from `executable`, with the arguments it had.
[[nodiscard]] InstallerCommand restartCommand(const std::string& executable, const std::vector<std::string>& arguments);

}  // namespace pellvane::core::update
