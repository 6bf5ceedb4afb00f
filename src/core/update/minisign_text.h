#pragma once
// Line handling shared by the minisign key and signature readers.

#include <string>
#include <string_view>
#include <vector>

#include "core/util/result.h"

namespace pellvane::core::update::minisign_text {

inline constexpr const char* kInvalidEncoding = "Invalid encoding in minisign data";

[[nodiscard]] inline Error invalidEncoding() { return makeError(ErrorCode::Format, kInvalidEncoding); }

// Lines split at "\n" with a trailing "\r" dropped; trailing empty lines are
// dropped too, so a file with or without its final line feed reads the same.
[[nodiscard]] std::vector<std::string_view> lines(std::string_view text);

}  // namespace pellvane::core::update::minisign_text
