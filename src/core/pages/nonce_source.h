#pragma once
// Where content-policy nonces come from. The program uses the OS random
// source; tests hand in a predictable one.

#include <cstdint>

namespace pellvane::core {

class NonceSource {
 public:
  virtual ~NonceSource() = default;
  // A fresh nonce: 8 random bytes read as an unsigned 64-bit number.
  [[nodiscard]] virtual std::uint64_t next() = 0;
};

}  // namespace pellvane::core
