// Pellvane: start-up in the order the shell depends on, then the event loop.

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/build_info.h"
#include "core/launch/web_engine_flags.h"
#include "core/network/network_settings.h"
#include "core/power/sleep_inhibitor.h"
#include "shell/application.h"
#include "shell/bridge/bridge.h"
#include "shell/files/file_command_operations.h"
#include "shell/gui/share_windows.h"
#include "shell/gui/shell_window.h"
#include "shell/instance/launch_arguments.h"
#include "shell/instance/program_restart.h"
#include "shell/instance/single_instance.h"
#include "shell/pages/page_scheme.h"
#include "shell/power/network_return.h"
#include "shell/power/receiver_downloads.h"
#include "shell/settings/network_settings_files.h"
#include "shell/settings/network_settings_operations.h"
#include "shell/setup_step.h"
#include "shell/sharing/share_operations.h"
#include "shell/tray/desktop_notices.h"
#include "shell/update/update_operations.h"
#include "shell/window_operations.h"
#ifdef PELLVANE_TEST_HOOKS
#include "shell/testing/test_hooks.h"
#endif

namespace {

using namespace pellvane;
using namespace Qt::StringLiterals;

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

Ending failed(const std::string& description) { return Ending{failStart(description), false, {}}; }

// Without a platform chosen in the environment, Qt needs an X or Wayland
// display; without either it would abort the process. (A Wayland session may
// leave WAYLAND_DISPLAY to its default; Qt is left to try that.)
std::string missingDisplay() {
  const auto unset = [](const char* name) { return qEnvironmentVariableIsEmpty(name); };
  if (!unset("QT_QPA_PLATFORM") || !unset("DISPLAY") || !unset("WAYLAND_DISPLAY")) return {};
  if (qgetenv("XDG_SESSION_TYPE") == "wayland") return {};
  return "no display to show windows on: neither DISPLAY nor WAYLAND_DISPLAY is set";
}

// While the QApplication is being built, a display that cannot be opened makes
// Qt end the process through a fatal message; it ends as a failed start-up
// instead, with what Qt reported about the display.
QtMessageHandler previousHandler = nullptr;
std::string displayReport;

void reportDisplayFailure(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    if (displayReport.empty() && context.category != nullptr &&
        std::string_view(context.category).starts_with("qt.qpa")) {
      displayReport = message.toStdString();
    }
    if (previousHandler != nullptr) {
      previousHandler(type, context, message);
    } else {
      std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    }
    return;
  }
  const std::string fatal = message.section(u'\n', 0, 0).toStdString();
  static_cast<void>(
      failStart("cannot open a window on the display: " + (displayReport.empty() ? fatal : displayReport)));
  std::fflush(stderr);
  std::_Exit(kFailureStatus);
}

Ending run(const std::vector<std::string>& arguments, char* programName) {
  // 2. (its first part) One running instance per user: a later launch hands its
  // command line over before anything needs a display, so a launch from a
  // terminal without one still reaches the running instance.
  auto instance = shell::SingleInstance::start(QString::fromUtf8(build_info::kAppIdentifier),
                                               shell::LaunchMessage{arguments, shell::launchWorkingDirectory()});
  if (!instance) return failed(instance.error().message);
  if (instance->handedOver()) return Ending{0, false, {}};

  if (const std::string missing = missingDisplay(); !missing.empty()) return failed(missing);
  // Qt sees the program path alone: the program's arguments are its own, and
  // none of them may act as one of Qt's options (-platform, -reverse, -style, ...).
  int qtArgc = 1;
  char* qtArgv[] = {programName, nullptr};
  // The engine's own switches, through the variable Qt reads them from; any
  // the user set there stay.
  qputenv(core::kWebEngineFlagsVariable,
          QByteArray::fromStdString(core::webEngineFlags(qgetenv(core::kWebEngineFlagsVariable).toStdString())));
  previousHandler = qInstallMessageHandler(reportDisplayFailure);
  QApplication qapp(qtArgc, qtArgv);
  qInstallMessageHandler(previousHandler);
  QApplication::setApplicationName(QString::fromUtf8(build_info::kProductName));
  QApplication::setApplicationVersion(QString::fromUtf8(build_info::kVersion));
  QApplication::setQuitOnLastWindowClosed(true);
  // Every window, the main one and each share window, carries the program's icon.
  QIcon icon;
  for (const QString& size : {u"32x32"_s, u"128x128"_s, u"128x128@2x"_s})
    icon.addFile(u":/pellvane/icons/"_s + size + u".png"_s);
  QApplication::setWindowIcon(icon);

  // 1. The registry of granted paths, before any facility, window or command.
  shell::Application application;

  // 2. Facilities: updates, process control, then the running instance takes
  // later launches.
  shell::registerUpdateOperations(application.operations(), application);
  shell::registerProcessControl(application.operations(), application);
  if (auto listening = instance->primary->listen(); !listening) return failed(listening.error().message);
  QObject::connect(instance->primary.get(), &shell::SingleInstance::secondLaunch, &application,
                   [&application](const std::vector<std::string>& args, const std::string& cwd) {
                     shell::handle_second_launch(application, args, cwd);
                   });

  // 3. The command handler of the four file commands.
  shell::registerFileCommands(application.operations(), application.allowedPaths(), application.fileDialogs());
  // The network settings files, read once: what they set holds for the whole run.
  const core::network::LoadedSettings network = shell::readNetworkSettings(shell::networkSettingsFiles());
  shell::registerNetworkSettings(application.operations(), network);
  // Shares read, hashed and served by the shell.
  shell::registerShareOperations(application.operations(), application.allowedPaths(), application.shares(),
                                 core::network::announceUrls(network.settings));
  // Awake while receivers download: the lock goes when the last window does.
  shell::registerReceiverDownloads(
      application.operations(), *new shell::ReceiverDownloads(core::power::makeSystemSleepInhibitor(), &application));
  // Back from sleep or on a new network, every share announces at once.
  auto* networkReturn = new shell::NetworkReturn(&application);
  QObject::connect(networkReturn, &shell::NetworkReturn::returned, &application, [&application] {
    for (shell::ShellWindow* window : application.windows()) {
      if (window->bridge() != nullptr) window->bridge()->emitEvent(u"network-returned"_s, {});
    }
  });

  // Notices about the shares, through the tray icon the set-up step makes.
  auto* notices = new shell::DesktopNotices(application, QString(), &application);
  shell::registerShareNotices(application.operations(), *notices);

  // Every operation the table gives to the shell has its handler by now.
  if (const auto missing = application.operations().missingHandlers(); !missing.empty()) {
    std::string names;
    for (const std::string_view name : missing) names += (names.empty() ? "" : ", ") + std::string(name);
    return failed("no handler for the operations " + names);
  }

  // 4. The web engine and the main window, then the set-up step.
  if (auto started = application.startEngine(); !started) return failed(started.error().message);
  if (auto created = application.createMainWindow(); !created) return failed(created.error().message);
  if (auto setUp = shell::runSetupStep(application, arguments); !setUp) return failed(setUp.error().message);
#ifdef PELLVANE_TEST_HOOKS
  shell::testing::installTestHooks(application);
#endif

  // 5. The event loop, until the last window closes or the program is ended.
  const int status = QApplication::exec();
  return {status, application.restartRequested(),
          QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString()};
}

}  // namespace

int main(int argc, char* argv[]) {
  // The page scheme must be known before the web engine starts.
  shell::registerPageScheme();
  // The command line exactly as given (bytes): a path that is not UTF-8 still
  // names its file.
  const std::vector<std::string> arguments = shell::launchArguments(argc, argv);
  static char fallbackName[] = "pellvane";

  const Ending ending = run(arguments, argc > 0 ? argv[0] : fallbackName);
  if (ending.restart) {
    // Only now is everything of this instance let go (windows, engine, lock,
    // socket), so the new one starts clean. A failed restart leaves the
    // program ended, as asked; there is no one to tell.
    static_cast<void>(shell::startProgramDetached(ending.program, arguments));
  }
  return ending.status;
}
