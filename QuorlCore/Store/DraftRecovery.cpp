// Drafts this device does not show: heads left beside the chosen one by edits made apart, or left
// in another slot. They are listed for the user to pick up again, and a picked one is resumed in
// the asking editor.

#include "QuorlCore/Store/DraftRecovery.hpp"
#include "QuorlCore/Model/Message.hpp"
#include "QuorlCore/Store/BranchPruning.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"

namespace quorl {

namespace {

template <class T> const std::vector<T>& orEmpty(const std::optional<std::vector<T>>& list) {
  static const std::vector<T> empty;
  return list ? *list : empty;
}

} // namespace

bool DraftRecovery::inPrunedBranch(const DraftTarget& target) {
  std::optional<std::string> message = target.message();
  return message && PrunedBranches(library_).isPruned(*message);
}

std::vector<DraftRevision> DraftRecovery::recoverableDrafts(std::string_view chat,
                                                            std::string_view slot) {
  std::lock_guard lock(library_.connectionLock());
  const std::optional<std::string> shown = DraftStore(library_).selectedDraftID(chat, slot);
  std::vector<DraftRevision> kept;
  for (DraftRevision& head :
       DraftStore(library_).readRevisions("SELECT value FROM draft_head WHERE chat=? AND "
                                          "json_type(value,'$.content')='object'\nORDER BY slot,id",
                                          {std::string(chat)})) {
    if (head.id == shown || !head.content) continue;
    const DraftContent& content = *head.content;
    if (!content.draft().hasSendableContent()) continue;
    const std::optional<DraftTarget> target = DraftTarget::fromStored(content.aim);
    if (!target) continue;
    if (target->isEdit() && !content.recipeSelected.value_or(false)) {
      // An edit that would store the prompt exactly as it stands changes nothing.
      std::optional<Message> prompt = ChatStore(library_).message(*target->message());
      if (prompt && prompt->text == content.text &&
          orEmpty(prompt->info.images) == orEmpty(content.images) &&
          orEmpty(prompt->info.files) == orEmpty(content.files)) {
        continue;
      }
    }
    if (inPrunedBranch(*target)) continue;
    kept.push_back(std::move(head));
  }
  return kept;
}

ChatEditor DraftRecovery::resumeDraft(const DraftRevision& revision, const ChatEditor& editor) {
  std::lock_guard lock(library_.connectionLock());
  std::optional<DraftTarget> target;
  if (revision.chat == editor.chat.id && revision.content) {
    target = DraftTarget::fromStored(revision.content->aim);
  }
  if (!target) throw AppError("Invalid draft destination");
  if (inPrunedBranch(*target)) throw AppError("Restore this branch before resuming its draft");

  return library_.joiningTransaction([&] {
    const std::string& chat = editor.chat.id;
    if (DraftStore(library_).selectedDraftID(chat, revision.slot) != revision.id) {
      DraftStore(library_).chooseDraftRevision(revision.id, chat, revision.slot);
    }
    ChatEditor resumed = editor;
    resumed.target = *target;
    const std::string slot = resumed.draftKey();
    if (slot != revision.slot) {
      if (std::optional<Draft> draft = LocalDrafts(library_).draft(chat, revision.slot)) {
        // Without a choice the revision recorded here starts from no base, so an earlier head of
        // this slot stays and is offered for recovery in turn.
        library_.query("DELETE FROM local_draft_choice WHERE chat=? AND slot=?", {chat, slot});
        DraftStore(library_).saveDraft(draft, chat, slot, *target);
        DraftStore(library_).saveDraft(std::nullopt, chat, revision.slot, std::nullopt);
      }
    }
    resumed.cursor = target->message();
    ChatStore(library_).savePosition(resumed);
    return resumed;
  });
}

} // namespace quorl
