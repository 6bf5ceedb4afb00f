#pragma once
// Everything the updater decides by. The program builds it from its
// compiled-in configuration; tests construct their own.

#include <string>

#include "core/update/installer_mode.h"

namespace pellvane::core::update {

struct UpdateSettings {
  std::string endpoint;         // the one update address
  std::string publicKeyBase64;  // Base64 of the minisign public key file
  InstallerMode installerMode = InstallerMode::Passive;
  std::string currentVersion;  // this program's semantic version
  std::string target;          // os-arch, e.g. "linux-x86_64" or "windows-x86_64"
  std::string packageKind;     // "deb", "msi", …; empty when the program was not packaged
  std::string productName;     // first part of the temporary names

  // The compiled-in settings of this build.
  [[nodiscard]] static UpdateSettings fromBuildInfo();
};

}  // namespace pellvane::core::update
