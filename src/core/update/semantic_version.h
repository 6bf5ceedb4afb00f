#pragma once
// Semantic versions (semver 2.0.0 syntax) and the order the updater decides by.
//
// Accepted: MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD], nothing around it (no "v",
// no spaces). Numeric parts and numeric pre-release identifiers carry no
// leading zeros; identifiers are non-empty runs of [0-9A-Za-z-]; build
// identifiers may have leading zeros.
//
// Order: major, minor, patch numerically; a pre-release ranks below the same
// version without one; pre-release identifiers one by one (numeric ones
// numerically and below alphanumeric ones, alphanumeric ones by ASCII, a
// shorter list below a longer one with the same start). Only when all that is
// equal do the build parts break the tie, by the same identifier rules, with
// no build part below any build part. Numeric build identifiers that are equal
// in value but differ in leading zeros ("01" and "1") fall back to ASCII order,
// so that the order stays total and agrees with equality.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/result.h"

namespace pellvane::core::update {

class SemanticVersion {
 public:
  [[nodiscard]] static Result<SemanticVersion> parse(std::string_view text);

  [[nodiscard]] std::uint64_t major() const noexcept { return major_; }
  [[nodiscard]] std::uint64_t minor() const noexcept { return minor_; }
  [[nodiscard]] std::uint64_t patch() const noexcept { return patch_; }
  [[nodiscard]] const std::vector<std::string>& preRelease() const noexcept { return preRelease_; }
  [[nodiscard]] const std::vector<std::string>& build() const noexcept { return build_; }

  // The canonical text; equal to the parsed text, since parsing is strict.
  [[nodiscard]] std::string toString() const;

  friend std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b);
  friend bool operator==(const SemanticVersion& a, const SemanticVersion& b) {
    return (a <=> b) == std::strong_ordering::equal;
  }

 private:
  std::uint64_t major_ = 0;
  std::uint64_t minor_ = 0;
  std::uint64_t patch_ = 0;
  std::vector<std::string> preRelease_;
  std::vector<std::string> build_;
};

}  // namespace pellvane::core::update
