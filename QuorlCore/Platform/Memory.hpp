#pragma once

// Memory the process is about to fill, and what its heap keeps of what it frees.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

// The step by which the heap grows past its first megabytes, and the large page that backs it.
inline constexpr std::size_t kHeapStepBytes = std::size_t{64} << 20;
inline constexpr std::size_t kLargePageBytes = std::size_t{2} << 20;

// Grows the heap now by one step and asks the kernel to back that step with 2 MB pages: what a
// start fills first (the library's caches, the chat it opens, its first screen) then takes a
// fault per 2 MB instead of one per 4 KB page: opening a chat of 2,000 messages at start took
// 1,000 faults, half its time. restoreHeapStep ends the large step once the start is over; the
// heaps of other threads keep small pages. Only a hint: a kernel that gives no large
// pages, or a heap that is not glibc's, leaves the step as it was. Called once at start, after
// keepFreedMemory (so the blocks below come from the heap) and before other threads. True when
// the step was asked for.
inline bool growHeapInLargePages() {
#ifdef MADV_HUGEPAGE
  static void* filler = nullptr; // see below
  if (filler) return false;
  if (::mallopt(M_TOP_PAD, static_cast<int>(kHeapStepBytes)) != 1) return false;
  // A block a page more than the heap's top holds makes the heap grow by the step; freed, it joins
  // the top again, which keeps the step. Nothing past its end has been written.
  const std::uintptr_t written = reinterpret_cast<std::uintptr_t>(::sbrk(0)) + 2 * 4096;
  void* grown = ::malloc(::mallinfo2().keepcost + 4096);
  // Kept from the optimiser, which may leave out a block that is freed unused.
  asm volatile("" : : "r"(grown) : "memory");
  ::free(grown);
  const auto brk = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  const std::uintptr_t top = brk - ::mallinfo2().keepcost; // where new blocks are cut from
  const std::uintptr_t first = (written + kLargePageBytes - 1) & ~(kLargePageBytes - 1);
  const std::uintptr_t last = brk & ~(kLargePageBytes - 1);
  if (!grown || first >= last || top >= first) return false;
  // Asked before anything there is written: a large page backs only a range with no small page.
  if (::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE) != 0) return false;
  // The top moves to the boundary behind a block kept for good, so that what the start fills lies
  // in whole large pages. The block's pages are never written but for its first.
  void* block = ::malloc(first - top - sizeof(std::size_t));
  if (reinterpret_cast<std::uintptr_t>(block) != top + 2 * sizeof(std::size_t)) {
    ::free(block); // cut from elsewhere: the top stays where it was, and its pages small
    return false;
  }
  filler = block;
  return true;
#else
  return false;
#endif
}

// glibc's own step, for the heap once the start is over.
inline constexpr std::size_t kSmallHeapStepBytes = std::size_t{128} << 10;

// Once the start is over, the heap grows and trims by glibc's small step again: what the start
// freed goes back to the system instead of staying resident as the large step's spare room, which
// held 17 MB more after a start. The large pages already there stay.
// Called beside other threads: glibc reads the step unlocked, and each reader takes the old or
// the new one, both sound.
inline void restoreHeapStep() {
  ::mallopt(M_TOP_PAD, static_cast<int>(kSmallHeapStepBytes));
}

// Hands the free memory the heaps keep back to the system, wherever it lies in them: for when
// the application leaves the user's front.
inline void returnFreedMemory() {
  ::malloc_trim(0);
}

} // namespace quorl
