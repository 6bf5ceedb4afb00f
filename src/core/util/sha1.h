#pragma once
// SHA-1 from the system's own cryptography (OpenSSL on Linux, CNG on
// Windows): the torrent's piece and info hashes.

#include <cstddef>
#include <memory>
#include <string_view>

namespace pellvane::core::platform {

inline constexpr std::size_t kSha1Bytes = 20;

// One hasher per thread: the algorithm is looked up once, not per digest.
class Sha1 {
 public:
  Sha1();
  ~Sha1();
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;

  // Writes the 20-byte digest of `data` to `out`; false when the system's
  // hashing failed (nothing usable is in `out` then).
  [[nodiscard]] bool digest(const unsigned char* data, std::size_t length, unsigned char* out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The digest of `data` in one call; false when hashing failed.
[[nodiscard]] bool sha1(std::string_view data, unsigned char* out);

}  // namespace pellvane::core::platform
