/*
 * Turns a path into a short, repeatable name: shareWindowLabel calls shareKey, which prints the
 * number that shareKeyValue gets from sipHash13. The hash mixes eight bytes at a time into four
 * words of state, adds a last block with the length, and folds the words into one number. A
 * changed constant, rotation or step order gives different keys and labels.
 */
#include "core/launch/share_key.h"

#include <bit>
#include <cstddef>
#include <cstring>

namespace pellvane::core {
namespace {

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() noexcept {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  void compress(std::uint64_t m) noexcept {
    v3 ^= m;
    round();  // c = 1
    v0 ^= m;
  }
};

// Built by shifts, so the result does not depend on the machine's byte order: the bytes 01 02 give
// 0x0201. `n` must not exceed 8.
std::uint64_t loadLittleEndian(const unsigned char* p, std::size_t n) noexcept {
  std::uint64_t m = 0;
  for (std::size_t i = 0; i < n; ++i) m |= std::uint64_t{p[i]} << (8 * i);
  return m;
}

}  // namespace

std::uint64_t sipHash13(std::uint64_t k0, std::uint64_t k1, std::string_view data) noexcept {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t n = data.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) s.compress(loadLittleEndian(bytes + i, 8));
  // At most 7 bytes are left here, so the top byte is free for the length modulo 256. Ten bytes of
  // data give 0x0A on top, five zero bytes, then byte 9 and byte 8.
  const std::uint64_t last = (static_cast<std::uint64_t>(n) << 56) | loadLittleEndian(bytes + i, n - i);
  s.compress(last);
  s.v2 ^= 0xff;
  s.round();  // d = 3
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t shareKeyValue(std::string_view path) noexcept {
  // Hash the path's bytes followed by one 0xFF byte, without copying long paths
  // more than once: a small buffer covers the usual case.
  constexpr std::size_t kInline = 512;
  // Strictly less: a path of 511 bytes still leaves room for the 0xFF byte.
  if (path.size() < kInline) {
    char buffer[kInline];
    std::memcpy(buffer, path.data(), path.size());
    buffer[path.size()] = static_cast<char>(0xFF);
    return sipHash13(0, 0, std::string_view(buffer, path.size() + 1));
  }
  std::string copy(path);
  copy.push_back(static_cast<char>(0xFF));
  return sipHash13(0, 0, copy);
}

std::string shareKey(std::string_view path) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::uint64_t v = shareKeyValue(path);
  // The loop below makes no digit for zero. Other values grow from the front, lowest digit first:
  // 0x1a3 becomes "3", "a3", "1a3".
  if (v == 0) return "0";
  std::string out;
  while (v != 0) {
    out.insert(out.begin(), kDigits[v & 0xF]);
    v >>= 4;
  }
  return out;
}

std::string shareWindowLabel(std::string_view path) { return "share-" + shareKey(path); }

}  // namespace pellvane::core
