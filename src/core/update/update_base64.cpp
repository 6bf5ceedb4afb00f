/*
 * Decodes standard Base64 through libsodium and accepts a text only when the decoder consumed all
 * of it.
 */
#include "core/update/update_base64.h"

#include <sodium.h>

namespace pellvane::core::update {

std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // With an end pointer given, libsodium may succeed after stopping early.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

}  // namespace pellvane::core::update
