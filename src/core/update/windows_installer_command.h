#pragma once
// Windows command lines for the two installer kinds. Every argument that
// comes from outside (the program's own arguments, the installer path) is
// quoted, so none can end early and add a switch of its own.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/update/installer_command.h"
#include "core/update/installer_mode.h"

namespace pellvane::core::update {

// Quotes one argument so that the C runtime's / CommandLineToArgvW parsing
// gives it back unchanged: wrapped in quotes when empty, when it holds white
// space or a quote, or when `always`; quotes escaped with a backslash and the
// backslashes before them (and before the closing quote) doubled.
[[nodiscard]] std::string quoteWindowsArgument(std::string_view argument, bool always = false);

// The setup executable: "/P" | "/S" | nothing, "/UPDATE", then when
// restarting "/R" (not with the basic interface) and "/ARGS" followed by the
// current arguments, each quoted.
[[nodiscard]] InstallerCommand setupExecutableCommand(const std::string& installerPath, InstallerMode mode,
                                                      bool restartAfterInstall,
                                                      const std::vector<std::string>& currentArguments);

// The Windows Installer package, run by msiexec.exe from
// "<SYSTEMROOT>\System32" (plain "msiexec.exe" without the variable): "/i",
// the quoted package path, "/passive" | "/quiet" | "/qb+", "/promptrestart",
// then when restarting AUTOLAUNCHAPP=True and LAUNCHAPPARGS="…" whose value
// is the quoted current arguments with each quote doubled, as msiexec reads
// property values.
[[nodiscard]] InstallerCommand installerPackageCommand(const std::string& installerPath, InstallerMode mode,
                                                       bool restartAfterInstall,
                                                       const std::vector<std::string>& currentArguments,
                                                       const std::optional<std::string>& systemRoot);

}  // namespace pellvane::core::update
