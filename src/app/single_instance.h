#pragma once
// One running instance per user. The first launch holds a lock file and listens
// on a local socket in a directory only this user can enter; a later launch
// finds the lock held, sends its argument list and working directory over the
// socket, waits for the acknowledgement and ends with status 0.
//
// Wiring (main.cpp), right after the QApplication exists and before any window
// or web profile is created:
//
//   auto started = SingleInstance::start(QString::fromUtf8(build_info::kAppIdentifier),
//                                        QCoreApplication::arguments(), QDir::currentPath());
//   if (!started) -> "error while running Pellvane: " + started.error().message, status 101
//   if (started->handedOver()) return 0;           // no window, no tray
//   keep started->primary alive until the event loop ends, and connect
//   &SingleInstance::secondLaunch to handle_second_launch(host, args, cwd).
//
// The directory is $XDG_RUNTIME_DIR when it is a private directory of this user,
// otherwise <temp>/pellvane-<uid> (created 0700). Tests isolate instances by
// giving each run its own XDG_RUNTIME_DIR.

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

#include "core/result.h"

class QLocalServer;
class QLocalSocket;
class QLockFile;

namespace pellvane::app {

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

  // Becomes the running instance for `appId` and this user, or hands `arguments`
  // (program path first) and `workingDirectory` to the one already running.
  // Fails when neither is possible (no private directory, the running instance
  // does not answer). Needs a QCoreApplication; blocks only while handing over.
  [[nodiscard]] static core::Result<Outcome> start(const QString& appId, const QStringList& arguments,
                                                   const QString& workingDirectory);

  // Full path of the listening socket and of the lock file.
  [[nodiscard]] QString socketPath() const { return socketPath_; }
  [[nodiscard]] QString lockPath() const { return lockPath_; }

 Q_SIGNALS:
  // A later launch of the same user, delivered on this object's (the UI) thread.
  void secondLaunch(const QStringList& arguments, const QString& workingDirectory);

 private:
  SingleInstance(std::unique_ptr<QLockFile> lock, QString lockPath, QString socketPath);
  [[nodiscard]] core::Status listen();
  void onNewConnection();
  void onReadyRead(QLocalSocket* socket);

  std::unique_ptr<QLockFile> lock_;
  QString lockPath_;
  QString socketPath_;
  QLocalServer* server_ = nullptr;
};

}  // namespace pellvane::app
