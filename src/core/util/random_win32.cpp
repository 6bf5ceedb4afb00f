/*
 * Fills a buffer from the system's preferred generator in pieces of at most 256 MiB, because the
 * call takes a 32-bit length that size_t can exceed.
 */
#include "core/util/random.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <cstdlib>

namespace pellvane::core::platform {

void systemRandomBytes(unsigned char* out, std::size_t size) noexcept {
  while (size > 0) {
    const ULONG chunk = size < 0x10000000 ? static_cast<ULONG>(size) : 0x10000000UL;
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) std::abort();
    out += chunk;
    size -= chunk;
  }
}

}  // namespace pellvane::core::platform
