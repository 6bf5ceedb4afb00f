/*
 * Draws eight bytes from the system's random source and copies them into an integer in native byte
 * order, without any pointer cast.
 */
#include "core/pages/system_nonce_source.h"

#include <array>
#include <cstring>

#include "core/util/random.h"

namespace pellvane::core {

SystemNonceSource::SystemNonceSource() = default;

std::uint64_t SystemNonceSource::next() {
  std::array<unsigned char, 8> bytes{};
  platform::systemRandomBytes(bytes.data(), bytes.size());
  std::uint64_t value = 0;
  std::memcpy(&value, bytes.data(), bytes.size());
  return value;
}

}  // namespace pellvane::core
