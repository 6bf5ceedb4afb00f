#pragma once
// The update facility's compiled-in configuration: the core's settings plus
// what only the shell uses. A test program (never a release) may replace it
// before main() runs by linking a static UpdateBuildConfigReplacement.

#include <chrono>
#include <string>
#include <vector>

#include "core/update/update_settings.h"

namespace pellvane::shell {

struct UpdateBuildConfig {
  core::update::UpdateSettings settings;
  // A PEM file of authorities trusted besides the system's; empty in releases.
  std::string extraCaFile;
  // Program and leading arguments that stand in for "pkexec <install helper>":
  // they get the verified bytes' SHA-256 and the package's absolute path.
  // Empty: the desktop's authorisation prompt and the installed helper.
  std::vector<std::string> installCommand;
  // A check or download that receives nothing for this long fails, so a
  // server that holds the connection open can neither hold the main page
  // nor the gate's button.
  std::chrono::seconds inactivityTimeout{30};
};

[[nodiscard]] UpdateBuildConfig updateBuildConfig();

// Splits a configured command at spaces; empty parts are dropped.
[[nodiscard]] std::vector<std::string> splitCommand(const std::string& command);

class UpdateBuildConfigReplacement {
 public:
  explicit UpdateBuildConfigReplacement(UpdateBuildConfig config);
};

}  // namespace pellvane::shell
