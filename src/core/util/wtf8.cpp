/*
 * Converts between UTF-16 and WTF-8 by way of single code points. Going out, surrogate pairs are
 * joined before encoding; coming back, each sequence is decoded strictly and split into units
 * again. The two directions treat bad input differently: any UTF-16 converts, while the first bad
 * byte sequence makes the whole reverse conversion fail.
 */
#include "core/util/wtf8.h"

#include <cstdint>

namespace pellvane::core {
namespace {

bool isHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one sequence at `pos` (shortest form only, surrogates allowed);
// false when the bytes there are not one.
bool decodeOne(std::string_view s, std::size_t& pos, char32_t& out) {
  const auto byteAt = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = byteAt(pos);
  std::size_t need = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    out = lead;
    ++pos;
    return true;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    value = lead & 0x1F;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    value = lead & 0x0F;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    value = lead & 0x07;
    minimum = 0x10000;
  } else {
    // Refuses stray continuation bytes, C0 and C1, which could only start overlong forms, and
    // leads above F4, which lie past U+10FFFF.
    return false;
  }
  // The last continuation byte sits at pos + need, so a sequence cut off by the end of the text is
  // refused before any read beyond it.
  if (pos + need >= s.size()) return false;
  for (std::size_t i = 1; i <= need; ++i) {
    const std::uint8_t b = byteAt(pos + i);
    if ((b & 0xC0) != 0x80) return false;
    value = (value << 6) | (b & 0x3F);
  }
  // Catches what the lead byte alone cannot: E0 80 80 decodes to 0, below 0x800, and F4 90 80 80
  // to 0x110000.
  if (value < minimum || value > 0x10FFFF) return false;
  out = value;
  pos += need + 1;
  return true;
}

}  // namespace

std::string wtf8FromUtf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t unit = text[i];
    if (isHighSurrogate(unit) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
      continue;
    }
    appendUtf8(out, unit);  // an unpaired surrogate keeps its own three bytes
  }
  return out;
}

std::optional<std::u16string> utf16FromWtf8(std::string_view bytes) {
  std::u16string out;
  // Enough for any input, since no sequence yields more units than it has bytes; four bytes give
  // two units.
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    char32_t c = 0;
    if (!decodeOne(bytes, pos, c)) return std::nullopt;
    if (c >= 0x10000) {
      // Reverses the pairing: 0x1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give D83D and
      // lower ten bits 0x200 give DE00.
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      continue;
    }
    // A pair must be one four-byte sequence: apart it would not round-trip.
    if (isLowSurrogate(c) && !out.empty() && isHighSurrogate(out.back())) return std::nullopt;
    out += static_cast<char16_t>(c);
  }
  return out;
}

}  // namespace pellvane::core
