#pragma once

// Merges a backup document into an open library, whole or not at all.
//
// Invariants kept here (Restore::restore):
// - Everything runs in one library transaction, the caller's follow-up work included: any
//   failure rolls back every chat, attachment, tag, setting and staging table of the backup.
// - A chat the library has is never overwritten; restoring the same document twice adds nothing
//   the second time, and the merged lists (favourites, instructions, connections) gain no
//   duplicates.
// - Search indexing of the restored chats is held back and done in one pass before the
//   transaction ends (`RecallIndex::HeldIndexing`), with the same documents as row by row; so are
//   the tables kept per chat from its messages (`HeldDerivedTables`).
// - The backup's settings replace the library's only while it is fresh (no message and no draft
//   with content); otherwise only keys the library lacks are added.

#include "QuorlCore/Archive/ArchiveReader.hpp"
#include "QuorlCore/Rendering/ThemeSettings.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

struct RestoreResult {
  // Chats added; chats the library had, had deleted for good or that expired are not counted.
  int added = 0;
  // Finished sentences for the user, one per thing passed over.
  std::vector<std::string> notes;
};

class Restore {
 public:
  explicit Restore(Library& library) : library_(library) {}

  // Turns the "preferences" setting of an older version into theme settings.
  using LegacyTheme = std::function<ThemeSettings(std::string_view preferences)>;

  // `now` decides which Trash lifetimes are over and dates restored Trash chats that lack a
  // date. `opening` runs last, inside the transaction. Throws the first failure; the library is
  // then unchanged.
  RestoreResult restore(ArchiveSource& source, Date now, const LegacyTheme& legacyTheme = {},
                        const std::function<void()>& opening = {});

 private:
  RestoreResult restoreWhole(ArchiveSource& source, Date now, const LegacyTheme& legacyTheme,
                             const std::function<void()>& opening);
  void restoreTags(ArchiveSettings& settings);
  void convertTheme(ArchiveSettings& settings, const LegacyTheme& legacyTheme);
  void restoreSetting(const std::string& key, const std::string& json, bool replacing);
  Library& library_;
};

} // namespace quorl
