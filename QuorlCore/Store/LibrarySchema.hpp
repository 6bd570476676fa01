#pragma once

// The library's schema steps are `Library`'s own (Library.hpp, "Schema"); this is how opening a
// file refuses one whose schema is newer than this build.

#include "QuorlCore/Platform/AppError.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace quorl {

// A library whose schema is newer than this build.
class LibraryVersionError : public AppError {
 public:
  LibraryVersionError(std::int64_t found, std::int64_t supported);
  std::int64_t found() const { return found_; }
  std::int64_t supported() const { return supported_; }

 private:
  std::int64_t found_;
  std::int64_t supported_;
};

class Library;

// Holds back, inside the caller's transaction, the triggers that keep the per-chat tables derived
// from messages (turn ordinals and details rows under their chat, the stale marks of summaries and
// listings) as messages, details and turn versions go in, and fills those tables for the chats
// touched meanwhile in one pass at `finish`. Row by row, each message costs seven trigger programs;
// a restore of 300,000 messages spends a fifth of its writing time in them.
//
// The triggers are dropped while held (temporary ones note the chats) and put back by `finish`, so
// a transaction that holds them must end in `finish` or roll back; either way no other connection
// ever sees them missing. A file without all of them is kept row by row, as ever.
class HeldDerivedTables {
 public:
  explicit HeldDerivedTables(Library& library);
  HeldDerivedTables(const HeldDerivedTables&) = delete;
  HeldDerivedTables& operator=(const HeldDerivedTables&) = delete;
  // Puts the triggers back and writes what they would have written.
  void finish();

 private:
  Library& library_;
  // The creating statements of the triggers held back, as the file stores them.
  std::vector<std::string> triggers_;
};

// Drops, inside the caller's transaction, the indexes of messages, their details and their turn
// versions that inserting rows keeps up but that no insert reads (by parent, role, turn order,
// pending upload, unfinished state, details holding pictures, files or tool rounds), and creates
// them again at `finish`. Built once from sorted keys they cost a fraction of keeping them row by
// row: each message's keys go into them at random places, the partial ones work out their JSON
// conditions for every row, and a restore of 150,000 messages spent a fifth of its time there.
//
// Only for a load of many new rows: an index created again at `finish` is built over every row,
// old ones included, and a statement run meanwhile that would have read one of them scans
// instead. As with `HeldDerivedTables`, a transaction that holds them must end in `finish` or roll
// back, so no other connection ever sees them missing.
class DeferredIndexes {
 public:
  explicit DeferredIndexes(Library& library);
  DeferredIndexes(const DeferredIndexes&) = delete;
  DeferredIndexes& operator=(const DeferredIndexes&) = delete;
  // Creates the indexes again, as the file stored them.
  void finish();

 private:
  Library& library_;
  std::vector<std::string> indexes_;
};

} // namespace quorl
