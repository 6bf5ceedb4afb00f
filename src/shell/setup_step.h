#pragma once
// The set-up step, run once after the main window exists: the tray icon and
// its menu, the drop handler on the main window (only there), and a share
// window when the program's own command line carries `--share <path>`.

#include <string>
#include <vector>

#include "core/util/result.h"

namespace pellvane::shell {

class Application;

// `arguments` is the program's own argument list, program path first, as the
// system gave it (native bytes).
[[nodiscard]] core::Status runSetupStep(Application& app, const std::vector<std::string>& arguments);

}  // namespace pellvane::shell
