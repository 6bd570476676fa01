#pragma once

// A draft as it travels between the user's devices: each change of a draft slot that alters what
// it holds becomes a revision stamped with a version vector, so edits made apart stay side by side
// instead of overwriting each other. `DraftStore` below keeps them in the library.
//
// Invariants kept here:
// - The heads of a slot (the draft_head rows of one chat and slot) never cover one another:
//   `DraftStore::merge`, given the slot's current heads, drops a revision that a head covers and
//   deletes every head the stored revision covers. One clock names one revision: a head with the
//   same clock but another value throws "Conflicting draft revision identity".
// - Every head passed `DraftRevision::valid`: a known version and slot, an id, chat and author, a
//   clock holding its lane, counters in 1...largestCounter, and an aim that reads as a target.
// - `DraftStore::recordDraft` makes a revision only when the content differs from that of the
//   head this device shows (none when it shows none). It counts one on the shown head's lane when
//   this replica wrote that head, else on the replica's own lane, and on a new UUID lane when
//   another head already counted further there or the lane is at largestCounter. So the revision
//   covers the head it was based on and no head covers it: it is always stored, replaces its base
//   and becomes this device's choice, and its slot is noted for upload
//   (`transactionUploads().drafts`).
// - This device's choice (local_draft_choice) never travels, and a choice whose head was replaced
//   counts as none (`selectedDraftID`). `chooseDraftRevision` takes only a current head;
//   `saveEditedDraft` refuses once the choice moved after the edit began. On receipt
//   (`DraftExchange::receiveDraftRevisions`) a slot keeps its choice while that head holds
//   content; otherwise it shows the first head by id that holds content, else the first head.
//   Revisions of purged chats are dropped there.

#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Model/Draft.hpp"
#include "QuorlCore/Platform/JSON.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>

namespace quorl {

// What a revision carries of a draft: never the caret, the selection, the undo history or the
// editing mode, which stay on the device that made them.
struct DraftContent {
  std::string text;
  std::optional<std::vector<std::string>> images;
  std::optional<std::vector<Attachment>> files;
  Recipe recipe;
  std::optional<bool> recipeSelected;
  // The stored text of the target the draft was written for.
  std::string aim;

  DraftContent() = default;
  DraftContent(const Draft& draft, const DraftTarget& aim);

  // A draft with this content and nothing else.
  [[nodiscard]] Draft draft() const;

  friend bool operator==(const DraftContent&, const DraftContent&) = default;
};
void writeJSON(JSONWriter& w, const DraftContent& content);
void readJSON(const JSONValue& v, DraftContent& content);

struct DraftRevision {
  static constexpr std::int64_t currentVersion = 1;
  // The largest counter a revision may carry; the 64-bit maximum itself is refused, so a counter
  // can always be advanced once without overflow.
  static constexpr std::int64_t largestCounter = std::numeric_limits<std::int64_t>::max() - 1;

  std::int64_t version = currentVersion;
  std::string id;
  std::string chat;
  // The slot key (composer, an edit slot, or either of them in a scoped reply view).
  std::string slot;
  // The replica that made the revision.
  std::string author;
  // The entry of `clock` this revision advanced: a replica identifier, or a UUID for a lane opened
  // when the device's own lane had moved past the revision it started from.
  std::string lane;
  // The version vector.
  std::map<std::string, std::int64_t> clock;
  // None: the slot was emptied (sent, cleared, or moved to another slot).
  std::optional<DraftContent> content;

  // Whether every counter of `other` is matched here; a missing lane counts as 0.
  bool covers(const DraftRevision& other) const;
  // Whether the revision passes the checks every stored head passed.
  bool valid() const;

  friend bool operator==(const DraftRevision&, const DraftRevision&) = default;
};
void writeJSON(JSONWriter& w, const DraftRevision& revision);
void readJSON(const JSONValue& v, DraftRevision& revision);

// The draft revisions of each chat and slot, and the heads this device shows.
class DraftStore {
 public:
  explicit DraftStore(Library& library) : library_(library) {}

  // The slot's heads, ordered by id.
  [[nodiscard]] std::vector<DraftRevision> draftRevisions(std::string_view chat,
                                                          std::string_view slot);
  // The head this device shows in the slot; a choice whose head was replaced counts as none.
  [[nodiscard]] std::optional<std::string> selectedDraftID(std::string_view chat,
                                                           std::string_view slot);
  [[nodiscard]] std::optional<DraftRevision> selectedDraftRevision(std::string_view chat,
                                                                   std::string_view slot);
  // Saves the draft (none clears the slot) as the slot's next revision and its local row.
  void saveDraft(const std::optional<Draft>& draft, std::string_view chat, std::string_view target,
                 const std::optional<DraftTarget>& aim);
  // Shows a head of the slot; "That draft was superseded" when it is no longer one.
  void chooseDraftRevision(std::string_view id, std::string_view chat, std::string_view slot);
  // Saves an edit made while `basedOn` was shown, refusing when the slot's choice moved since.
  void saveEditedDraft(const Draft& draft, std::string_view chat, std::string_view slot,
                       const std::optional<DraftTarget>& aim,
                       const std::optional<std::string>& basedOn);
  // Steps of saving and receiving, inside the caller's transaction. Recording writes the
  // revision a changed draft makes (none when nothing changed) without touching the local row.
  void recordDraft(const std::optional<Draft>& draft, std::string_view chat, std::string_view slot,
                   const std::optional<DraftTarget>& aim);
  // Adds a checked revision to the heads unless one of them covers it, dropping the heads it
  // covers; true when it was stored.
  bool merge(const DraftRevision& revision, const std::vector<DraftRevision>& heads, bool outgoing);
  // Makes the revision this device's choice and its content the slot's local draft.
  void materialize(const DraftRevision& revision);
  void selectRevision(const DraftRevision& revision);
  [[nodiscard]] std::vector<DraftRevision> readRevisions(std::string_view sql,
                                                         const SQLArguments& arguments);

 private:
  Library& library_;
};

} // namespace quorl
