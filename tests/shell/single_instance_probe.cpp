// A second process for the single-instance tests.
//
//   probe <appId> run [arguments...]
//       SingleInstance::start with (program path, arguments...) and the working
//       directory, before any QCoreApplication exists (as the program does, so
//       a later launch needs no display). Prints "primary" and then one JSON
//       line per later launch ({"args", "argsHex", "cwd", "cwdHex"}: texts and
//       the exact bytes in hex), or "handed-over" (status 0), or "error: ..."
//       (status 101).
//   probe <appId> raw <socketPath> [arguments...]
//   probe <appId> raw-as-other-user <socketPath> [arguments...]
//       Sends one launch message straight to the socket (the second form after
//       switching to user 65534, keeping only the right to reach the file) and
//       prints "acknowledged" or "refused".

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "shell/instance/launch_arguments.h"
#include "shell/instance/launch_message.h"
#include "shell/instance/single_instance.h"

namespace {

using namespace Qt::StringLiterals;
using pellvane::shell::LaunchMessage;
using pellvane::shell::SingleInstance;

constexpr uid_t kOtherUser = 65534;

bool becomeOtherUserKeepingFileAccess() {
  if (::prctl(PR_SET_KEEPCAPS, 1) != 0) return false;
  if (::setgroups(0, nullptr) != 0) return false;
  if (::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0) return false;
  if (::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0) return false;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  data[0].effective = data[0].permitted = 1u << CAP_DAC_OVERRIDE;
  return ::syscall(SYS_capset, &header, data) == 0;
}

int sendRaw(const QByteArray& socketPath, const QByteArray& frame) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.constData(), sizeof address.sun_path - 1);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::printf("error: cannot connect: %s\n", std::strerror(errno));
    return 2;
  }
  if (::write(fd, frame.constData(), static_cast<size_t>(frame.size())) != frame.size()) {
    std::puts("refused");
    return 0;
  }
  pollfd waiting{fd, POLLIN, 0};
  char answer = 0;
  const bool acknowledged =
      ::poll(&waiting, 1, 10000) == 1 && ::read(fd, &answer, 1) == 1 && answer == LaunchMessage::kLaunchAccepted;
  std::puts(acknowledged ? "acknowledged" : "refused");
  ::close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: probe <appId> run|raw|raw-as-other-user ...\n", stderr);
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string mode = argv[2];
  if (mode == "raw-as-other-user" && !becomeOtherUserKeepingFileAccess()) {
    std::printf("error: cannot switch user: %s\n", std::strerror(errno));
    return 2;
  }

  const QString appId = QString::fromLocal8Bit(argv[1]);
  const int firstArgument = mode == "run" ? 3 : 4;
  std::vector<std::string> arguments{argv[0]};
  for (int i = firstArgument; i < argc; ++i) arguments.emplace_back(argv[i]);
  const LaunchMessage launch{arguments, pellvane::shell::launchWorkingDirectory()};

  if (mode != "run") {
    if (argc < 4) return 2;
    return sendRaw(argv[3], launch.encode());
  }

  auto started = SingleInstance::start(appId, launch);
  if (!started) {
    std::printf("error: %s\n", started.error().message.c_str());
    return 101;
  }
  if (started->handedOver()) {
    std::puts(QCoreApplication::instance() == nullptr ? "handed-over" : "handed-over with an application object");
    return 0;
  }
  QCoreApplication app(argc, argv);
  if (auto listening = started->primary->listen(); !listening) {
    std::printf("error: %s\n", listening.error().message.c_str());
    return 101;
  }
  QObject::connect(started->primary.get(), &SingleInstance::secondLaunch,
                   [](const std::vector<std::string>& launchArguments, const std::string& workingDirectory) {
                     QJsonArray texts;
                     QJsonArray hex;
                     for (const std::string& argument : launchArguments) {
                       texts.append(QString::fromStdString(argument));
                       hex.append(QString::fromLatin1(QByteArray::fromStdString(argument).toHex()));
                     }
                     const QByteArray directory = QByteArray::fromStdString(workingDirectory);
                     QJsonObject line{{u"args"_s, texts},
                                      {u"argsHex"_s, hex},
                                      {u"cwd"_s, QString::fromUtf8(directory)},
                                      {u"cwdHex"_s, QString::fromLatin1(directory.toHex())}};
                     std::puts(QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
                   });
  std::puts("primary");
  return app.exec();
}
