#include "QuorlCore/Store/PageCacheSlab.hpp"

#include <cstddef>
#include <mutex>
#include <new>
#include <sqlite3.h>

namespace quorl::PageCacheSlab {

namespace {

// The libraries' page size, and 32 MB of such pages.
constexpr int pageBytes = 4096;
constexpr int pages = 8192;

bool taken = false;

} // namespace

void reserve() {
  static std::once_flag once;
  std::call_once(once, [] {
    int header = 0;
    if (sqlite3_config(SQLITE_CONFIG_PCACHE_HDRSZ, &header) != SQLITE_OK) return;
    // Slots are 8-byte aligned; the block stays the process's, as SQLite keeps using it.
    const int slot = (pageBytes + header + 7) / 8 * 8;
    // Left unset, so the system hands pages in only as slots are first used.
    auto* block = new (std::nothrow) std::byte[static_cast<std::size_t>(slot) * pages];
    if (!block) return;
    if (sqlite3_config(SQLITE_CONFIG_PAGECACHE, block, slot, pages) != SQLITE_OK) {
      delete[] block; // SQLite was already initialised: it goes on allocating page by page
      return;
    }
    taken = true;
  });
}

bool reserved() {
  return taken;
}

} // namespace quorl::PageCacheSlab
