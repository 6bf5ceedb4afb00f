#pragma once
// What a downloaded Debian package says about itself: the name and version in
// its control file. An update is installed only when the package is Pellvane
// at the announced version; anything else would install a stranger or bring
// the program back at a version that asks for the same update again.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/util/result.h"

namespace pellvane::core::update {

inline constexpr std::string_view kDebianPackageName = "pellvane";
// A control archive holds a few small text files; this is far beyond any.
inline constexpr std::uint64_t kMaxControlArchiveSize = 16ull * 1024 * 1024;
inline constexpr std::uint64_t kMaxControlFileSize = 1024 * 1024;

struct DebianControl {
  std::string package;
  std::string version;

  friend bool operator==(const DebianControl&, const DebianControl&) = default;
};

// One control paragraph ("Field: value" lines, continuation lines indented).
// Package and Version must each be present exactly once; a second paragraph
// is refused, as the package tool refuses it.
[[nodiscard]] Result<DebianControl> parseDebianControl(std::string_view text);

// The control file of a binary package (format 2.0: "debian-binary", the
// control archive, the data archive, in that order and complete). Failures
// read "the downloaded package could not be read: <why>".
[[nodiscard]] Result<DebianControl> readDebianControl(std::span<const std::uint8_t> deb);

// The package must be named "pellvane" and carry exactly `announcedVersion`.
[[nodiscard]] Status checkDebianPackage(std::span<const std::uint8_t> deb, std::string_view announcedVersion);

}  // namespace pellvane::core::update
