#pragma once
// The page engine's default filter of system clutter (create-torrent 6.1.3 with
// junk 4.0.1): a file is left out of the torrent when its own name (the last
// "/" component) begins with a dot and the junk rules match it: .DS_Store,
// .AppleDouble, .LSOverride, ._*, .Spotlight-V100, anything holding
// ".Trashes", editor swap files (.*.swp), backups ending in "~" and names
// ending in "@eaDir". Clutter without a leading dot (Thumbs.db, desktop.ini)
// stays in.

#include <string_view>

namespace pellvane::core::torrent {

// `fileName` is one component, UTF-8.
[[nodiscard]] bool isClutterName(std::string_view fileName) noexcept;

}  // namespace pellvane::core::torrent
