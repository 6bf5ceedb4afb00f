#pragma once
// The four file commands: two dialogs that grant what the user picks, the
// expansion of granted paths into the flat list of files to share, and the
// reading of one granted file as Base64. Every function is synchronous and
// returns its failure as one plain text (Error::message) that the pages show
// unchanged; nothing throws.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/allowed_paths.h"
#include "core/base64.h"
#include "core/file_dialogs.h"
#include "core/result.h"

namespace pellvane::core {

// The most files one expand_paths call may return.
inline constexpr std::size_t kMaxFiles = 5000;

// The longest Base64 text handed to a page: a page holds it as one string, and
// Chromium's V8 caps strings at (1 << 29) - 24 characters on 64-bit.
inline constexpr std::size_t kMaxBase64Chars = (std::size_t{1} << 29) - 24;
// The largest file read_file_as_base64 reads: 400 MB (decimal), whose Base64 text
// (533,333,336 characters) stays under kMaxBase64Chars.
inline constexpr std::size_t kMaxReadBytes = 400'000'000;
static_assert(base64EncodedLength(kMaxReadBytes) <= kMaxBase64Chars);

namespace texts {
inline constexpr std::string_view kNotGranted =
    "This file wasn't selected through Pellvane's picker or drag-and-drop.";
inline constexpr std::string_view kIsFolder = "This is a folder \u2014 expand it into its files first.";
inline constexpr std::string_view kNothingToShare = "Nothing to share \u2014 the folder has no files.";
inline constexpr std::string_view kTooManyFiles = "Too many files (more than 5000) \u2014 pick fewer.";
inline constexpr std::string_view kFolderTooBig =
    "This folder has more than 5000 files \u2014 pick a smaller one.";
inline constexpr std::string_view kFileTooLarge =
    "This file is too large to share (more than 400 MB) \u2014 pick a smaller one.";
inline constexpr std::string_view kNotEnoughMemory =
    "Not enough memory to read this file \u2014 close other programs or pick a smaller one.";
}  // namespace texts

// One file to share. `path` is the granted text to read, `name` the name
// relative to the chosen item with "/" between levels.
struct ExpandedFile {
  std::string path;
  std::string name;
  friend bool operator==(const ExpandedFile&, const ExpandedFile&) = default;
};

// What read_file_as_base64 answers: the whole contents in Base64 and the file's
// own name.
struct FileContents {
  std::string data;
  std::string name;
};

// The label of a path: its last component, in display form, when that is an
// ordinary name; otherwise "file". Trailing "/" are ignored, as the system does
// when it resolves the path ("/home/a/Photos/" -> "Photos"). Not ordinary: an
// empty path, "/" (any number of slashes), and a last component "." or "..".
[[nodiscard]] std::string pathLabel(std::string_view path);

// The platform's join: `folder` unchanged, then "/" unless `folder` is empty or
// already ends in "/", then `name`.
[[nodiscard]] std::string joinPath(std::string_view folder, std::string_view name);

// Expands granted paths into the files to share, in order; grants the returned
// paths only when the whole call succeeds. Fails with the texts above or a
// system error text; after a failure the registry is unchanged.
[[nodiscard]] Result<std::vector<ExpandedFile>> expand_paths(AllowedPaths& allowed,
                                                            const std::vector<std::string>& paths);

// Appends the files of `folder` (depth first, pre-order, entries sorted by their
// bytes, links skipped) with names `prefix` + "/" + ...; fails with the system
// error of a listing that cannot be opened, or kFolderTooBig when a file is met
// while `list` already holds kMaxFiles entries. Iterative: any depth.
[[nodiscard]] Status walk_folder(std::string_view folder, std::string_view prefix,
                                std::vector<ExpandedFile>& list);

// Reads one granted file whole and encodes it in Base64. Refuses files over
// kMaxReadBytes (and files that would not fit in the memory the system can give)
// before anything is allocated.
[[nodiscard]] Result<FileContents> read_file_as_base64(const AllowedPaths& allowed, std::string_view path);

// The open-file dialog (several files). nullopt when cancelled: nothing
// granted. Otherwise the display forms, in the dialog's order, all granted.
[[nodiscard]] std::optional<std::vector<std::string>> pick_files(AllowedPaths& allowed, FileDialogs& dialogs);

// The select-folder dialog. nullopt when cancelled: nothing granted.
[[nodiscard]] std::optional<std::string> pick_folder(AllowedPaths& allowed, FileDialogs& dialogs);

}  // namespace pellvane::core
