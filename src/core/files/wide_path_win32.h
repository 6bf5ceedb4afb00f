#pragma once
// A native path (WTF-8) as the wide API takes it: its UTF-16, made full and
// given the "\\?\" prefix when it is long, so no path is cut at MAX_PATH.

#include <string>
#include <string_view>

#include "core/util/result.h"

namespace pellvane::core::platform {

// Fails with ERROR_INVALID_NAME for bytes that are not WTF-8 or hold a NUL.
[[nodiscard]] Result<std::wstring> widePath(std::string_view nativePath);

[[nodiscard]] bool isDevicePath(const std::wstring& path) noexcept;

}  // namespace pellvane::core::platform
