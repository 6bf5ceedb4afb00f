#pragma once
// The program's own argument list, program path first, exactly as the system
// gave it: each argument keeps its bytes, so a `--share` path that is not
// UTF-8 still names its file. Only the program keeps this list; the
// QApplication is given the program path alone, so none of these arguments
// ("-reverse", "-style", "-platform", "--webEngineArgs", ...) reaches Qt.

#include <string>
#include <vector>

namespace pellvane::shell {

[[nodiscard]] std::vector<std::string> launchArguments(int argc, const char* const* argv);

// The working directory's native bytes; empty when it cannot be read (it plays
// no part in handling a launch).
[[nodiscard]] std::string launchWorkingDirectory();

}  // namespace pellvane::shell
