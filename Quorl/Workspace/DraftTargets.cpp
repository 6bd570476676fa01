// What the composer's draft answers: moving it between replies, edits and the root, with the
// draft slots that go with each target, and the drafts of other slots a window may resume.

#include "Quorl/Workspace/Workspace.hpp"

#include "QuorlCore/Recall/ChatLinks.hpp"
#include "QuorlCore/Store/ChatStore.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace quorl {

void Workspace::moveDraft(const DraftMove::Intent& intent, const Message& to,
                          const std::string& cursor, bool reveal) {
  if (isInTrash()) return;
  const ChatEditor& current = editor.get();
  const bool preservingDraftAim =
      current.draftScope.has_value() || ChatLinks(store_->library()).usesReplicaLinks();
  const DraftMove move(intent, to, cursor, current, draft.get(), preservingDraftAim);

  if (move.editor().target != current.target) {
    if (!move.keepsEditor()) saveDraft();
    std::optional<DraftMove::Saved> saved;
    // Through the window's own slot write, so a debounced save still pending for the slot goes
    // on from this revision instead of refusing it as someone else's.
    writeDraftSlot([&] { saved = saveDraftMove(move); });
    applyDraftMove(std::move(saved->editor), std::move(saved->draft), reveal);
    return;
  }

  if (move.editor().cursor != current.cursor) {
    ChatStore(store_->library()).savePosition(move.editor());
    setEditor(move.editor());
    rememberBranch(editor.get().cursor);
    savePlaceLater();
    if (reveal) newTranscriptRequest(TranscriptRequest::Cursor{});
  }
  if (std::optional<Draft> reopened = move.reopenedEdit()) {
    draft.set(std::move(*reopened));
    editBase.reset();
    mode.set(Mode::insert);
    saveDraftLater();
  }
  focusTicket.set(focusTicket.get() + 1);
}

DraftMove::Saved Workspace::saveDraftMove(const DraftMove& move) {
  return move.save(store_->library(), [this, &move] { return recipeForTarget(move.node); });
}

void Workspace::applyDraftMove(ChatEditor next, std::optional<Draft> shown, bool reveal) {
  const bool slotChanged = next.draftKey() != editor.get().draftKey();
  if (shown) {
    if (slotChanged) mode.set(shown->editMode.value_or(Mode::insert));
    // The typing run belonged to the text that is being replaced.
    editBase.reset();
    draft.set(std::move(*shown));
  }
  setEditor(std::move(next));
  if (slotChanged) store_->changes().draftsChanged.emit(editor.get().chat.id);
  rememberBranch(editor.get().cursor);
  savePlaceLater();
  focusTicket.set(focusTicket.get() + 1);
  if (reveal) newTranscriptRequest(TranscriptRequest::Cursor{});
}

void Workspace::reply(const Message& to) {
  if (isInTrash()) return;
  const Message target = to;
  const bool already = editor.get().target == DraftTarget::reply(target.id);
  moveDraft(DraftMove::Reply{}, target, target.id, false);
  Draft next = draft.get();
  // Asking again where the composer already replies resets an empty draft to that message's
  // models and instructions.
  if (already && !next.hasDraftWork()) next.recipe = recipeForTarget(target);
  next.editMode = Mode::insert;
  draft.set(std::move(next));
  mode.set(Mode::insert);
  saveDraftLater();
}

void Workspace::editLastPrompt() {
  const std::optional<std::string>& cursor = editor.get().cursor;
  const Tree::Path path = tree.get().path(cursor, branches.get().children);
  auto headEnd = path.end();
  if (cursor) {
    const auto at =
        std::find_if(path.begin(), path.end(), [&](const Message* m) { return m->id == *cursor; });
    if (at != path.end()) headEnd = at + 1;
  }
  const auto isPrompt = [](const Message* m) { return m->role == Role::user; };
  const Message* prompt = nullptr;
  for (auto m = headEnd; m != path.begin();) {
    if (isPrompt(*--m)) {
      prompt = *m;
      break;
    }
  }
  if (!prompt) {
    const auto below = std::find_if(headEnd, path.end(), isPrompt);
    if (below != path.end()) prompt = *below;
  }
  if (!prompt) {
    showNotice("No user prompt to edit on this branch");
    return;
  }
  try {
    const Message chosen = *prompt;
    moveDraft(DraftMove::Edit{}, chosen, chosen.id, false);
  } catch (const std::exception& e) {
    showNotice(e.what());
  }
}

void Workspace::retargetToLatest() {
  if (!visibleTargetMessage()) return;
  const Tree::Path path = readingNodes();
  if (path.empty()) return;
  const Message last = *path.back();
  try {
    moveDraft(DraftMove::Reply{}, last, editor.get().cursor.value_or(last.id), false);
  } catch (const std::exception& e) {
    showNotice(e.what());
  }
}

} // namespace quorl
