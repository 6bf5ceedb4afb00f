// Pellvane: start-up in the order the shell depends on, then the event loop.

#include <QApplication>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/file_command_operations.h"
#include "app/launch_arguments.h"
#include "app/page_scheme.h"
#include "app/platform_operations.h"
#include "app/program_restart.h"
#include "app/setup_step.h"
#include "app/share_windows.h"
#include "app/single_instance.h"
#include "app/update_operations.h"
#include "core/build_info.h"
#ifdef PELLVANE_TEST_HOOKS
#include "app/testing/test_hooks.h"
#endif

namespace {

using namespace pellvane;

constexpr int kFailureStatus = 101;

int failStart(const std::string& description) {
  std::fprintf(stderr, "error while running Pellvane: %s\n", description.c_str());
  return kFailureStatus;
}

struct Ending {
  int status = 0;
  bool restart = false;
  std::string program;
};

Ending run(int& argc, char* argv[]) {
  // Read before QApplication takes out the options it knows.
  const QStringList arguments = app::launchArguments(argc, argv);
  QApplication qapp(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(build_info::kProductName));
  QApplication::setApplicationVersion(QString::fromUtf8(build_info::kVersion));
  QApplication::setQuitOnLastWindowClosed(true);

  // 1. The registry of granted paths, before any facility, window or command.
  app::Application shell;

  // 2. Facilities: updates, process control, then one running instance per user.
  app::registerUpdateOperations(shell.operations(), shell);
  app::registerProcessControl(shell.operations(), shell);
  auto instance = app::SingleInstance::start(QString::fromUtf8(build_info::kAppIdentifier), arguments,
                                             QDir::currentPath());
  if (!instance) return Ending{failStart(instance.error().message), false, {}};
  if (instance->handedOver()) return Ending{0, false, {}};
  QObject::connect(instance->primary.get(), &app::SingleInstance::secondLaunch, &shell,
                   [&shell](const QStringList& args, const QString& cwd) { app::handle_second_launch(shell, args, cwd); });

  // 3. The command handler of the four file commands.
  app::registerFileCommands(shell.operations(), shell.allowedPaths(), shell.fileDialogs());

  // 4. The web engine and the main window, then the set-up step.
  if (auto started = shell.startEngine(); !started) return Ending{failStart(started.error().message), false, {}};
  if (auto created = shell.createMainWindow(); !created) return Ending{failStart(created.error().message), false, {}};
  if (auto setUp = app::runSetupStep(shell, arguments); !setUp) return Ending{failStart(setUp.error().message), false, {}};
#ifdef PELLVANE_TEST_HOOKS
  app::testing::installTestHooks(shell);
#endif

  // 5. The event loop, until the last window closes or the program is ended.
  const int status = QApplication::exec();
  return {status, shell.restartRequested(), QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString()};
}

}  // namespace

int main(int argc, char* argv[]) {
  // The page scheme must be known before the web engine starts.
  app::registerPageScheme();
  const std::vector<std::string> nativeArguments(argv, argv + argc);

  const Ending ending = run(argc, argv);
  if (ending.restart) {
    // Only now is everything of this instance let go (windows, engine, lock,
    // socket), so the new one starts clean. A failed restart leaves the
    // program ended, as asked; there is no one to tell.
    static_cast<void>(app::startProgramDetached(ending.program, nativeArguments));
  }
  return ending.status;
}
