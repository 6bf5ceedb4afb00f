// Pellvane: start-up in the order the shell depends on, then the event loop.

#include <QApplication>
#include <QDir>
#include <QProcess>

#include <cstdio>

#include "app/application.h"
#include "app/file_command_operations.h"
#include "app/launch_arguments.h"
#include "app/page_scheme.h"
#include "app/setup_step.h"
#include "app/share_windows.h"
#include "app/update_operations.h"
#include "app/single_instance.h"
#include "core/build_info.h"
#ifdef PELLVANE_TEST_HOOKS
#include "app/testing/test_hooks.h"
#endif

namespace {

constexpr int kFailureStatus = 101;

int failStart(const std::string& description) {
  std::fprintf(stderr, "error while running Pellvane: %s\n", description.c_str());
  return kFailureStatus;
}

}  // namespace

int main(int argc, char* argv[]) {
  using namespace pellvane;
  // The page scheme must be known before the web engine starts.
  app::registerPageScheme();
  // Read before QApplication takes out the options it knows.
  const QStringList arguments = app::launchArguments(argc, argv);
  QApplication qapp(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(build_info::kProductName));
  QApplication::setApplicationVersion(QString::fromUtf8(build_info::kVersion));
  QApplication::setQuitOnLastWindowClosed(true);

  // 1. The registry of granted paths, before any facility, window or command.
  app::Application shell;

  // 2. Facilities: updates, process control (built into the shell's
  // operations), then one running instance per user.
  app::registerUpdateOperations(shell.operations(), shell);
  auto instance = app::SingleInstance::start(QString::fromUtf8(build_info::kAppIdentifier), arguments,
                                             QDir::currentPath());
  if (!instance) return failStart(instance.error().message);
  if (instance->handedOver()) return 0;
  QObject::connect(instance->primary.get(), &app::SingleInstance::secondLaunch, &shell,
                   [&shell](const QStringList& args, const QString& cwd) { app::handle_second_launch(shell, args, cwd); });

  // 3. The command handler of the four file commands.
  app::registerFileCommands(shell.operations(), shell.allowedPaths(), shell.fileDialogs());

  // 4. The web engine and the main window, then the set-up step.
  if (auto started = shell.startEngine(); !started) return failStart(started.error().message);
  if (auto created = shell.createMainWindow(); !created) return failStart(created.error().message);
  if (auto setUp = app::runSetupStep(shell, arguments); !setUp) return failStart(setUp.error().message);
#ifdef PELLVANE_TEST_HOOKS
  app::testing::installTestHooks(shell);
#endif

  // 5. The event loop, until the last window closes or the program is ended.
  const int status = QApplication::exec();
  const bool restart = shell.restartRequested();
  instance->primary.reset();
  if (restart) QProcess::startDetached(QCoreApplication::applicationFilePath(), arguments.mid(1));
  return status;
}
