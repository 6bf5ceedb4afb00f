#pragma once
// Who is on the other end of a local connection. The backend is per OS
// (peer_credentials_posix.cpp compares SO_PEERCRED's user with this process's;
// a Windows backend compares the pipe client's token user with this one's).

#include <cstdint>

#include "core/util/result.h"

namespace pellvane::shell {

// Whether the peer of the connected local channel `connection` (a socket
// descriptor, or a pipe's handle on Windows) runs as this process's user.
[[nodiscard]] core::Result<bool> peerIsCurrentUser(std::intptr_t connection);

}  // namespace pellvane::shell
