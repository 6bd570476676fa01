// What the composer's draft answers: moving it between replies, edits and the root, with the
// draft slots that go with each target, and the drafts of other slots a window may resume.

#include "Quorl/Workspace/DraftTargets.hpp"

#include "Quorl/Workspace/BranchNavigation.hpp"
#include "Quorl/Workspace/DraftSaving.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Recall/ChatLinks.hpp"
#include "QuorlCore/Store/ChatStore.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace quorl {

// Builds the move first, then takes one of two paths. A changed target writes the slots and
// installs the result through `applyDraftMove`; an unchanged target can still move the cursor or
// reopen an edit.
void DraftTargets::moveDraft(const DraftMove::Intent& intent, const Message& to,
                             const std::string& cursor, MoveDraftOptions options) {
  const bool reveal = options.reveal;
  if (frame_.isInTrash()) return;
  const ChatEditor& current = frame_.editor_.get();
  const bool preservingDraftAim =
      current.draftScope.has_value() || ChatLinks(store_.library()).usesReplicaLinks();
  const DraftMove move(intent, to, cursor, current, frame_.draft_.get(), preservingDraftAim);

  if (move.editor().target != current.target) {
    // `saveDraft` closes the typing run and writes text the debounce still holds, before
    // `applyDraftMove` can replace the draft and drop that run.
    if (!move.keepsEditor()) frame_.draftSaving().saveDraft();
    std::optional<DraftMove::Saved> saved;
    // Through the window's own slot write, so a debounced save still pending for the slot goes
    // on from this revision instead of refusing it as someone else's.
    frame_.draftSaving().writeDraftSlot([&] { saved = saveDraftMove(move); });
    // Reached once the transaction has returned: a write that throws leaves the window's editor
    // and draft alone.
    applyDraftMove(std::move(saved->editor), std::move(saved->draft), reveal);
    return;
  }

  if (move.editor().cursor != current.cursor) {
    ChatStore(store_.library()).savePosition(move.editor());
    frame_.setEditor(move.editor());
    frame_.rememberBranch(frame_.editor_.get().cursor);
    frame_.draftSaving().savePlaceLater();
    if (reveal) frame_.newTranscriptRequest(TranscriptRequest::Cursor{});
  }
  if (std::optional<Draft> reopened = move.reopenedEdit()) {
    frame_.draft_.set(std::move(*reopened));
    // The run's base is text from before the reopened edit; kept, it would make `closeEditStep`
    // record a step from the wrong text.
    frame_.editBase_.reset();
    frame_.mode_.set(Mode::insert);
    frame_.draftSaving().saveDraftLater();
  }
  frame_.focusTicket_.set(frame_.focusTicket_.get() + 1);
}

// Runs inside `writeDraftSlot`'s transaction when called from `moveDraft`. The callback holds
// `move` by reference, so it must not outlive this call.
DraftMove::Saved DraftTargets::saveDraftMove(const DraftMove& move) {
  return move.save(store_.library(), [this, &move] { return frame_.recipeForTarget(move.node); });
}

void DraftTargets::applyDraftMove(ChatEditor next, std::optional<Draft> shown, bool reveal) {
  // Compared before `setEditor`, after which both keys would be the same.
  const bool slotChanged = next.draftKey() != frame_.editor_.get().draftKey();
  // Without a draft to show, the composer's text, mode and open typing run all stay.
  if (shown) {
    if (slotChanged) frame_.mode_.set(shown->editMode.value_or(Mode::insert));
    // The typing run belonged to the text that is being replaced.
    frame_.editBase_.reset();
    frame_.draft_.set(std::move(*shown));
  }
  frame_.setEditor(std::move(next));
  if (slotChanged) store_.changes().draftsChanged.emit(frame_.editor_.get().chat.id);
  frame_.rememberBranch(frame_.editor_.get().cursor);
  frame_.draftSaving().savePlaceLater();
  frame_.focusTicket_.set(frame_.focusTicket_.get() + 1);
  if (reveal) frame_.newTranscriptRequest(TranscriptRequest::Cursor{});
}

void DraftTargets::reply(const Message& to) {
  // `moveDraft` merely returns for a chat in the Trash, so without this check the lines after it
  // would still change the draft.
  if (frame_.isInTrash()) return;
  const Message target = to;
  // Read before the move, which may itself make this message the target.
  const bool already = frame_.editor_.get().target == DraftTarget::reply(target.id);
  moveDraft(DraftMove::Reply{}, target, target.id);
  // Taken after the move, so it is the draft now in the composer. A storage error from `moveDraft`
  // goes to the caller before this line.
  Draft next = frame_.draft_.get();
  // Asking again where the composer already replies resets an empty draft to that message's
  // models and instructions.
  if (already && !next.hasDraftWork()) next.recipe = frame_.recipeForTarget(target);
  next.editMode = Mode::insert;
  frame_.draft_.set(std::move(next));
  frame_.mode_.set(Mode::insert);
  frame_.draftSaving().saveDraftLater();
}

void DraftTargets::editLastPrompt() {
  const std::optional<std::string>& cursor = frame_.editor_.get().cursor;
  const Tree::Path path = frame_.tree_.get().path(cursor, frame_.branches_.get().children);
  // One past the cursor's message, or the path's end when there is no cursor or it is off the
  // path.
  auto headEnd = path.end();
  if (cursor) {
    const auto at =
        std::find_if(path.begin(), path.end(), [&](const Message* m) { return m->id == *cursor; });
    if (at != path.end()) headEnd = at + 1;
  }
  const auto isPrompt = [](const Message* m) { return m->role == Role::user; };
  const Message* prompt = nullptr;
  // Searches back from the cursor's own message: with user, reply, user, reply and the cursor on
  // the first reply, the first prompt is chosen, not the later one.
  for (auto m = headEnd; m != path.begin();) {
    if (isPrompt(*--m)) {
      prompt = *m;
      break;
    }
  }
  // Nothing at or above the cursor is a prompt, so the nearest one below it is taken.
  if (!prompt) {
    const auto below = std::find_if(headEnd, path.end(), isPrompt);
    if (below != path.end()) prompt = *below;
  }
  if (!prompt) {
    frame_.showNotice("No user prompt to edit on this branch");
    return;
  }
  try {
    const Message chosen = *prompt;
    moveDraft(DraftMove::Edit{}, chosen, chosen.id);
  } catch (const std::exception& e) {
    frame_.showNotice(e.what());
  }
}

// Aims the draft at the last message of the reading path but passes the present cursor along, so
// the reading place need not follow. Without a cursor, the last message serves as both.
void DraftTargets::retargetToLatest() {
  if (!frame_.navigation().visibleTargetMessage()) return;
  const Tree::Path path = frame_.navigation().readingNodes();
  if (path.empty()) return;
  const Message last = *path.back();
  try {
    moveDraft(DraftMove::Reply{}, last, frame_.editor_.get().cursor.value_or(last.id));
  } catch (const std::exception& e) {
    frame_.showNotice(e.what());
  }
}

} // namespace quorl
