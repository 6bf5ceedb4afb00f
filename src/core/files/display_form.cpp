#include "core/files/display_form.h"

#include <cstddef>
#include <cstdint>

namespace pellvane::core {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed sequence starting at `pos`, or 0 when the bytes at
// `pos` are not one. In that case `*consumed` receives the length of the maximal
// subpart (at least 1) that one U+FFFD replaces.
std::size_t validSequenceLength(std::string_view s, std::size_t pos, std::size_t* consumed) noexcept {
  const auto byteAt = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = byteAt(pos);
  std::size_t need = 0;
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead == 0xE0) {
    need = 2;
    lo = 0xA0;
  } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
    need = 2;
  } else if (lead == 0xED) {
    need = 2;
    hi = 0x9F;  // no UTF-16 surrogates
  } else if (lead == 0xF0) {
    need = 3;
    lo = 0x90;  // no overlong four-byte forms
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    need = 3;
  } else if (lead == 0xF4) {
    need = 3;
    hi = 0x8F;  // nothing above U+10FFFF
  } else {
    *consumed = 1;  // a lone continuation byte, C0, C1 or F5..FF
    return 0;
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    if (pos + i >= s.size()) break;
    const std::uint8_t b = byteAt(pos + i);
    const std::uint8_t low = (i == 1) ? lo : std::uint8_t{0x80};
    const std::uint8_t high = (i == 1) ? hi : std::uint8_t{0xBF};
    if (b < low || b > high) break;
  }
  if (i == need + 1) return i;
  *consumed = i;  // the lead and the continuation bytes that were still valid
  return 0;
}

// ED A0..BF 80..BF: a surrogate in the three-byte form WTF-8 gives it.
bool isEncodedSurrogate(std::string_view s, std::size_t pos) noexcept {
  if (pos + 2 >= s.size()) return false;
  const auto b1 = static_cast<std::uint8_t>(s[pos + 1]);
  const auto b2 = static_cast<std::uint8_t>(s[pos + 2]);
  return static_cast<std::uint8_t>(s[pos]) == 0xED && b1 >= 0xA0 && b1 <= 0xBF && b2 >= 0x80 && b2 <= 0xBF;
}

std::string lossyForm(std::string_view nativePath, bool surrogatesAsOne) {
  std::string out;
  out.reserve(nativePath.size());
  std::size_t pos = 0;
  std::size_t runStart = 0;  // start of the valid bytes not yet copied
  while (pos < nativePath.size()) {
    if (static_cast<std::uint8_t>(nativePath[pos]) < 0x80) {
      ++pos;
      continue;
    }
    std::size_t consumed = 0;
    const std::size_t len = validSequenceLength(nativePath, pos, &consumed);
    if (len != 0) {
      pos += len;
      continue;
    }
    if (surrogatesAsOne && isEncodedSurrogate(nativePath, pos)) consumed = 3;
    out.append(nativePath.substr(runStart, pos - runStart));
    out.append(kReplacement);
    pos += consumed;
    runStart = pos;
  }
  out.append(nativePath.substr(runStart));
  return out;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) noexcept {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (static_cast<std::uint8_t>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    std::size_t consumed = 0;
    const std::size_t len = validSequenceLength(bytes, pos, &consumed);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

std::string displayFormOfBytes(std::string_view bytes) { return lossyForm(bytes, false); }

std::string displayFormOfWtf8(std::string_view wtf8) { return lossyForm(wtf8, true); }

std::string displayForm(std::string_view nativePath) {
#if defined(_WIN32)
  return displayFormOfWtf8(nativePath);
#else
  return displayFormOfBytes(nativePath);
#endif
}

}  // namespace pellvane::core
