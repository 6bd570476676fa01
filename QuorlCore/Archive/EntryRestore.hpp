#pragma once

// Adds one chat of a backup to the library, inside the restore's transaction.
//
// Invariants kept here (EntryRestore::restore):
// - A chat the library has, has deleted for good, or whose thirty days in the Trash are over is
//   passed over whole: nothing of it is written.
// - The chat's short handle and turn numbers are reserved before its messages exist, so the
//   numbers people already use keep pointing at the same turns.
// - Messages go in only as a tree in order (the rule of `Tree::storableOrder`, checked as they
//   arrive): an entry that breaks it fails the whole restore with a sentence naming the chat.
// - Memory holds one batch of messages and the ids seen, never the chat's messages whole.
// - Each attachment is installed once per restore, and only with bytes that match its id (or,
//   for a compacted encoding, its digest); a missing or damaged one fails the whole restore.

#include "QuorlCore/Archive/BackupDocument.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <functional>

namespace quorl {

class EntryRestore {
 public:
  explicit EntryRestore(Library& library) : library_(library) {}

  // Fills in the entry's next message and says whether there was one.
  using Messages = std::function<bool(Message&)>;

  // Whether the chat was added. Requires the staging tables and an open transaction. The entry's
  // own `messages` are not read: `messages` hands them over in order.
  bool restore(const ArchiveEntry& entry, const Messages& messages, std::optional<Place> place,
               Date now);

 private:
  void reserveReferences(const ArchiveEntry& entry);
  void restoreAttachments(const std::vector<std::string>& images,
                          const std::optional<std::vector<Attachment>>& files);
  void installAttachment(const std::string& id);
  void restoreDrafts(const ArchiveEntry& entry);
  Library& library_;
};

} // namespace quorl
