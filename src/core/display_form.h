#pragma once
// The display form of a native path. On Linux a path is a sequence of
// bytes; its display form is those bytes read as UTF-8 where every maximal
// invalid subsequence ("maximal subpart", Unicode ch. 3 / WHATWG Encoding, the
// practice of Rust's String::from_utf8_lossy and TextDecoder) becomes one U+FFFD
// and everything else is unchanged. Valid UTF-8 comes back byte for byte.

#include <string>
#include <string_view>

namespace pellvane::core {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, <= U+10FFFF).
[[nodiscard]] bool isValidUtf8(std::string_view bytes) noexcept;

// The display form of a native path (or of any byte string).
[[nodiscard]] std::string displayForm(std::string_view nativePath);

}  // namespace pellvane::core
