/*
 * Passes the kernel a huge-page hint for buffers of at least 4 MiB, ignoring the outcome because
 * the memory works either way.
 */
#include "core/util/large_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace pellvane::core::platform {

void adviseLargeBuffer(void* data, std::size_t size) noexcept {
#if defined(MADV_HUGEPAGE)
  constexpr std::size_t kMinimum = std::size_t{4} << 20;
  if (data == nullptr || size < kMinimum) return;
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pageSize <= 0) return;
  const auto page = static_cast<std::uintptr_t>(pageSize);
  // madvise needs a page-aligned start, so the range shrinks inward to whole pages: with 4096-byte
  // pages, 0x1010 becomes 0x2000.
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace pellvane::core::platform
