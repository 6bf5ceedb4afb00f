// Test program only: replaces the updater's compiled-in configuration before
// main() runs. The release program never links this file.
#include "shell/update/update_build_config.h"

namespace {

pellvane::shell::UpdateBuildConfig endToEndConfig() {
  pellvane::shell::UpdateBuildConfig config;
  config.settings = pellvane::core::update::UpdateSettings::fromBuildInfo();
  config.extraCaFile = PELLVANE_E2E_CA_FILE;
  config.installCommand = {PELLVANE_E2E_INSTALLER, PELLVANE_E2E_HELPER};
  config.inactivityTimeout = std::chrono::seconds(PELLVANE_E2E_INACTIVITY_SECONDS);
  config.settings.endpoint = PELLVANE_E2E_ENDPOINT;
  config.settings.publicKeyBase64 = PELLVANE_E2E_PUBKEY;
  return config;
}

const pellvane::shell::UpdateBuildConfigReplacement kEndToEnd{endToEndConfig()};

}  // namespace
