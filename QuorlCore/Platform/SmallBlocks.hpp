#pragma once

// Small blocks freed through delete are kept per thread for that thread's next new of their size
// (SmallBlocks.cpp replaces the program's operator new and delete; sanitizer builds keep the
// standard ones).

#include <cstddef>

namespace quorl {

// Requests up to this many bytes are served from the kept blocks.
inline constexpr std::size_t kSmallBlockLimit = 256;

// Hands the calling thread's kept blocks back to malloc.
void releaseSmallBlocks() noexcept;
// The bytes the calling thread keeps now; 0 where blocks aren't kept.
std::size_t keptSmallBlockBytes() noexcept;

} // namespace quorl
