#include "QuorlCore/Platform/SmallBlocks.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <malloc.h>
#include <new>
#include <thread>
#include <vector>

namespace quorl {
namespace {

// A delete with the block's size, as the standard containers call it where the compiler has it.
void release(void* block, std::size_t size) {
#ifdef __cpp_sized_deallocation
  ::operator delete(block, size);
#else
  (void)size;
  ::operator delete(block);
#endif
}

// Whether this build keeps blocks at all (sanitizer builds keep the standard operators).
bool blocksKept() {
  releaseSmallBlocks();
  void* block = ::operator new(32);
  release(block, 32);
  const bool kept = keptSmallBlockBytes() > 0;
  releaseSmallBlocks();
  return kept;
}

// A kept block serves any later request of its class, so each must have room for the largest
// size of its class, whatever size it was first asked for.
TEST(SmallBlocks, ABlockKeptForOneSizeHoldsEverySizeItServes) {
  if (!blocksKept()) GTEST_SKIP() << "This build keeps the standard operators.";
  struct Case {
    std::size_t first, later;
  };
  const std::vector<Case> cases = {{1, 16}, {17, 32}, {33, 48}, {200, 208}, {241, 256}};
  for (const auto& [first, later] : cases) {
    releaseSmallBlocks();
    void* block = ::operator new(first);
    release(block, first);
    void* again = ::operator new(later);
    EXPECT_EQ(again, block) << first << " then " << later;
    EXPECT_GE(malloc_usable_size(again), later) << first << " then " << later;
    release(again, later);
  }
  // Past the limit, and a size of 0, are malloc's alone: nothing is kept for them.
  releaseSmallBlocks();
  for (const std::size_t size : {std::size_t{0}, kSmallBlockLimit + 1, std::size_t{4096}}) {
    void* block = ::operator new(size);
    EXPECT_GE(malloc_usable_size(block), size);
    release(block, size);
    EXPECT_EQ(keptSmallBlockBytes(), 0u) << size;
  }
  releaseSmallBlocks();
}

TEST(SmallBlocks, KeepsABoundedAmountAndHandsItBack) {
  if (!blocksKept()) GTEST_SKIP() << "This build keeps the standard operators.";
  releaseSmallBlocks();
  std::vector<void*> blocks(40000);
  for (void*& block : blocks) block = ::operator new(64);
  for (void* block : blocks) release(block, 64);
  // 2.5 MB freed: a bounded part of it kept, the rest freed at once.
  EXPECT_GT(keptSmallBlockBytes(), 0u);
  EXPECT_LE(keptSmallBlockBytes(), std::size_t{512} << 10);
  releaseSmallBlocks();
  EXPECT_EQ(keptSmallBlockBytes(), 0u);
}

// A thread's kept blocks are freed when it ends, so threads that come and go leak nothing.
TEST(SmallBlocks, AnEndingThreadHandsItsBlocksBack) {
  if (!blocksKept()) GTEST_SKIP() << "This build keeps the standard operators.";
  const auto inUse = [] { return mallinfo2().uordblks; };
  const auto churn = [] {
    std::vector<void*> blocks(4000);
    for (void*& block : blocks) block = ::operator new(96);
    for (void* block : blocks) release(block, 96);
  };
  std::thread(churn).join(); // the first thread's arena and bookkeeping, made once
  const std::size_t before = inUse();
  for (int i = 0; i < 8; ++i) std::thread(churn).join();
  // Eight threads each keeping their 4,000 blocks (112 bytes of heap each) would hold 3.5 MB.
  EXPECT_LT(inUse(), before + (std::size_t{64} << 10));
}

} // namespace
} // namespace quorl
