#include "QuorlCore/Platform/Memory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/resource.h>

namespace quorl {
namespace {

long minorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

std::size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Takes `bytes` from the heap, writes every page of them and frees them again; the faults it
// took. The barrier keeps the compiler from leaving the block out.
long faultsToFill(std::size_t bytes) {
  const long before = minorFaults();
  char* block = static_cast<char*>(std::malloc(bytes));
  std::memset(block, 1, bytes);
  asm volatile("" : : "r"(block) : "memory");
  std::free(block);
  return minorFaults() - before;
}

TEST(HeapPolicy, FreedMemoryIsKeptForTheNextUseAndHandedBackWhenAsked) {
  if (!keepFreedMemory()) GTEST_SKIP() << "This heap is not glibc's.";
  constexpr std::size_t block = std::size_t{1} << 20;
  const long first = faultsToFill(block);
  // The same megabyte again comes from the pages the first one faulted in: by default it would be
  // mapped afresh, or trimmed from the heap's top, and fault each of its 256 pages again.
  const long second = faultsToFill(block);
  EXPECT_LT(second, 16) << "first fill: " << first << " faults";

  // Kept memory stays resident until it is handed back.
  constexpr std::size_t kept = std::size_t{6} << 20;
  static_assert(kept < kKeptFreeBytes);
  faultsToFill(kept);
  const std::size_t holding = residentBytes();
  returnFreedMemory();
  EXPECT_GE(holding - std::min(holding, residentBytes()), std::size_t{4} << 20);
}

} // namespace
} // namespace quorl
