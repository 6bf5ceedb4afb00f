#include "shell/update/installer_launch.h"

#include <QProcess>
#include <QStringList>

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "core/files/file_system.h"
#include "core/update/linux_installer_command.h"

namespace pellvane::shell {

namespace update = core::update;

namespace {

// pkexec and the program's install helper, or a test build's own stand-in
// for both; either gets the verified bytes' SHA-256, the download as signed
// (the package, or a zip holding it) and its signature file.
core::Result<update::InstallerCommand> installCommand(const InstallerLaunch& launch) {
  const std::vector<std::string>& standIn = launch.standIn;
  if (standIn.empty()) return update::debInstallCommand(launch.installer, launch.sha256, launch.signature);
  auto arguments = update::debInstallArguments(launch.installer, launch.sha256, launch.signature);
  if (!arguments) return std::move(arguments).error();
  update::InstallerCommand command{standIn.front(), {standIn.begin() + 1, standIn.end()}};
  command.arguments.insert(command.arguments.end(), arguments->begin(), arguments->end());
  return command;
}

// A missing program or helper is said by name rather than left to pkexec.
core::Status checkRunnable(const update::InstallerCommand& command, bool standard) {
  if (::access(command.program.c_str(), X_OK) != 0) return core::platform::systemError(errno);
  if (standard && ::access(update::kInstallHelperPath, X_OK) != 0) {
    return core::makeError(core::ErrorCode::NotFound, std::string("the update helper ") + update::kInstallHelperPath +
                                                          " is missing; install Pellvane from its package");
  }
  return core::Ok{};
}

}  // namespace

void launchInstaller(const InstallerLaunch& launch, QObject* owner, std::function<void(core::Status)> done) {
  auto command = installCommand(launch);
  if (command) {
    if (auto runnable = checkRunnable(*command, launch.standIn.empty()); !runnable) {
      command = std::move(runnable).error();
    }
  }
  if (!command) {
    done(std::move(command).error());
    return;
  }

  // No shell: the package path is one argument of its own.
  auto* process = new QProcess(owner);
  process->setProgram(QString::fromStdString(command->program));
  QStringList arguments;
  for (const std::string& argument : command->arguments) arguments << QString::fromStdString(argument);
  process->setArguments(arguments);
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  process->setStandardInputFile(QProcess::nullDevice());
  const bool elevated = command->program == "/usr/bin/pkexec";
  // One callback for whichever of "finished" and "could not start" comes.
  auto report = std::make_shared<std::function<void(core::Status)>>(std::move(done));
  QObject::connect(
      process, &QProcess::finished, owner, [process, elevated, report](int code, QProcess::ExitStatus exit) {
        process->deleteLater();
        if (exit != QProcess::NormalExit) {
          (*report)(core::makeError(core::ErrorCode::System, "the package installer stopped unexpectedly"));
          return;
        }
        (*report)(update::installOutcome(code, elevated));
      });
  QObject::connect(process, &QProcess::errorOccurred, owner, [process, report](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;
    process->deleteLater();
    (*report)(core::makeError(core::ErrorCode::System,
                              "the package installer could not be started: " + process->errorString().toStdString()));
  });
  process->start();
}

}  // namespace pellvane::shell
