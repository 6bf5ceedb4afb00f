#include "core/util/base64.h"

#if !defined(_WIN32)
#include <openssl/evp.h>
#endif
#include <sodium.h>

#include "core/util/large_buffer.h"

namespace pellvane::core {

namespace {

#if defined(_WIN32)
// Windows has no OpenSSL: the same table encoding, three bytes to four
// characters, with "=" padding and no line breaks.
std::size_t encodeBlock(unsigned char* out, const unsigned char* in, std::size_t size) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  unsigned char* cursor = out;
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const unsigned value = (unsigned{in[i]} << 16) | (unsigned{in[i + 1]} << 8) | in[i + 2];
    *cursor++ = kAlphabet[value >> 18];
    *cursor++ = kAlphabet[(value >> 12) & 63];
    *cursor++ = kAlphabet[(value >> 6) & 63];
    *cursor++ = kAlphabet[value & 63];
  }
  if (i < size) {
    const bool two = i + 1 < size;
    const unsigned value = (unsigned{in[i]} << 16) | (two ? unsigned{in[i + 1]} << 8 : 0U);
    *cursor++ = kAlphabet[value >> 18];
    *cursor++ = kAlphabet[(value >> 12) & 63];
    *cursor++ = two ? kAlphabet[(value >> 6) & 63] : '=';
    *cursor++ = '=';
  }
  return static_cast<std::size_t>(cursor - out);
}
#else
std::size_t encodeBlock(unsigned char* out, const unsigned char* in, std::size_t size) {
  return static_cast<std::size_t>(EVP_EncodeBlock(out, in, static_cast<int>(size)));
}
#endif

}  // namespace

std::string base64Encode(const unsigned char* data, std::size_t size) {
  // Allocate first, advise, then touch: first touch of a fresh buffer of this
  // size costs more than the encoding itself unless it gets huge pages.
  std::string out;
  out.reserve(base64EncodedLength(size));
  platform::adviseLargeBuffer(out.data(), base64EncodedLength(size));
  out.resize(base64EncodedLength(size));
  // OpenSSL's table encoder runs at memory speed (about eight times libsodium's
  // constant-time one here). It takes an int length, so long inputs go in
  // chunks of a multiple of three bytes; each call writes a NUL after its
  // output, which the next chunk overwrites and the last one puts on the
  // string's own terminator.
  constexpr std::size_t kChunk = std::size_t{3} << 24;  // 48 MiB
  auto* cursor = reinterpret_cast<unsigned char*>(out.data());
  std::size_t done = 0;
  while (done < size) {
    const std::size_t n = size - done < kChunk ? size - done : kChunk;
    const std::size_t written = encodeBlock(cursor, data + done, n);
    cursor += written;
    done += n;
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
  // libsodium's decoder is strict (OpenSSL's accepts white space and stray
  // padding) and runs in constant time, which suits key material; the texts
  // it decodes are short.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

}  // namespace pellvane::core
