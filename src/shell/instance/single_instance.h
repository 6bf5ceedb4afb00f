#pragma once
// One running instance per user. The first launch holds a lock that a dead
// owner cannot leave behind and listens on a local channel only this user can
// reach; a later launch finds the lock held, sends its argument list and
// working directory (native bytes) over the channel, waits for the
// acknowledgement and ends with status 0.
//
// start() needs no QCoreApplication and creates no Qt object that would: a
// later launch hands over before any GUI exists, so it also works where no
// display is reachable (ssh, scripts). main.cpp shows the order of use.
//
// The backend is per OS: single_instance_posix.cpp (a lock file held with
// flock and a Unix socket in a private directory); on Windows a named mutex
// and a named pipe in the session's namespace.

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/util/result.h"
#include "shell/instance/launch_message.h"

class QLocalServer;
class QLocalSocket;

namespace pellvane::shell {

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  struct Outcome {
    // This process is the running instance; null when the launch was handed over.
    std::unique_ptr<SingleInstance> primary;
    [[nodiscard]] bool handedOver() const { return primary == nullptr; }
  };

  // Largest launch message accepted, framing included.
  static constexpr qint64 kMaxMessageBytes = 1024 * 1024;

  ~SingleInstance() override;

  // Becomes the running instance for `appId` and this user (holding the lock,
  // not yet listening), or hands `launch` to the one already running. Fails
  // when neither is possible (no private directory, the running instance does
  // not answer). Blocks only while handing over.
  [[nodiscard]] static core::Result<Outcome> start(const QString& appId, const LaunchMessage& launch);

  // Starts taking later launches; needs the QCoreApplication. Until then they
  // wait for the answer (and retry) in their own process.
  [[nodiscard]] core::Status listen();

  // Full path (or name) of the listening channel and of the lock.
  [[nodiscard]] QString socketPath() const { return socketPath_; }
  [[nodiscard]] QString lockPath() const { return lockPath_; }

 Q_SIGNALS:
  // A later launch of the same user, delivered on this object's (the UI)
  // thread: its arguments (program path first) and working directory, as bytes.
  void secondLaunch(const std::vector<std::string>& arguments, const std::string& workingDirectory);

 private:
  SingleInstance(std::intptr_t lock, QString lockPath, QString socketPath);
  void onNewConnection();
  void onReadyRead(QLocalSocket* socket);

  std::intptr_t lock_ = -1;  // the held lock: a descriptor, or a handle on Windows
  QString lockPath_;
  QString socketPath_;
  QLocalServer* server_ = nullptr;
};

}  // namespace pellvane::shell
