#pragma once
// How a Windows installer presents itself while it runs.

namespace pellvane::core::update {

enum class InstallerMode {
  Passive,  // progress only, no questions (the default)
  Quiet,    // no interface at all
  BasicUi,  // the installer's basic interface
};

}  // namespace pellvane::core::update
