#include "core/system_nonce_source.h"

#include <sodium.h>

#include <array>
#include <cstring>

namespace pellvane::core {

SystemNonceSource::SystemNonceSource() {
  // Idempotent and thread-safe; randombytes_buf would initialise lazily anyway.
  [[maybe_unused]] const int ready = sodium_init();
}

std::uint64_t SystemNonceSource::next() {
  std::array<unsigned char, 8> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::uint64_t value = 0;
  std::memcpy(&value, bytes.data(), bytes.size());
  return value;
}

}  // namespace pellvane::core
