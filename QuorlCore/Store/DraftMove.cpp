// Planning and saving a move of the composer.

#include "QuorlCore/Store/DraftMove.hpp"

#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"
#include "QuorlCore/Store/OpenedChat.hpp"

namespace quorl {

namespace {

// A draft that holds the prompt of `node` with the given recipe and nothing else.
Draft promptDraft(const Message& node, Recipe recipe) {
  return Draft{.text = node.text,
               .images = node.info.images,
               .files = node.info.files,
               .recipe = std::move(recipe)};
}

} // namespace

DraftMove::DraftMove(Intent intent_, Message to, std::string cursor, const ChatEditor& from,
                     Draft draft_, bool preservingDraftAim_)
    : node(std::move(to)), intent(std::move(intent_)), draft(std::move(draft_)),
      preservingDraftAim(preservingDraftAim_) {
  const DraftTarget& old = from.target;
  const bool work = draft.hasDraftWork();
  DraftTarget target = DraftTarget::reply(node.id);
  // An edit takes over the composer whatever it held: `save` then loads the stored edit or the
  // prompt itself.
  if (std::holds_alternative<Edit>(intent)) {
    target = DraftTarget::edit(node.id);
    keepsEditor_ = false;
  } else if (std::holds_alternative<Reply>(intent)) {
    // Text with work moves along and will answer the new message. Without work, or coming from an
    // edit, the composer is handed what `save` finds for the reply.
    keepsEditor_ = !old.isEdit() && work;
  } else if (preservingDraftAim && work) {
    // Only Retry and Browse get here. The cursor moves to `node` while the target stays on the
    // message the draft was written for, even when that is an edit.
    target = old;
    keepsEditor_ = true;
  } else {
    // An edit's text belongs to its edit slot, so it is swapped out; other text stays on screen
    // and now aims at `node`.
    keepsEditor_ = !old.isEdit();
  }
  editor_ = ChatEditor{from.chat, std::move(cursor), std::move(target), from.draftScope};
}

std::optional<Draft> DraftMove::reopenedEdit() const {
  if (!std::holds_alternative<Edit>(intent) || draft.hasContent()) return std::nullopt;
  return promptDraft(node, draft.recipe);
}

DraftMove::Saved DraftMove::save(Library& library, const std::function<Recipe()>& fallback) const {
  ChatEditor editor = editor_;
  const std::string& chat = editor.chat.id;

  if (keepsEditor_) {
    ChatStore(library).savePosition(editor);
    // Browse writes the position alone, its text and recipe being unchanged. A retry's recipe goes
    // into the stored copy; `draft` keeps the recipe from before the move.
    if (const auto* retry = std::get_if<Retry>(&intent)) {
      Draft retried = draft;
      retried.recipe = retry->recipe;
      DraftStore(library).saveDraft(retried, chat, editor.draftKey(), editor.target);
    } else if (std::holds_alternative<Reply>(intent)) {
      DraftStore(library).saveDraft(draft, chat, editor.draftKey(), editor.target);
    }
    return {std::move(editor), std::nullopt};
  }

  Draft next;
  if (std::holds_alternative<Edit>(intent)) {
    // An edit already under way wins over the message's prompt. A stored row without work still
    // lends its recipe, so `fallback` is asked only when there is no row.
    std::optional<Draft> stored = LocalDrafts(library).draft(chat, editor.draftKey());
    if (stored && stored->hasDraftWork()) {
      next = std::move(*stored);
    } else {
      next = promptDraft(node, stored ? stored->recipe : fallback());
    }
  } else {
    std::optional<Draft> stored = editor.draftScope
                                      ? LocalDrafts(library).draft(chat, editor.replyDraftKey())
                                      : ChatOpening(library).replyDraft(chat, editor.target, true);
    next = stored ? std::move(*stored) : Draft{.recipe = fallback()};
  }

  bool checksAim = false;
  if (std::holds_alternative<Reply>(intent)) {
    if (!next.hasDraftWork()) next.recipe = fallback();
  } else if (const auto* retry = std::get_if<Retry>(&intent)) {
    // The retry's recipe fills only a draft without work. One with work keeps its own recipe, and
    // its aim may then win over `node`.
    if (!next.hasDraftWork()) {
      next.recipe = retry->recipe;
    } else {
      checksAim = true;
    }
  } else if (std::holds_alternative<Browse>(intent)) {
    checksAim = true;
  }
  if (checksAim && preservingDraftAim && next.hasDraftWork()) {
    // The draft may have been written for another message on another device: follow its aim,
    // unless that is an edit, which belongs to an edit slot.
    std::optional<DraftRevision> chosen =
        DraftStore(library).selectedDraftRevision(chat, editor.draftKey());
    if (chosen && chosen->content) {
      std::optional<DraftTarget> aim = DraftTarget::fromStored(chosen->content->aim);
      if (aim && !aim->isEdit()) editor.target = std::move(*aim);
    }
  }

  // The target is final only from here: the stored position, the slot key and the recorded aim
  // must all come from the same one.
  ChatStore(library).savePosition(editor);
  DraftStore(library).saveDraft(next, chat, editor.draftKey(), editor.target);
  return {std::move(editor), std::move(next)};
}

} // namespace quorl
