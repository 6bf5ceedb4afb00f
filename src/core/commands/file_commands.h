#pragma once
// The four file commands: two dialogs that grant what the user picks, the
// expansion of granted paths into the flat list of files to share, and the
// reading of one granted file as Base64. Every function is synchronous and
// returns its failure as one plain text (Error::message, from core/contract/texts.h or
// the system) that the pages show unchanged; nothing throws. Paths the pages
// send are display texts; every file is opened by the native bytes the
// registry keeps for it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/contract/texts.h"
#include "core/files/allowed_paths.h"
#include "core/files/file_dialogs.h"
#include "core/files/file_system.h"
#include "core/files/granted_file.h"
#include "core/files/native_path.h"
#include "core/util/base64.h"
#include "core/util/result.h"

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

// One file to share. `path` is the granted text to read, `name` the name
// relative to the chosen item with "/" between levels.
struct ExpandedFile {
  std::string path;
  std::string name;
  std::uint64_t size = 0;  // when it was listed
  friend bool operator==(const ExpandedFile&, const ExpandedFile&) = default;
};

// What read_file_as_base64 answers: the whole contents in Base64 and the file's
// own name.
struct FileContents {
  std::string data;
  std::string name;
};

// Expands granted paths into the files to share, in order; grants the returned
// paths only when the whole call succeeds. Folders are walked from the granted
// folder through open folders (depth first, pre-order, entries sorted by their
// bytes); links, pipes, sockets and devices inside are skipped, and each file
// is granted with the names it was found by. Every file listed, given or
// found, is granted with its identity now (a link given: its target's), and
// is read later only while it is still that file. Fails with the texts
// of core/contract/texts.h or a system error text; after a failure the registry is
// unchanged.
[[nodiscard]] Result<std::vector<ExpandedFile>> expand_paths(AllowedPaths& allowed,
                                                             const std::vector<std::string>& paths);

// Reads one granted file whole (opened as openGrantedFile does) and encodes it
// in Base64. Refuses files over kMaxReadBytes (and files that would not fit in
// the memory the system can give) before anything is allocated.
[[nodiscard]] Result<FileContents> read_file_as_base64(const AllowedPaths& allowed, std::string_view path);

// The open-file dialog (several files). nullopt when cancelled: nothing
// granted. Otherwise the display forms, in the dialog's order, all granted by
// their native bytes; refused with texts::kNameClash, granting nothing, when
// one display text would stand for two native paths.
[[nodiscard]] Result<std::optional<std::vector<std::string>>> pick_files(AllowedPaths& allowed, FileDialogs& dialogs);

// The select-folder dialog. nullopt when cancelled: nothing granted. A name
// clash is refused as for pick_files.
[[nodiscard]] Result<std::optional<std::string>> pick_folder(AllowedPaths& allowed, FileDialogs& dialogs);

}  // namespace pellvane::core
