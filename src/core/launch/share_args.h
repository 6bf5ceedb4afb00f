#pragma once
// The `--share <path>` command-line option.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellvane::core {

// Walks `args` (program path first) from its first element to the first element
// that is exactly "--share" and returns a copy of the element right after it,
// verbatim (even when it is empty, starts with "-" or is "--share" itself).
// Nothing when "--share" is the last element or absent. "--share=x", "--SHARE"
// and "/share" are not the option. Elements after the first "--share" are never
// searched for another one.
[[nodiscard]] std::optional<std::string> share_path_from_args(const std::vector<std::string>& args);

// A later launch's `--share` path as the file that launch meant: a relative
// path is joined to that launch's working directory, never left to be read
// against the running instance's own. An absolute or empty path is kept as it
// is. Nothing when the path is relative and `workingDirectory` is not
// absolute: there is no folder it could be read from.
[[nodiscard]] std::optional<std::string> launchSharePath(std::string path, std::string_view workingDirectory);

}  // namespace pellvane::core
