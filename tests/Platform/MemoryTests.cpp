#include "QuorlCore/Platform/Memory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <vector>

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

// Runs `check` in a process of its own, whose heap is as fresh as a start's, after the heap
// policy is set: in a process that ran other tests first, their freed memory decides what the heap
// keeps and trims. `check` says what went wrong, or nothing.
void expectInFreshProcess(std::string (*check)()) {
  if (!keepFreedMemory()) GTEST_SKIP() << "This heap is not glibc's.";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        keepFreedMemory();
        const std::string wrong = check();
        std::fputs(wrong.c_str(), stderr);
        std::_Exit(wrong.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

std::string keptHeapFaults() {
  std::ostringstream wrong;
  constexpr std::size_t block = std::size_t{1} << 20;
  const long first = faultsToFill(block);
  // The same megabyte again comes from the pages the first one faulted in: by default it would be
  // mapped afresh, or trimmed from the heap's top, and fault each of its 256 pages again.
  const long second = faultsToFill(block);
  if (second >= 16) wrong << "the second fill took " << second << " faults, the first " << first;

  // Kept memory stays resident until it is handed back.
  constexpr std::size_t kept = std::size_t{6} << 20;
  static_assert(kept < kKeptFreeBytes);
  faultsToFill(kept);
  const std::size_t holding = residentBytes();
  returnFreedMemory();
  const std::size_t returned = holding - std::min(holding, residentBytes());
  if (returned < std::size_t{4} << 20) wrong << "; only " << returned << " bytes handed back";
  return wrong.str();
}

TEST(HeapPolicyDeathTest, FreedMemoryIsKeptForTheNextUseAndHandedBackWhenAsked) {
  expectInFreshProcess(keptHeapFaults);
}

// The kernel's setting for large pages of anonymous memory: "always", "madvise" or "never".
std::string largePageSetting() {
  std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string line;
  std::getline(in, line);
  const auto open = line.find('['), close = line.find(']');
  return open == std::string::npos || close == std::string::npos
             ? "never"
             : line.substr(open + 1, close - open - 1);
}

// Faults where the kernel wanted a large page and had none to give.
long largePageFallbacks() {
  std::ifstream in("/proc/vmstat");
  std::string name;
  long value = 0;
  while (in >> name >> value) {
    if (name == "thp_fault_fallback") return value;
  }
  return 0;
}

// The start of the mapping holding `address` and its flags, as /proc/self/smaps gives them.
std::pair<std::uintptr_t, std::string> mappingOf(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  bool holds = false;
  std::uintptr_t start = 0;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t begin = 0, end = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> begin >> dash >> end && dash == '-' && line.find(' ') > 8) {
      holds = begin <= at && at < end;
      start = begin;
    } else if (holds && line.starts_with("VmFlags:")) {
      return {start, line.substr(8)};
    }
  }
  return {0, ""};
}

// A start's heap: the large step, a chat's rows read into it, then the step restored and a
// start's worth of transient memory freed. What went wrong, or nothing. In a process that ran
// other tests first, a free block of theirs can stand where the step's first block would go.
std::string startHeapFaults() {
  std::ostringstream wrong;
  if (!growHeapInLargePages()) return "the heap did not take the large step";
  if (growHeapInLargePages()) wrong << "a second call grew the heap again; ";
  // Eight megabytes of small blocks, as a chat's rows are read. The list of them never moves: a
  // list moved past the blocks would keep the heap's top from taking them back when they are freed.
  constexpr std::size_t transient = std::size_t{24} << 20;
  std::vector<char*> blocks;
  blocks.reserve(transient / 4000);
  const long fallbacks = largePageFallbacks();
  const long before = minorFaults();
  for (int i = 0; i < 2048; ++i) {
    blocks.push_back(static_cast<char*>(std::malloc(4000)));
    std::memset(blocks.back(), 1, 4000);
  }
  const long faults = minorFaults() - before;
  // The blocks come from the step's mapping, which starts at a large-page boundary and asks for
  // large pages.
  const auto [start, flags] = mappingOf(blocks.front());
  if (start % kLargePageBytes != 0) wrong << "the step starts off a boundary; ";
  if (flags.find(" hg") == std::string::npos)
    wrong << "no large pages asked for: " << flags << "; ";
  if (mappingOf(blocks.back()).first != start) wrong << "the blocks lie in two mappings; ";
  for (char* block : blocks) std::free(block);
  // A fault for each large page rather than 2,000 for the small ones, where the kernel had them.
  if (largePageSetting() != "never" && largePageFallbacks() == fallbacks && faults >= 64) {
    wrong << faults << " faults for eight megabytes; ";
  }

  // Once the start is over, what it freed at the heap's top goes back to the system; during the
  // start the step keeps it as spare room.
  restoreHeapStep();
  static_assert(transient > kKeptFreeBytes + (std::size_t{8} << 20));
  blocks.clear();
  for (std::size_t i = 0; i < transient / 4000; ++i) {
    blocks.push_back(static_cast<char*>(std::malloc(4000)));
    std::memset(blocks.back(), 1, 4000);
  }
  const std::size_t holding = residentBytes();
  for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) std::free(*block);
  const std::size_t returned = holding - std::min(holding, residentBytes());
  if (returned < std::size_t{8} << 20) wrong << "only " << returned << " bytes returned; ";
  return wrong.str();
}

TEST(HeapPolicyDeathTest, WhatAStartFillsFirstLiesInLargePages) {
  expectInFreshProcess(startHeapFaults);
}

} // namespace
} // namespace quorl
