#pragma once
// The operating system's cryptographic random source (getrandom on Linux,
// through libsodium; BCryptGenRandom on Windows). It does not fail in
// practice; should it, the process ends rather than go on with predictable
// bytes.

#include <cstddef>

namespace pellvane::core::platform {

void systemRandomBytes(unsigned char* out, std::size_t size) noexcept;

}  // namespace pellvane::core::platform
