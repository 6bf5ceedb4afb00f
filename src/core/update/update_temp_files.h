#pragma once
// Where a downloaded installer is written before it runs: a new private
// folder "<part1>-<part2>-updater-<random>" holding
// "<part1>-<part2>-installer<extension>". The natural parts are the product
// name and the new version.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/update/installer.h"
#include "core/util/result.h"

namespace pellvane::core::update {

inline constexpr const char* kTempDirectoryFailed = "failed to create temporary directory";

// A name part with everything outside [A-Za-z0-9._+-] replaced by "_", so no
// part can add a folder level or an odd character to the names.
[[nodiscard]] std::string safeNamePart(std::string_view part);

// "<part1>-<part2>-updater-"; the random suffix follows.
[[nodiscard]] std::string updaterDirectoryPrefix(std::string_view part1, std::string_view part2);
// "<part1>-<part2>-installer<extension>".
[[nodiscard]] std::string installerFileName(std::string_view part1, std::string_view part2, std::string_view extension);

// Creates a new folder, readable by this user only, named `prefix` plus a
// random suffix inside `parent` (the system's temporary folder when empty).
// Fails with "failed to create temporary directory".
[[nodiscard]] Result<std::filesystem::path> createUpdaterDirectory(std::string_view prefix,
                                                                   const std::filesystem::path& parent = {});

// Writes a new file, readable by this user only; never follows or replaces
// an existing entry.
[[nodiscard]] Status writePrivateFile(const std::filesystem::path& file, std::span<const std::uint8_t> bytes);

// Both steps; the path of the written installer.
[[nodiscard]] Result<std::filesystem::path> writeInstaller(const Installer& installer, std::string_view part1,
                                                           std::string_view part2,
                                                           const std::filesystem::path& parent = {});

}  // namespace pellvane::core::update
