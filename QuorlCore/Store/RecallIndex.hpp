#pragma once

// The recall index: handle words and slugs, the caseless containment test behind quorl_contains,
// and the tables, triggers and SQL functions that keep the index as part of the schema. Searching
// it lives in Recall/.

#include "QuorlCore/Store/Library.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace quorl {

// The handle words. A slug selects words by position, so the order never changes.
const std::vector<std::string>& recallAdjectives();
const std::vector<std::string>& recallNouns();

// An adjective, "-" and a noun picked by the SHA-256 of the bytes. Taken handles get their
// numeric suffix from the trigger that names chats, not here.
std::string recallSlug(std::string_view bytes);

// Whether `needle` occurs in `text` ignoring case, by canonical caseless matching (full Unicode
// case folding, no locale). Diacritics count: a match may not end inside a letter's combining
// marks, so neither "café" nor "cafe\u0301" contains "cafe". The empty needle occurs everywhere.
// Ill-formed UTF-8 reads as U+FFFD.
bool recallContains(std::string_view text, std::string_view needle);

// The recall index is part of the schema: its tables, the triggers that keep them, and the SQL
// functions those triggers call, registered on every connection.
class RecallIndex {
 public:
  explicit RecallIndex(Library& library) : library_(library) {}

  // quorl_slug, quorl_answer and quorl_contains, and the FTS5 auxiliary functions quorl_matched
  // (whether the row's match stands in a given column) and quorl_rank (bm25's weight, bit for
  // bit, with the index's name first). "Couldn’t initialize library search" when any of them
  // cannot be registered.
  static void registerRecallFunctions(sqlite3* db, bool innocuous);
  [[nodiscard]] static const std::string& recallMigration();
  [[nodiscard]] static const std::string& prefixSearchMigration();
  // Builds the temporary index a recall search reads on a library opened before the index
  // existed; nothing when the index is there.
  void prepareRecall(bool literalPrefixes);
  // Rebuilds the recall documents in a transaction of its own.
  void reindex();

 private:
  Library& library_;
};

} // namespace quorl
