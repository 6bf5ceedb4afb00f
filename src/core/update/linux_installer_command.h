#pragma once
// Linux hand-over: the Debian package goes to the system's package tool
// behind the desktop's authorisation prompt, then the program starts again.
// Both are argv lists for a direct exec; no shell reads them.

#include <string>
#include <vector>

#include "core/result.h"
#include "core/update/installer_command.h"

namespace pellvane::core::update {

// pkexec apt-get install -y <package>. apt-get takes a local package only by
// a path, so `debPath` must be absolute (which also keeps it from reading as
// an option).
[[nodiscard]] Result<InstallerCommand> debInstallCommand(const std::string& debPath);

// The program again, from `executable`, with the arguments it had.
[[nodiscard]] InstallerCommand restartCommand(const std::string& executable, const std::vector<std::string>& arguments);

}  // namespace pellvane::core::update
