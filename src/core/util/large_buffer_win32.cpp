#include "core/util/large_buffer.h"

namespace pellvane::core::platform {

void adviseLargeBuffer(void* data, std::size_t size) noexcept {
  // Windows gives large pages only with a privilege a user does not hold.
  (void)data;
  (void)size;
}

}  // namespace pellvane::core::platform
