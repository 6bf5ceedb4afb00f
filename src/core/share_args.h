#pragma once
// The `--share <path>` command-line option.

#include <optional>
#include <string>
#include <vector>

namespace pellvane::core {

// Walks `args` (program path first) from its first element to the first element
// that is exactly "--share" and returns a copy of the element right after it,
// verbatim (even when it is empty, starts with "-" or is "--share" itself).
// Nothing when "--share" is the last element or absent. "--share=x", "--SHARE"
// and "/share" are not the option. Elements after the first "--share" are never
// searched for another one.
[[nodiscard]] std::optional<std::string> share_path_from_args(const std::vector<std::string>& args);

}  // namespace pellvane::core
