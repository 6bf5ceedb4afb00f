#pragma once
// The display form of a native path. On Linux a path is a sequence of
// bytes; on Windows it is WTF-8 (core/util/wtf8.h). Its display form is those
// bytes read as UTF-8 where an encoded unpaired surrogate (Windows) and every maximal
// invalid subsequence ("maximal subpart", Unicode ch. 3 / WHATWG Encoding, the
// practice of Rust's String::from_utf8_lossy and TextDecoder) becomes one U+FFFD
// and everything else is unchanged. Valid UTF-8 comes back byte for byte.

#include <string>
#include <string_view>

namespace pellvane::core {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, <= U+10FFFF).
[[nodiscard]] bool isValidUtf8(std::string_view bytes) noexcept;

// The display form of a native path of this system (or of any byte string).
[[nodiscard]] std::string displayForm(std::string_view nativePath);

// The two systems' rules, for either system's tests: Linux bytes, where
// every maximal invalid subsequence becomes one U+FFFD; Windows WTF-8, where
// each encoded unpaired surrogate also becomes one U+FFFD.
[[nodiscard]] std::string displayFormOfBytes(std::string_view bytes);
[[nodiscard]] std::string displayFormOfWtf8(std::string_view wtf8);

}  // namespace pellvane::core
