#include "core/update/linux_installer_command.h"

namespace pellvane::core::update {

Result<InstallerCommand> debInstallCommand(const std::string& debPath) {
  if (debPath.empty() || debPath.front() != '/' || debPath.find('\0') != std::string::npos) {
    return makeError(ErrorCode::InvalidArgument, "the package to install must be given by an absolute path");
  }
  return InstallerCommand{"/usr/bin/pkexec", {"/usr/bin/apt-get", "install", "-y", debPath}};
}

InstallerCommand restartCommand(const std::string& executable, const std::vector<std::string>& arguments) {
  return InstallerCommand{executable, arguments};
}

}  // namespace pellvane::core::update
