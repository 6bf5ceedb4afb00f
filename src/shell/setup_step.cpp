#include "shell/setup_step.h"

#include "core/launch/share_args.h"
#include "shell/application.h"
#include "shell/gui/drop_handler.h"
#include "shell/gui/share_windows.h"
#include "shell/gui/shell_window.h"
#include "shell/tray/tray_icon.h"

namespace pellvane::shell {

core::Status runSetupStep(Application& app, const std::vector<std::string>& arguments) {
  // A tray that cannot be built fails the whole start-up.
  if (auto tray = create_tray(app, app); !tray) return tray;

  // Missing main window: no drop handler, start-up goes on.
  if (ShellWindow* main = app.window(QLatin1StringView(Application::kMainLabel))) {
    new DropHandler(*main->view(), *main->bridge(), app.allowedPaths());
  }

  if (auto path = core::share_path_from_args(arguments)) open_share_window(app, *path);
  return core::Ok{};
}

}  // namespace pellvane::shell
