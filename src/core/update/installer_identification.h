#pragma once
// Tells from its first bytes what a verified download is: a zip archive with
// the installer inside, a setup executable ("MZ"), a Windows Installer package
// (compound file) or a Debian package (ar archive led by "debian-binary").
// Only the kinds the running system can install are accepted.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/update/installer.h"
#include "core/util/result.h"

namespace pellvane::core::update {

enum class InstallerFamily { Windows, Debian };

inline constexpr const char* kInvalidBinaryFormat = "invalid updater binary format";
inline constexpr const char* kBinaryNotInArchive = "binary for the current target not found in the archive";
// The install helper takes the one Debian package out of an archive itself;
// with two it would not know which one was checked here.
inline constexpr const char* kSeveralDebianPackagesInArchive = "the update archive holds more than one Debian package";
// The most an installer inside an archive may unpack to.
inline constexpr std::uint64_t kMaxUnpackedInstallerSize = 512ull * 1024 * 1024;
// Beyond this ratio (for entries over 1 MiB) an entry is treated as a zip bomb.
inline constexpr std::uint64_t kMaxCompressionRatio = 100;

// "windows-…" targets install Windows installers, every other one Debian packages.
[[nodiscard]] InstallerFamily installerFamilyFor(std::string_view target);

[[nodiscard]] bool looksLikeZip(std::span<const std::uint8_t> bytes);
[[nodiscard]] bool looksLikeSetupExecutable(std::span<const std::uint8_t> bytes);
[[nodiscard]] bool looksLikeInstallerPackage(std::span<const std::uint8_t> bytes);
[[nodiscard]] bool looksLikeDebianPackage(std::span<const std::uint8_t> bytes);

// `packageKind` orders the choice inside an archive that holds both Windows
// kinds: "nsis" prefers the setup executable, anything else the package.
[[nodiscard]] Result<Installer> identifyInstaller(std::vector<std::uint8_t> bytes, InstallerFamily family,
                                                  std::string_view packageKind = {});

}  // namespace pellvane::core::update
