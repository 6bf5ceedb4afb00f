#pragma once
// The pure rules of the Windows file backend (file_system_win32.cpp), kept out of
// it so that the tests on every system check them: what kind of entry a set
// of file attributes and a reparse tag make, the long-path form of a path,
// and the clean text of a system message.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/files/file_system.h"

namespace pellvane::core::windows {

inline constexpr std::uint32_t kAttributeDirectory = 0x10;      // FILE_ATTRIBUTE_DIRECTORY
inline constexpr std::uint32_t kAttributeDevice = 0x40;         // FILE_ATTRIBUTE_DEVICE
inline constexpr std::uint32_t kAttributeReparsePoint = 0x400;  // FILE_ATTRIBUTE_REPARSE_POINT
inline constexpr std::uint32_t kTagSymbolicLink = 0xA000000C;   // IO_REPARSE_TAG_SYMLINK
inline constexpr std::uint32_t kTagMountPoint = 0xA0000003;     // IO_REPARSE_TAG_MOUNT_POINT (junctions too)

// A reparse point whose tag marks a name surrogate (a symbolic link, a
// junction, a mount point) is a link; other reparse points (cloud files,
// deduplicated files) are what their attributes say. Hidden, system and
// read-only files are regular files like any other.
[[nodiscard]] platform::FileKind fileKind(std::uint32_t attributes, std::uint32_t reparseTag) noexcept;

// The form of a full path that the wide API takes at any length: "C:\x" ->
// "\\?\C:\x", "\\server\share\x" -> "\\?\UNC\server\share\x". A path already
// in "\\?\" or "\\.\" form is kept. Only for full paths (GetFullPathNameW's):
// the prefix turns off the system's own clean-up of "/", "." and "..".
[[nodiscard]] std::u16string verbatimPath(std::u16string_view fullPath);

// True for a path in the device namespace ("\\.\pipe\x", "\\?\pipe\x",
// "\\.\COM1"), which is never a file to share; a drive or UNC path in it
// ("\\.\C:\x", "\\?\UNC\...") is no device.
[[nodiscard]] bool isDevicePath(std::u16string_view path) noexcept;

// A system message without the line break and spaces it ends with.
[[nodiscard]] std::string trimMessage(std::string message);

}  // namespace pellvane::core::windows
