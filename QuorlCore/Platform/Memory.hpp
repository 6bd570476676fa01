#pragma once

// Memory the process is about to fill.

#include <cstddef>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace quorl {

// Maps the pages under [data, data + bytes) in one call, where filling fresh memory would take a
// page fault for each page, each dearer than the page's mapping (most of all in a virtual
// machine). Contents are left as they are. Only a hint: a kernel without the call (before Linux
// 5.14) or a range it refuses leaves the faults to come as usual.
inline void prefaultForWriting(const void* data, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  if (!data || bytes == 0) return;
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(data) & ~(page - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(data) + bytes;
  ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)bytes;
#endif
}

} // namespace quorl
