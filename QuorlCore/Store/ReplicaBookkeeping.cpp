/*
 * Keeps key-value pairs in the cloud_local table and exposes SHA-256 hex digests through Library.
 */
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <string>

namespace quorl {

// Machine-local replication values (account, pause flag, seeding flags); never replicated.
std::optional<std::string> Library::localValue(std::string_view key) {
  auto rows = query("SELECT value FROM cloud_local WHERE key=?", {std::string(key)});
  // Both levels are checked because front() on an empty container is undefined.
  if (rows.empty() || rows.front().empty()) return std::nullopt;
  return rows.front().front();
}

void Library::setLocal(std::string_view key, std::string_view value) {
  // Overwriting relies on key being unique in the table; otherwise each call would add a row.
  query("INSERT OR REPLACE INTO cloud_local(key,value) VALUES(?,?)",
        {std::string(key), std::string(value)});
}

std::string Library::digest(std::string_view bytes) {
  return sha256Hex(bytes);
}

} // namespace quorl
