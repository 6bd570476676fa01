#pragma once

// SQLite's page cache for the whole process, in one block reserved before the first connection.
//
// Without it every page a connection reads into its cache is a fresh allocation of its own, and
// in a process just started each one faults a page of memory in: opening a long chat first thing
// read some 8 MB and spent most of its time faulting. Slots of the block are reused as pages come
// and go, and the block is touched only as far as it has been used.
//
// Invariants kept here:
// - `reserve` runs before SQLite initialises, or changes nothing: SQLite takes this setting only
//   then, and every connection shares the block once it has it.
// - The block holds as many pages as the writer's cache (Library.cpp's cache_size), shared by
//   every connection: once nine tenths of it are in use, a cache that wants another page reuses
//   one of its own clean pages where it can (SQLite's memory-pressure rule) and otherwise, like
//   pages larger than the slots, gets it from SQLite's allocator.

namespace quorl::PageCacheSlab {

// Hands SQLite the block, once per process; later calls do nothing.
void reserve();

// Whether SQLite took the block.
[[nodiscard]] bool reserved();

} // namespace quorl::PageCacheSlab
