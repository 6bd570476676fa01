#pragma once

// Memory the process is about to fill, and what its heap keeps of what it frees.

#include <cstddef>
#include <cstdint>
#include <malloc.h>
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

// Freed memory a heap keeps at its top for its next use, past which it hands nearly all of it back;
// and the size from which a block is mapped for itself and unmapped when freed (the most glibc
// allows). A parse of a long reply frees a megabyte or two at a time; a start, more, once.
inline constexpr std::size_t kKeptFreeBytes = std::size_t{8} << 20;
inline constexpr std::size_t kOwnMappingBytes = std::size_t{32} << 20;

// Keeps freed memory in the heap while the application works. By default glibc unmaps each freed
// block over 128 KB at once and trims the heap's free top past twice the largest such block, so
// work that frees hundreds of kilobytes and asks for them again (every parse of a long reply, a
// chat's rows, a layout) faults every page of them in anew: a 100 KB reply's parse took 220
// faults and half again its own time. Called at start, before other threads. False when the heap
// did not take it (a sanitizer's heap stands in for glibc's).
inline bool keepFreedMemory() {
  return ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnMappingBytes)) == 1 &&
         ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptFreeBytes)) == 1;
}

// Hands the free memory the heaps keep back to the system, wherever it lies in them: for when
// the application leaves the user's front.
inline void returnFreedMemory() {
  ::malloc_trim(0);
}

} // namespace quorl
