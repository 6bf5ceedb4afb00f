#include "shell/instance/peer_credentials.h"

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/platform/file_system.h"
namespace pellvane::shell {

core::Result<std::uint32_t> peerUserId(std::intptr_t fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    return core::platform::systemError(errno);
  }
  if (size != sizeof credentials) {
    return core::makeError(core::ErrorCode::System, "peer credentials unavailable");
  }
  return static_cast<std::uint32_t>(credentials.uid);
}

std::uint32_t currentUserId() { return static_cast<std::uint32_t>(::geteuid()); }

}  // namespace pellvane::shell
