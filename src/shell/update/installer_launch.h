#pragma once
// Hands a verified installer to the system and tells how it went. The backend
// is per OS: installer_launch_posix.cpp runs pkexec with the program's install
// helper (or a test build's stand-in for both) and waits for it; on Windows
// the installer is started (ShellExecuteExW, msiexec for an .msi) and the
// program ends so that it can be replaced.

#include <QObject>

#include <functional>
#include <string>
#include <vector>

#include "core/util/result.h"

namespace pellvane::shell {

struct InstallerLaunch {
  std::string installer;  // the verified file (on Linux the download as signed)
  std::string sha256;     // its digest, lowercase hex
  std::string signature;  // its minisign signature file (Debian packages)
  // A test build's stand-in for the system's installer command and helper
  // (program first); empty for the real ones.
  std::vector<std::string> standIn;
};

// Starts the installer. `done` runs once, on `owner`'s thread, with the
// outcome (at once when the installer cannot be started); what runs
// meanwhile belongs to `owner`.
void launchInstaller(const InstallerLaunch& launch, QObject* owner, std::function<void(core::Status)> done);

}  // namespace pellvane::shell
