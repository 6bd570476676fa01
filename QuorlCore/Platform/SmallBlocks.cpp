// The program's operator new and delete: small blocks a thread frees are kept in lists by size for
// that thread's next allocations, in front of malloc. glibc's own per-thread cache holds seven
// blocks of a size; work that frees thousands of small blocks and asks for as many again (every
// parse of a long reply, a chat's rows, a layout) sends the rest through its bins, and the first
// large request after them merges them all. A 100 KB reply's parse spent an eighth of its time in
// malloc and free.
//
// Sanitizer builds keep the standard operators, whose checks replace these.

#include "QuorlCore/Platform/SmallBlocks.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUORL_SMALL_BLOCKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
#define QUORL_SMALL_BLOCKS 0
#endif
#endif
#ifndef QUORL_SMALL_BLOCKS
#define QUORL_SMALL_BLOCKS 1
#endif

namespace quorl {

#if QUORL_SMALL_BLOCKS

namespace {

// Sizes up to 256 bytes in steps of 16: a block of class c is a malloc of (c + 1) * 16 bytes, so
// any request of that class fits any block kept for it.
constexpr std::size_t kStep = 16;
constexpr std::size_t kClasses = kSmallBlockLimit / kStep;
// What one thread keeps at most: enough for a long reply's parse, little beside a heap of
// megabytes, and blocks of one size never stand in for another's for long.
constexpr std::size_t kKeptBytes = std::size_t{512} << 10;

struct Free {
  Free* next;
};

enum class State : unsigned char {
  unregistered, // nothing kept yet: the thread's end doesn't know of the bins
  open,
  closed, // the thread is ending: blocks go straight to free
};

struct Bins {
  Free* head[kClasses];
  std::size_t bytes;
  State state;
};

// Trivially destructible and zero-initialised, so reading it needs no guard.
constinit thread_local Bins bins{};

void emptyBins() noexcept {
  for (std::size_t c = 0; c < kClasses; ++c) {
    for (Free* block = bins.head[c]; block;) {
      Free* next = block->next;
      std::free(block);
      block = next;
    }
    bins.head[c] = nullptr;
  }
  bins.bytes = 0;
}

struct ThreadEnd {
  ~ThreadEnd() {
    emptyBins();
    bins.state = State::closed;
  }
};

inline std::size_t classOf(std::size_t size) noexcept {
  return (size - 1) / kStep;
}

void* allocate(std::size_t size) {
  if (size - 1 < kSmallBlockLimit) { // a size of 0 wraps past the limit
    const std::size_t c = classOf(size);
    if (Free* block = bins.head[c]) {
      bins.head[c] = block->next;
      bins.bytes -= (c + 1) * kStep;
      return block;
    }
    if (void* block = std::malloc((c + 1) * kStep)) return block;
  } else if (void* block = std::malloc(size == 0 ? 1 : size)) {
    return block;
  }
  throw std::bad_alloc();
}

inline void keep(void* block, std::size_t c) noexcept {
  auto* freed = static_cast<Free*>(block);
  freed->next = bins.head[c];
  bins.head[c] = freed;
  bins.bytes += (c + 1) * kStep;
}

// The first block a thread keeps registers the handing back at its end.
[[gnu::noinline]] void releaseSlowly(void* block, std::size_t size) noexcept {
  if (block && size - 1 < kSmallBlockLimit && bins.state == State::unregistered) {
    bins.state = State::open;
    thread_local ThreadEnd end;
    (void)end;
    keep(block, classOf(size));
    return;
  }
  std::free(block);
}

void release(void* block, std::size_t size) noexcept {
  if (size - 1 < kSmallBlockLimit && bins.state == State::open && block) {
    const std::size_t c = classOf(size);
    if (bins.bytes + (c + 1) * kStep <= kKeptBytes) {
      keep(block, c);
      return;
    }
  }
  releaseSlowly(block, size);
}

} // namespace

void releaseSmallBlocks() noexcept {
  emptyBins();
}

std::size_t keptSmallBlockBytes() noexcept {
  return bins.bytes;
}

#else

void releaseSmallBlocks() noexcept {}

std::size_t keptSmallBlockBytes() noexcept {
  return 0;
}

#endif

} // namespace quorl

#if QUORL_SMALL_BLOCKS

// The replaceable forms that take a size; the rest (arrays, nothrow) call these. A delete without
// its size can't tell the block's class, so it frees: every block here is malloc's own.
void* operator new(std::size_t size) {
  return quorl::allocate(size);
}
void operator delete(void* block, std::size_t size) noexcept {
  quorl::release(block, size);
}
void operator delete(void* block) noexcept {
  std::free(block);
}

#endif
