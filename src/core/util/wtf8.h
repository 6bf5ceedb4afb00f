#pragma once
// Windows paths are UTF-16 that need not be valid: a name may hold a
// surrogate without its pair. The core keeps native paths as byte strings, so
// on Windows they are WTF-8: UTF-8 that also encodes an unpaired surrogate as
// its three-byte form (ED A0..BF 80..BF). Valid UTF-16 gives plain UTF-8, and
// the conversion is lossless both ways.

#include <optional>
#include <string>
#include <string_view>

namespace pellvane::core {

// WTF-8 of any UTF-16 text; a surrogate pair becomes one four-byte sequence.
[[nodiscard]] std::string wtf8FromUtf16(std::u16string_view text);

// The UTF-16 a WTF-8 text stands for; nullopt when the bytes are not WTF-8
// (ill-formed UTF-8, or a high and a low surrogate encoded apart, which would
// not come back the same).
[[nodiscard]] std::optional<std::u16string> utf16FromWtf8(std::string_view bytes);

}  // namespace pellvane::core
