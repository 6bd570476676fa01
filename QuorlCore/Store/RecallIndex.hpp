#pragma once

// The recall index: handle words and slugs, the caseless containment test behind quorl_contains,
// and the tables, triggers and SQL functions that keep the index as part of the schema. Searching
// it lives in Recall/.

#include "QuorlCore/Store/Library.hpp"

#include <cstdint>
#include <map>
#include <optional>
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

// What quorl_rank keeps on one connection while a recall search holds it
// (`RecallIndex::RankScope`):
// - the size of each document it ranks, per index, from one search to the next while the index's
//   stamp stays the same (any other stamp empties it first);
// - each phrase's inverse frequency, from one pass of a search to the next, which repeat the first
//   pass's phrases in the same order, on the same index.
// Rankings run outside a scope read everything from the file.
class RecallRankCache {
 public:
  // Sizes in tokens by document number; -1 where not yet read.
  class Sizes {
   public:
    [[nodiscard]] std::optional<int> find(std::int64_t row) const;
    void store(std::int64_t row, int size);

   private:
    // Turn documents have positive numbers, chat documents negative ones; a number's place in
    // its vector.
    static std::uint64_t slot(std::int64_t row);
    std::vector<std::int32_t> turns_;
    std::vector<std::int32_t> chats_;
  };
  struct Frequencies {
    std::string index;
    std::vector<double> inverse;
  };

  void open(const std::optional<Library::WriteStamp>& stamp);
  void close();
  // The sizes of the docsize table named, or none outside a scope or when this connection's own
  // writes have yet to commit.
  [[nodiscard]] Sizes* sizes(const std::string& table);
  // The inverse frequencies worked out earlier in this scope, if any.
  [[nodiscard]] std::optional<Frequencies>& frequencies() { return frequencies_; }
  [[nodiscard]] bool isOpen() const { return open_; }

 private:
  bool open_ = false;
  std::optional<Library::WriteStamp> stamp_;
  std::map<std::string, Sizes, std::less<>> sizes_;
  std::optional<Frequencies> frequencies_;
};

// The recall index is part of the schema: its tables, the triggers that keep them, and the SQL
// functions those triggers call, registered on every connection.
class RecallIndex {
 public:
  explicit RecallIndex(Library& library) : library_(library) {}

  // quorl_slug, quorl_answer and quorl_contains, and the FTS5 auxiliary functions quorl_matched
  // (whether the row's match stands in a given column) and quorl_rank (bm25's weight, bit for
  // bit, with the index's name first). "Couldn’t initialize library search" when any of them
  // cannot be registered.
  // `cache`, when given, outlives the connection.
  static void registerRecallFunctions(sqlite3* db, bool innocuous,
                                      RecallRankCache* cache = nullptr);
  [[nodiscard]] static const std::string& recallMigration();
  [[nodiscard]] static const std::string& prefixSearchMigration();
  // Builds the temporary index a recall search reads on a library opened before the index
  // existed; nothing when the index is there.
  void prepareRecall(bool literalPrefixes);
  // Opens the connection's rank cache until the scope ends; the caller holds the connection lock
  // throughout.
  class RankScope {
   public:
    explicit RankScope(Library& library);
    ~RankScope();
    RankScope(const RankScope&) = delete;
    RankScope& operator=(const RankScope&) = delete;

   private:
    Library& library_;
  };
  // Rebuilds the recall documents in a transaction of its own.
  void reindex();

  // Holds back the recall documents (and so the full-text indexing) of the chats and messages
  // inserted inside the caller's transaction, and writes them in one pass when `finish` is
  // called: row by row, each statement that writes a full-text index ends by writing out its
  // pending terms, which for a restore of thousands of chats costs more than the rows themselves.
  // Chat handles and turn numbers are still given as each row goes in.
  //
  // The library's own triggers are dropped while held (temporary ones stand in for them) and put
  // back by `finish`, so a transaction that holds indexing must end in `finish` or roll back;
  // either way no other connection ever sees the triggers missing.
  class HeldIndexing {
   public:
    explicit HeldIndexing(Library& library);
    HeldIndexing(const HeldIndexing&) = delete;
    HeldIndexing& operator=(const HeldIndexing&) = delete;
    // Puts the triggers back and indexes what went in meanwhile, as the triggers would have.
    void finish();

   private:
    Library& library_;
    // The creating statements of the triggers held back, as the file stores them.
    std::vector<std::string> triggers_;
  };

 private:
  Library& library_;
};

} // namespace quorl
