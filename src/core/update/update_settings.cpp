/*
 * Fills an UpdateSettings from the build's constants, except for the target, which currentTarget()
 * supplies; each call returns a fresh object that the caller may change without affecting others.
 */
#include "core/update/update_settings.h"

#include "core/build_info.h"
#include "core/update/platform_key.h"

namespace pellvane::core::update {

UpdateSettings UpdateSettings::fromBuildInfo() {
  UpdateSettings s;
  s.endpoint = build_info::kUpdateEndpoint;
  s.publicKeyBase64 = build_info::kUpdatePublicKey;
  s.installerMode = InstallerMode::Passive;
  s.currentVersion = build_info::kVersion;
  s.target = currentTarget();
  s.packageKind = build_info::kPackageKind;
  s.productName = build_info::kProductName;
  return s;
}

}  // namespace pellvane::core::update
