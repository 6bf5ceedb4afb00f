#pragma once
// A hint that a large buffer just allocated (and not yet touched) will be
// written whole: on Linux, back it with huge pages where the system allows,
// which makes first touch of hundreds of megabytes many times cheaper. Does
// nothing for small buffers or where unsupported; never fails.

#include <cstddef>

namespace pellvane::core::platform {

void adviseLargeBuffer(void* data, std::size_t size) noexcept;

}  // namespace pellvane::core::platform
