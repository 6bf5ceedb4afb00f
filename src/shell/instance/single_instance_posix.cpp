// The POSIX backend of the single instance. The directory is $XDG_RUNTIME_DIR
// when it is a private directory of this user, otherwise
// $XDG_STATE_HOME/pellvane (default ~/.local/state/pellvane), created 0700:
// never a shared folder such as /tmp, where another user could create the
// name first. A directory that is not private (a link, another owner, open to
// others) is refused. Tests isolate instances by giving each run its own
// XDG_RUNTIME_DIR.
#include "shell/instance/single_instance.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "core/files/file_system.h"
#include "shell/instance/peer_credentials.h"

namespace pellvane::shell {

using namespace Qt::StringLiterals;

namespace {

using core::ErrorCode;
using core::makeError;
using Clock = std::chrono::steady_clock;

// How long a later launch keeps trying to reach the running instance (it may
// still be starting up, or just ending), and how long a connection may take to
// deliver its message.
constexpr auto kHandOverTimeout = std::chrono::seconds(15);
constexpr auto kRetryPause = std::chrono::milliseconds(100);
constexpr int kClientTimeoutMs = 5000;
// sun_path holds 108 bytes; QLocalServer binds at "<name>XXXXXX/s" before renaming.
constexpr std::size_t kMaxSocketPathBytes = 96;

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

core::Error systemFailure(const std::string& what, int code) {
  return makeError(ErrorCode::System, what + ": " + core::platform::systemErrorText(code));
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// A directory that exists, is not a symbolic link, belongs to this user and
// admits nobody else.
bool isPrivateDirectory(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

std::string homeDirectory() {
  std::string home = environment("HOME");
  if (home.starts_with('/')) return home;
  if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr && entry->pw_dir != nullptr) {
    home = entry->pw_dir;
    if (home.starts_with('/')) return home;
  }
  return {};
}

// Creates every missing folder of the absolute `path`, each 0700.
core::Status makeFolders(const std::string& path) {
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string prefix = path.substr(0, end);
    struct stat info {};
    if (::stat(prefix.c_str(), &info) != 0) {
      if (errno != ENOENT || (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)) {
        return systemFailure("cannot create " + prefix, errno);
      }
    }
    if (end == std::string::npos) return core::Ok{};
  }
}

core::Result<std::string> privateDirectory() {
  const std::string runtime = environment("XDG_RUNTIME_DIR");
  if (runtime.starts_with('/') && isPrivateDirectory(runtime)) return runtime;

  // Under the user's own home: no one else can take the name first.
  std::string state = environment("XDG_STATE_HOME");
  if (!state.starts_with('/')) {
    const std::string home = homeDirectory();
    if (home.empty()) {
      return makeError(
          ErrorCode::System,
          "no private folder for the running instance: XDG_RUNTIME_DIR is not private and there is no home folder");
    }
    state = home + "/.local/state";
  }
  const std::string folder = state + "/pellvane";
  if (auto made = makeFolders(folder); !made) return std::move(made).error();
  if (!isPrivateDirectory(folder)) {
    return makeError(ErrorCode::System, folder + " is not a private directory of this user; remove it and start again");
  }
  return folder;
}

// Takes the lock at `path`: the descriptor holding it, -1 when another process
// holds it. The file may be unlinked by an instance that is just ending, after
// this process opened it; a lock on such a file locks nothing, so it is taken
// again on the file now at `path`.
core::Result<int> tryLock(const std::string& path) {
  for (;;) {
    Descriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) return systemFailure("cannot open the lock file " + path, errno);
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return -1;
      return systemFailure("cannot lock " + path, errno);
    }
    struct stat held {};
    struct stat named {};
    if (::fstat(fd.get(), &held) != 0) return systemFailure("cannot read the lock file " + path, errno);
    if (::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      return fd.release();
    }
  }
}

enum class HandOver { Delivered, NotListening };

// Waits for `events` on `fd` until `deadline`; false when the time ran out.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd waiting{fd, events, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// Sends the launch to whoever listens at `socketPath`, with plain socket calls
// (no Qt event machinery exists yet). NotListening when nobody accepts the
// connection; an error when the peer is not ours or does not acknowledge.
core::Result<HandOver> handOver(const std::string& socketPath, const QByteArray& frame, Clock::time_point deadline) {
  Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return systemFailure("cannot create a local socket", errno);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Not there yet (still starting), gone (just ending), or its queue is full.
    return HandOver::NotListening;
  }

  // Never hand a command line to a listener of another user.
  const auto sameUser = peerIsCurrentUser(fd.get());
  if (!sameUser || !*sameUser) {
    return makeError(ErrorCode::Verification, "the running instance's socket belongs to another user");
  }

  for (qsizetype sent = 0; sent < frame.size();) {
    const ssize_t written =
        ::send(fd.get(), frame.constData() + sent, static_cast<std::size_t>(frame.size() - sent), MSG_NOSIGNAL);
    if (written > 0) {
      sent += written;
    } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
      return systemFailure("could not hand the launch to the running instance", errno);
    } else if (!waitFor(fd.get(), POLLOUT, deadline)) {
      return makeError(ErrorCode::System, "could not hand the launch to the running instance: it does not read");
    }
  }
  for (;;) {
    char answer = 0;
    const ssize_t got = ::recv(fd.get(), &answer, 1, 0);
    if (got == 1) {
      if (answer != LaunchMessage::kLaunchAccepted) break;
      return HandOver::Delivered;
    }
    if (got == 0 || (errno != EAGAIN && errno != EINTR)) break;
    if (!waitFor(fd.get(), POLLIN, deadline)) break;
  }
  return makeError(ErrorCode::Format, "the running instance did not accept the launch");
}

}  // namespace

SingleInstance::SingleInstance(std::intptr_t lock, QString lockPath, QString socketPath)
    : lock_(lock), lockPath_(std::move(lockPath)), socketPath_(std::move(socketPath)) {}

SingleInstance::~SingleInstance() {
  if (server_ != nullptr) server_->close();  // removes the socket file
  // Unlinked while still locked: a later launch that opened the old file sees
  // it is no longer the one at the path and takes the lock again.
  ::unlink(QFile::encodeName(lockPath_).constData());
  ::close(static_cast<int>(lock_));
}

core::Result<SingleInstance::Outcome> SingleInstance::start(const QString& appId, const LaunchMessage& launch) {
  if (appId.isEmpty() || appId.contains(u'/')) {
    return makeError(ErrorCode::InvalidArgument, "invalid application identifier");
  }
  auto directory = privateDirectory();
  if (!directory) return std::move(directory).error();
  // The socket is handed to QLocalServer as text: its bytes must survive the trip.
  if (QFile::encodeName(QFile::decodeName(QByteArray::fromStdString(*directory))).toStdString() != *directory) {
    return makeError(ErrorCode::InvalidArgument, "the folder " + *directory + " has a name that is not UTF-8");
  }

  const std::string base = *directory + '/' + appId.toStdString() + '-' + std::to_string(::geteuid());
  const std::string lockPath = base + ".lock";
  const std::string socketPath = base + ".sock";
  if (socketPath.size() > kMaxSocketPathBytes) {
    return makeError(ErrorCode::InvalidArgument, "socket path too long for a local socket: " + socketPath);
  }

  const auto deadline = Clock::now() + kHandOverTimeout;
  QByteArray frame;
  for (;;) {
    auto locked = tryLock(lockPath);
    if (!locked) return std::move(locked).error();
    if (*locked >= 0) {
      return Outcome{std::unique_ptr<SingleInstance>(
          new SingleInstance(*locked, QFile::decodeName(QByteArray::fromStdString(lockPath)),
                             QFile::decodeName(QByteArray::fromStdString(socketPath))))};
    }
    // Another instance holds the lock: hand this launch over to it.
    if (frame.isEmpty()) {
      frame = launch.encode();
      if (frame.size() > kMaxMessageBytes) {
        return makeError(ErrorCode::TooLarge, "the command line is too long to hand to the running instance");
      }
    }
    auto handed = handOver(socketPath, frame, deadline);
    if (!handed) return std::move(handed).error();
    if (*handed == HandOver::Delivered) return Outcome{};
    if (Clock::now() >= deadline) {
      return makeError(ErrorCode::System, "another instance is running but does not answer at " + socketPath);
    }
    std::this_thread::sleep_for(kRetryPause);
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
    const auto sameUser = peerIsCurrentUser(socket->socketDescriptor());
    if (!sameUser || !*sameUser) {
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

}  // namespace pellvane::shell
