/*
 * Supplies the update configuration from build_info constants, unless a replacement object has
 * stored another one, which then wins whole.
 */
#include "shell/update/update_build_config.h"

#include <optional>
#include <sstream>

#include "core/build_info.h"

namespace pellvane::shell {

namespace {

// A function-local static exists from its first use, so a static object elsewhere can fill it
// before main().
std::optional<UpdateBuildConfig>& replacement() {
  static std::optional<UpdateBuildConfig> config;
  return config;
}

}  // namespace

UpdateBuildConfig updateBuildConfig() {
  if (replacement()) return *replacement();
  UpdateBuildConfig config;
  config.settings = core::update::UpdateSettings::fromBuildInfo();
  config.extraCaFile = build_info::kUpdateExtraCaFile;
  config.installCommand = splitCommand(build_info::kUpdateInstallCommand);
  return config;
}

// Quotes have no effect: "a 'b c'" gives three parts.
std::vector<std::string> splitCommand(const std::string& command) {
  std::vector<std::string> parts;
  std::istringstream words(command);
  for (std::string word; words >> word;) parts.push_back(word);
  return parts;
}

UpdateBuildConfigReplacement::UpdateBuildConfigReplacement(UpdateBuildConfig config) {
  replacement() = std::move(config);
}

}  // namespace pellvane::shell
