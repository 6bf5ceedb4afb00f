#include "app/single_instance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <QTimer>

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <string>

#include "app/launch_message.h"
#include "app/peer_credentials.h"
#include "core/platform/file_system.h"

namespace pellvane::app {

using namespace Qt::StringLiterals;

namespace {

using core::ErrorCode;
using core::makeError;

// How long a later launch keeps trying to reach the running instance (it may
// still be starting up, or just ending), and how long a connection may take to
// deliver its message.
constexpr int kHandOverTimeoutMs = 15000;
constexpr int kConnectTimeoutMs = 1000;
constexpr int kRetryPauseMs = 100;
constexpr int kClientTimeoutMs = 5000;
// sun_path holds 108 bytes; QLocalServer binds at "<name>XXXXXX/s" before renaming.
constexpr qsizetype kMaxSocketPathBytes = 96;

// A directory that exists, is not a symbolic link, belongs to this user and
// admits nobody else.
bool isPrivateDirectory(const QByteArray& path) {
  struct stat info {};
  if (::lstat(path.constData(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == currentUserId() && (info.st_mode & 077) == 0;
}

core::Result<QString> privateDirectory() {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (runtime.startsWith('/') && isPrivateDirectory(runtime)) return QFile::decodeName(runtime);

  const QString fallback = QDir::tempPath() + u"/pellvane-"_s + QString::number(currentUserId());
  const QByteArray native = QFile::encodeName(fallback);
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
    return makeError(ErrorCode::System, "cannot create " + native.toStdString() + ": " + core::platform::systemErrorText(errno));
  }
  if (!isPrivateDirectory(native)) {
    return makeError(ErrorCode::System,
                     native.toStdString() + " is not a private directory of this user; remove it and start again");
  }
  return fallback;
}

enum class HandOver { Delivered, NotListening };

// Sends the launch to whoever listens at `socketPath`. NotListening when nobody
// accepts the connection yet; an error when the peer is not ours or does not
// acknowledge.
core::Result<HandOver> handOver(const QString& socketPath, const QByteArray& frame, const QDeadlineTimer& deadline) {
  QLocalSocket socket;
  socket.connectToServer(socketPath);
  if (!socket.waitForConnected(kConnectTimeoutMs)) return HandOver::NotListening;

  // Never hand a command line to a listener of another user.
  const auto owner = peerUserId(socket.socketDescriptor());
  if (!owner || *owner != currentUserId()) {
    return makeError(ErrorCode::Verification, "the running instance's socket belongs to another user");
  }

  socket.write(frame);
  while (socket.bytesToWrite() > 0) {
    if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) {
      return makeError(ErrorCode::System, "could not hand the launch to the running instance: " +
                                              socket.errorString().toStdString());
    }
  }
  while (socket.bytesAvailable() < 1) {
    if (!socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
      return makeError(ErrorCode::System, "the running instance did not accept the launch");
    }
  }
  char answer = 0;
  if (!socket.getChar(&answer) || answer != LaunchMessage::kLaunchAccepted) {
    return makeError(ErrorCode::Format, "the running instance did not accept the launch");
  }
  socket.disconnectFromServer();
  return HandOver::Delivered;
}

}  // namespace

SingleInstance::SingleInstance(std::unique_ptr<QLockFile> lock, QString lockPath, QString socketPath)
    : lock_(std::move(lock)), lockPath_(std::move(lockPath)), socketPath_(std::move(socketPath)) {}

SingleInstance::~SingleInstance() {
  if (server_ != nullptr) server_->close();  // removes the socket file
  lock_->unlock();
}

core::Result<SingleInstance::Outcome> SingleInstance::start(const QString& appId, const QStringList& arguments,
                                                            const QString& workingDirectory) {
  if (appId.isEmpty() || appId.contains(u'/')) {
    return makeError(ErrorCode::InvalidArgument, "invalid application identifier");
  }
  auto directory = privateDirectory();
  if (!directory) return std::move(directory).error();

  const QString base = *directory + u'/' + appId + u'-' + QString::number(currentUserId());
  const QString lockPath = base + u".lock"_s;
  const QString socketPath = base + u".sock"_s;
  if (QFile::encodeName(socketPath).size() > kMaxSocketPathBytes) {
    return makeError(ErrorCode::InvalidArgument,
                     "socket path too long for a local socket: " + socketPath.toStdString());
  }

  auto lock = std::make_unique<QLockFile>(lockPath);
  // Held for the program's whole life: only a dead owner makes it stale.
  lock->setStaleLockTime(0);
  const QDeadlineTimer deadline(kHandOverTimeoutMs);
  for (;;) {
    if (lock->tryLock(0)) {
      std::unique_ptr<SingleInstance> instance(new SingleInstance(std::move(lock), lockPath, socketPath));
      if (auto listening = instance->listen(); !listening) return std::move(listening).error();
      return Outcome{std::move(instance)};
    }
    if (lock->error() != QLockFile::LockFailedError) {
      return makeError(ErrorCode::System, "cannot create the lock file " + lockPath.toStdString());
    }
    // Another instance holds the lock: hand this launch over to it.
    const QByteArray frame = LaunchMessage{arguments, workingDirectory}.encode();
    if (frame.size() > kMaxMessageBytes) {
      return makeError(ErrorCode::TooLarge, "the command line is too long to hand to the running instance");
    }
    auto handed = handOver(socketPath, frame, deadline);
    if (!handed) return std::move(handed).error();
    if (*handed == HandOver::Delivered) return Outcome{};
    if (deadline.hasExpired()) {
      return makeError(ErrorCode::System, "another instance is running but does not answer at " +
                                              socketPath.toStdString());
    }
    QThread::msleep(kRetryPauseMs);
  }
}

core::Status SingleInstance::listen() {
  // A crashed instance may have left its socket behind; the lock says it is gone.
  QLocalServer::removeServer(socketPath_);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(socketPath_)) {
    return makeError(ErrorCode::System,
                     "cannot listen at " + socketPath_.toStdString() + ": " + server_->errorString().toStdString());
  }
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
  return core::Ok{};
}

void SingleInstance::onNewConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    const auto peer = peerUserId(socket->socketDescriptor());
    if (!peer || *peer != currentUserId()) {
      socket->abort();
      continue;
    }
    socket->setReadBufferSize(kMaxMessageBytes);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    // A peer that never finishes its message is dropped.
    QTimer::singleShot(kClientTimeoutMs, socket, &QLocalSocket::abort);
    onReadyRead(socket);
  }
}

void SingleInstance::onReadyRead(QLocalSocket* socket) {
  if (socket->state() != QLocalSocket::ConnectedState) return;
  if (socket->bytesAvailable() < LaunchMessage::kHeaderBytes) return;
  const auto total = LaunchMessage::frameLength(socket->peek(LaunchMessage::kHeaderBytes), kMaxMessageBytes);
  if (!total) {
    socket->abort();
    return;
  }
  if (socket->bytesAvailable() < *total) return;
  if (socket->bytesAvailable() > *total) {  // anything after the one message is a protocol fault
    socket->abort();
    return;
  }
  auto message = LaunchMessage::decode(socket->read(*total), kMaxMessageBytes);
  if (!message) {
    socket->abort();
    return;
  }
  socket->putChar(LaunchMessage::kLaunchAccepted);
  socket->flush();
  socket->disconnectFromServer();
  // Handled from the event loop, after the later launch has its answer.
  QMetaObject::invokeMethod(
      this,
      [this, launch = std::move(message).value()] { Q_EMIT secondLaunch(launch.arguments, launch.workingDirectory); },
      Qt::QueuedConnection);
}

}  // namespace pellvane::app
