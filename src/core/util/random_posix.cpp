#include "core/util/random.h"

#include <sodium.h>

#include <cstdlib>

namespace pellvane::core::platform {

void systemRandomBytes(unsigned char* out, std::size_t size) noexcept {
  // Idempotent and thread-safe; randombytes_buf would initialise lazily anyway.
  if (sodium_init() < 0) std::abort();
  randombytes_buf(out, size);
}

}  // namespace pellvane::core::platform
