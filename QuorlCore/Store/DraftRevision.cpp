// Draft revisions: the replicated heads of each draft slot, this device's choice among them, and
// saving a draft as its slot's next revision together with the local row.

#include "QuorlCore/Store/DraftRevision.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"
#include "QuorlCore/Store/SharedValue.hpp"

#include <algorithm>

namespace quorl {

// ---- Values ------------------------------------------------------------------------------------

DraftContent::DraftContent(const Draft& draft, const DraftTarget& target)
    : text(draft.text), images(draft.images), files(draft.files), recipe(draft.recipe),
      recipeSelected(draft.recipeSelected), aim(target.stored()) {}

Draft DraftContent::draft() const {
  // The undo history (`past` and `future`) is no part of a revision, so a draft rebuilt from one
  // starts without it.
  return Draft{.text = text,
               .images = images,
               .files = files,
               .recipeSelected = recipeSelected,
               .recipe = recipe};
}

constexpr auto draftContentFields = [](auto&& f, auto& c) {
  f.field("text", c.text)
      .field("images", c.images)
      .field("files", c.files)
      .field("recipe", c.recipe)
      .field("recipeSelected", c.recipeSelected)
      .field("aim", c.aim);
};

QUORL_JSON_FIELDS(DraftContent, draftContentFields);

constexpr auto draftRevisionFields = [](auto&& f, auto& r) {
  // These names are the stored and exchanged form. DraftRecovery also asks SQLite for the type of
  // `$.content`, so renaming that key would leave its list empty.
  f.field("version", r.version)
      .field("id", r.id)
      .field("chat", r.chat)
      .field("slot", r.slot)
      .field("author", r.author)
      .field("lane", r.lane)
      .field("clock", r.clock)
      .field("content", r.content);
};

QUORL_JSON_FIELDS(DraftRevision, draftRevisionFields);

namespace {

std::int64_t counter(const std::map<std::string, std::int64_t>& clock, const std::string& lane) {
  // A lane missing from the clock counts as 0, below the 1 that `valid` demands of a lane that is
  // present.
  auto found = clock.find(lane);
  return found == clock.end() ? 0 : found->second;
}

} // namespace

// True when this clock has reached the other's count on every lane the other names. {a:2, b:1}
// covers {a:1}; {a:2} and {b:1} cover neither way, so they were made apart and both stay as heads.
// Equal clocks cover each other.
bool DraftRevision::covers(const DraftRevision& other) const {
  return std::ranges::all_of(
      other.clock, [&](const auto& entry) { return counter(clock, entry.first) >= entry.second; });
}

bool DraftRevision::valid() const {
  if (version != currentVersion || chat.empty() || id.empty() || author.empty()) return false;
  // The lane is the one this revision counted on, so its clock must name it.
  if (clock.empty() || !clock.contains(lane)) return false;
  for (const auto& [name, count] : clock) {
    if (count < 1 || count > largestCounter) return false;
  }
  if (slot != Draft::replyKey && !DraftTarget::fromStored(slot)) return false;
  // No content is valid: it is how a cleared draft is recorded.
  return !content || DraftTarget::fromStored(content->aim).has_value();
}

// ---- Reads
// ---------------------------------------------------------------------------------------

std::vector<DraftRevision> DraftStore::readRevisions(std::string_view sql,
                                                     const SQLArguments& arguments) {
  SQLRows rows = library_.query(sql, arguments);
  std::vector<DraftRevision> revisions;
  revisions.reserve(rows.size());
  // Only the first column is read, so a query passed in has to select the revision's JSON there.
  for (const SQLRow& row : rows)
    revisions.push_back(library_.decode<DraftRevision>(row.at(0).value_or("")));
  return revisions;
}

std::vector<DraftRevision> DraftStore::draftRevisions(std::string_view chat,
                                                      std::string_view slot) {
  // Sorted here: an ORDER BY would copy every head, megabytes each, through SQLite's sorter.
  std::vector<DraftRevision> heads =
      readRevisions("SELECT value FROM draft_head WHERE chat=? AND slot=?",
                    {std::string(chat), std::string(slot)});
  // The order matters beyond looks: receiving a batch shows the first head with content, and
  // sorting by id makes that pick independent of row order.
  std::ranges::sort(heads, {}, &DraftRevision::id);
  return heads;
}

std::optional<std::string> DraftStore::selectedDraftID(std::string_view chat,
                                                       std::string_view slot) {
  // The join makes a choice lapse by itself: once `merge` has deleted the chosen head, its
  // leftover choice row matches nothing and the slot reads as having no choice.
  SQLRows rows = library_.query("SELECT c.revision FROM local_draft_choice c JOIN draft_head h ON "
                                "h.id=c.revision WHERE c.chat=? AND c.slot=?",
                                {std::string(chat), std::string(slot)});
  if (rows.empty()) return std::nullopt;
  return rows.front().at(0);
}

std::optional<DraftRevision> DraftStore::selectedDraftRevision(std::string_view chat,
                                                               std::string_view slot) {
  std::vector<DraftRevision> chosen = readRevisions(
      "SELECT h.value FROM draft_head h JOIN local_draft_choice c ON c.revision=h.id\n"
      "WHERE c.chat=? AND c.slot=?",
      {std::string(chat), std::string(slot)});
  if (chosen.empty()) return std::nullopt;
  return std::move(chosen.front());
}

// ---- Merging and showing
// -------------------------------------------------------------------------

bool DraftStore::merge(const DraftRevision& revision, const std::vector<DraftRevision>& heads,
                       bool outgoing) {
  // All checks come before the first write, so a refused revision leaves the heads as they were.
  // `heads` must be the current heads of the revision's own chat and slot; false means it was
  // already known or superseded.
  if (!revision.valid()) throw AppError("Unsupported or invalid draft revision");
  for (const DraftRevision& head : heads) {
    if (!head.covers(revision)) continue;
    // A head with the same clock must be the same revision: one clock never names two drafts.
    if (head.clock != revision.clock || head == revision) return false;
    throw AppError("Conflicting draft revision identity");
  }
  std::lock_guard lock(library_.connectionLock());
  // Replaces only what the revision follows. With heads {a:1} and {b:1}, an incoming {a:2} deletes
  // the first and leaves the second beside it.
  for (const DraftRevision& head : heads) {
    if (revision.covers(head)) library_.query("DELETE FROM draft_head WHERE id=?", {head.id});
  }
  SQLArguments arguments{revision.id, revision.chat, revision.slot};
  // Written into room made up front, as a draft row is: its text may run to megabytes.
  JSONWriter writer;
  const std::size_t bytes = revision.content ? revision.content->text.size() : 0;
  // A text of 16,000 bytes reserves 16,000 + 1,000 + 1,024 = 18,024.
  writer.reserve(bytes + bytes / 16 + 1024);
  writeJSON(writer, revision);
  arguments.push_back(writer.take());
  // Dirty rows are what `pendingDraftRevisions` hands out for upload, so a received revision is
  // stored clean and isn't sent back.
  arguments.push_back(outgoing ? "1" : "0");
  library_.query("INSERT INTO draft_head(id,chat,slot,value,dirty) VALUES(?,?,?,?,?)", arguments);
  return true;
}

void DraftStore::selectRevision(const DraftRevision& revision) {
  library_.query("INSERT OR REPLACE INTO local_draft_choice(chat,slot,revision) VALUES(?,?,?)",
                 {revision.chat, revision.slot, revision.id});
}

void DraftStore::materialize(const DraftRevision& revision) {
  std::lock_guard lock(library_.connectionLock());
  selectRevision(revision);
  // A draft may arrive before its chat, so a bare chat row is made for it, without touching the
  // modification time. A cleared draft creates no chat.
  if (revision.content && !ChatStore(library_).chat(revision.chat)) {
    ChatStore(library_).save(Chat{.id = revision.chat}, false, TitleSource::manual);
  }
  LocalDrafts(library_).storeLocalDraft(
      revision.content ? std::optional<Draft>(revision.content->draft()) : std::nullopt,
      revision.chat, revision.slot);
}

void DraftStore::chooseDraftRevision(std::string_view id, std::string_view chat,
                                     std::string_view slot) {
  library_.joiningTransaction([&] {
    for (const DraftRevision& head : draftRevisions(chat, slot)) {
      if (head.id != id) continue;
      materialize(head);
      return;
    }
    // The caller's id may come from an earlier read, and a merge since then may have deleted that
    // head.
    throw AppError("That draft was superseded");
  });
}

// ---- Recording and saving
// ------------------------------------------------------------------------

void DraftStore::recordDraft(const std::optional<Draft>& draft, std::string_view chat,
                             std::string_view slot, const std::optional<DraftTarget>& aim) {
  std::lock_guard lock(library_.connectionLock());
  // The base is a head by definition, so one read of the heads serves both.
  std::vector<DraftRevision> heads = draftRevisions(chat, slot);
  // Points into `heads`, which therefore must not be changed or sorted again while `base` is in
  // use.
  const DraftRevision* base = nullptr;
  if (std::optional<std::string> chosen = selectedDraftID(chat, slot)) {
    auto found = std::ranges::find(heads, *chosen, &DraftRevision::id);
    if (found != heads.end()) base = &*found;
  }

  // The aim is the caller's, else the one the base was written with, else the one the slot's name
  // spells, else the saved editor's target. The last always yields one, so `*target` below is set.
  std::optional<DraftTarget> target = aim;
  if (!target && base && base->content) target = DraftTarget::fromStored(base->content->aim);
  if (!target) target = DraftTarget::fromStored(slot);
  if (!target) target = LocalDrafts(library_).savedEditor(chat).target;

  std::optional<DraftContent> content;
  if (draft && draft->hasDraftWork()) content.emplace(*draft, *target);
  const std::optional<DraftContent> none;
  // Saving unchanged content records nothing. Without a base an empty draft equals `none`, so
  // clearing a slot that has no choice makes no revision either.
  if ((base ? base->content : none) == content) return;

  // A base written here continues its lane, which may be one opened earlier; a base from another
  // device is followed on this replica's own lane, keeping the other's counts in the clock.
  std::string lane =
      base && base->author == library_.replicaID() ? base->lane : library_.replicaID();
  std::map<std::string, std::int64_t> clock =
      base ? base->clock : std::map<std::string, std::int64_t>{};
  // Another revision already counted further on this lane, so counting on it again would claim
  // to follow that revision; a lane at its ceiling could never count again. Both open a new lane.
  const std::int64_t at = counter(clock, lane);
  // With base {d:2} and another head {d:3}, counting on would give {d:3} again, which `merge`
  // rejects as a conflicting identity. A new lane gives {d:2, x:1}: it covers the base and leaves
  // the other head standing.
  const bool passed = std::ranges::any_of(
      heads, [&](const DraftRevision& head) { return counter(head.clock, lane) > at; });
  if (passed || at == DraftRevision::largestCounter) lane = newID();
  // A lane new to the clock starts from 0 and becomes 1, the smallest count `valid` accepts.
  ++clock[lane];

  DraftRevision revision{.id = newID(),
                         .chat = std::string(chat),
                         .slot = std::string(slot),
                         .author = library_.replicaID(),
                         .lane = lane,
                         .clock = std::move(clock),
                         .content = std::move(content)};
  // No head can cover this revision, since its lane now counts past all of them, so it is stored
  // and the base deleted. The choice follows at once, as the old one named the base.
  merge(revision, heads, true);
  selectRevision(revision);
  // Keyed by slot, so of several saves to one slot in a transaction the last revision's id
  // remains.
  library_.transactionUploads().drafts[UploadChanges::Slot{revision.chat, revision.slot}] =
      revision.id;
}

void DraftStore::saveDraft(const std::optional<Draft>& draft, std::string_view chat,
                           std::string_view target, const std::optional<DraftTarget>& aim) {
  library_.joiningTransaction([&] {
    // Recorded before the row is dropped below, so emptying a scoped view still makes a cleared
    // revision for the other devices.
    recordDraft(draft, chat, target, aim);
    // A scoped reply view without anything in it keeps no row; the main slots keep even an empty
    // draft for its caret, recipe and undo history.
    const bool history = draft && ((draft->past && !draft->past->empty()) ||
                                   (draft->future && !draft->future->empty()));
    if (target.starts_with("reply:view/") && draft && !draft->hasDraftWork() && !history) {
      library_.query("DELETE FROM draft WHERE chat=? AND target=?",
                     {std::string(chat), std::string(target)});
      return;
    }
    LocalDrafts(library_).storeLocalDraft(draft, chat, target);
  });
}

void DraftStore::saveEditedDraft(const Draft& draft, std::string_view chat, std::string_view slot,
                                 const std::optional<DraftTarget>& aim,
                                 const std::optional<std::string>& basedOn) {
  library_.joiningTransaction([&] {
    // Compared inside the transaction that saves, so the choice checked is the one the new
    // revision builds on. An empty `basedOn` means the edit began with no choice, and a draft
    // chosen since then refuses it.
    if (selectedDraftID(chat, slot) != basedOn) {
      throw AppError("The draft changed before this edit could be saved");
    }
    saveDraft(draft, chat, slot, aim);
  });
}

} // namespace quorl
