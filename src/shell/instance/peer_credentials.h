#pragma once
// Who is on the other end of a local socket. The backend is per OS
// (peer_credentials_posix.cpp reads SO_PEERCRED).

#include <cstdint>

#include "core/result.h"

namespace pellvane::shell {

// Numeric user id of the peer of the connected local socket `fd`.
[[nodiscard]] core::Result<std::uint32_t> peerUserId(std::intptr_t fd);

// This process's effective user id.
[[nodiscard]] std::uint32_t currentUserId();

}  // namespace pellvane::shell
