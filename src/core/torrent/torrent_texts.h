#pragma once
// The texts the torrent builder, the piece server and the password package
// answer with; the page shows them unchanged in its status line.

#include <string>
#include <string_view>
#include <vector>

#include "core/contract/texts.h"

namespace pellvane::core::torrent::texts {

// No files at all: the file commands' own text.
inline constexpr std::string_view kNothingToSeed = core::texts::kNothingToShare;
inline constexpr std::string_view kBadFileName = "A file to share has no usable name.";
// Every file is system clutter (.DS_Store and the like), which torrents leave out.
inline constexpr std::string_view kOnlyClutter =
    "Nothing to share \u2014 the files are all system clutter (like .DS_Store) that is left out.";
inline constexpr std::string_view kCancelled = "Reading the files was cancelled.";
inline constexpr std::string_view kOutOfRange = "That piece is not part of this share.";
// The info dictionary would pass what receivers take (metadata_limit.h).
inline constexpr std::string_view kShareTooLarge = core::texts::kShareTooLarge;
inline constexpr std::string_view kPasswordMissing = "A password is needed for a password share.";
// AES-GCM encrypts at most 2^36 - 32 bytes under one key and IV.
inline constexpr std::string_view kPackageTooLarge =
    "This share is too large to protect with a password (at most 64 GiB) \u2014 share it without one.";

// A file that was changed, resized or replaced since it was read for the share.
[[nodiscard]] inline std::string fileChanged(std::string_view name) {
  return "\u201C" + std::string(name) + "\u201D has changed since it was shared \u2014 stop and share it again.";
}

// A piece whose bytes no longer match its digest, which may lie across files:
// `names` are the files it holds, in order (none: bytes the shell made itself).
[[nodiscard]] inline std::string filesChanged(const std::vector<std::string_view>& names) {
  const std::string tail = " has changed since it was shared \u2014 stop and share it again.";
  switch (names.size()) {
    case 0:
      return "A shared file" + tail;
    case 1:
      return fileChanged(names.front());
    case 2:
      return "\u201C" + std::string(names.front()) + "\u201D or \u201C" + std::string(names.back()) + "\u201D" + tail;
    default:
      return "One of the files from \u201C" + std::string(names.front()) + "\u201D to \u201C" +
             std::string(names.back()) + "\u201D" + tail;
  }
}

}  // namespace pellvane::core::torrent::texts
