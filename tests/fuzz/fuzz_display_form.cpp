// The display form of arbitrary bytes (a native path). Compared with the
// UTF-8 decoder of the WHATWG Encoding standard, written out here on its own,
// as it stands there: every maximal invalid subpart becomes one U+FFFD and
// everything else is kept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/files/display_form.h"

namespace {

// Aborting makes the fuzzer report the input, and unlike assert it stays active when NDEBUG is
// defined.
void require(bool condition) {
  if (!condition) std::abort();
}

// Makes no check for surrogates or range, as whatwgDecode passes only valid scalars. U+FFFD, for
// example, takes the three-byte branch and gives EF BF BD.
void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

struct Decoded {
  std::string text;
  // Kept apart from the text, because a U+FFFD there may also have been in the input as valid
  // bytes.
  bool hadErrors = false;
};

Decoded whatwgDecode(std::string_view bytes) {
  Decoded out;
  std::uint32_t codePoint = 0;
  int needed = 0;
  int seen = 0;
  // The range allowed for the next continuation byte, narrowed after some lead bytes.
  std::uint8_t lower = 0x80;
  std::uint8_t upper = 0xBF;
  const auto error = [&out] {
    appendUtf8(out.text, 0xFFFD);
    out.hadErrors = true;
  };
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    if (needed == 0) {
      ++i;
      if (b <= 0x7F) {
        appendUtf8(out.text, b);
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
        codePoint = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        // E0 followed by less than A0 would be overlong, and ED followed by more than 9F would be
        // a surrogate.
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
        codePoint = b & 0xF;
      } else if (b >= 0xF0 && b <= 0xF4) {
        // In the same way F0 needs at least 90, and F4 at most 8F to stay within U+10FFFF.
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
        codePoint = b & 0x7;
      } else {
        error();
      }
      continue;
    }
    // `i` stays put here: E2 82 41 gives one U+FFFD, then "A".
    if (b < lower || b > upper) {
      // The byte is read again as the start of what follows.
      codePoint = 0;
      needed = 0;
      seen = 0;
      lower = 0x80;
      upper = 0xBF;
      error();
      continue;
    }
    ++i;
    // A narrowed range applies to the first continuation byte only.
    lower = 0x80;
    upper = 0xBF;
    codePoint = (codePoint << 6) | (b & 0x3F);
    if (++seen != needed) continue;
    appendUtf8(out.text, codePoint);
    codePoint = 0;
    needed = 0;
    seen = 0;
  }
  // Input ending inside a sequence gives a single U+FFFD, however many of its bytes were read.
  if (needed != 0) error();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string shown = pellvane::core::displayForm(bytes);
  const Decoded expected = whatwgDecode(bytes);
  require(shown == expected.text);
  require(pellvane::core::isValidUtf8(bytes) == !expected.hadErrors);
  if (!expected.hadErrors) require(shown == bytes);
  require(pellvane::core::isValidUtf8(shown));
  // The display form is already valid, so applying it again must change nothing.
  require(pellvane::core::displayForm(shown) == shown);
  return 0;
}
