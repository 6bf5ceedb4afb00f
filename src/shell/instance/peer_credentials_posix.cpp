/*
 * Asks the kernel who is at the other end of a Unix socket and compares that user with this
 * process's effective user.
 */
#include "shell/instance/peer_credentials.h"

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include "core/files/file_system.h"

namespace pellvane::shell {

core::Result<bool> peerIsCurrentUser(std::intptr_t connection) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(static_cast<int>(connection), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    return core::platform::systemError(errno);
  }
  // A shorter answer could leave uid at its initial zero, which is root's.
  if (size != sizeof credentials) {
    return core::makeError(core::ErrorCode::System, "peer credentials unavailable");
  }
  return credentials.uid == ::geteuid();
}

}  // namespace pellvane::shell
