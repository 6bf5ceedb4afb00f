#pragma once
// Starts the program again as a process of its own, detached from this one
// (which is about to end). The new process inherits none of this one's open
// files or sockets beyond standard input, output and error: its single-instance
// lock, local socket and the engine's sockets all belong to the old instance.
// The backend is per OS (program_restart_posix.cpp).

#include <string>
#include <vector>

#include "core/util/result.h"

namespace pellvane::shell {

// `arguments` is the whole argument list, program path first (argv as given).
[[nodiscard]] core::Status startProgramDetached(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace pellvane::shell
