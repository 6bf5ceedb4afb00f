#pragma once
// Nonces from the operating system's cryptographic random source.

#include "core/pages/nonce_source.h"

namespace pellvane::core {

class SystemNonceSource final : public NonceSource {
 public:
  SystemNonceSource();
  [[nodiscard]] std::uint64_t next() override;
};

}  // namespace pellvane::core
