// Moving along a chat's tree in one window: the reading path, the cursor, sibling branches with a
// steady screen, stepping and picking turns, comparing replies and quoting them into the draft.

#include "Quorl/Workspace/BranchNavigation.hpp"

#include "Quorl/Workspace/DraftSaving.hpp"
#include "Quorl/Workspace/DraftTargets.hpp"
#include "Quorl/Workspace/DraftTextEdits.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Model/MessageLabels.hpp"
#include "QuorlCore/Model/QuotedReplies.hpp"
#include "QuorlCore/Store/ChatStore.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace quorl {

// Keeps one window's place in the chat tree as a cursor id inside the window's editor, and works
// out the reading path from that id, the tree and the remembered children whenever it is asked
// for. Switching goes from stepBranch to selectBranch or showBranch, and ends in moveCursor or in
// a draft move. A move can be refused or fail with a notice, so callers compare the cursor with
// the id they wanted before they pick or scroll. Picked turn, highlights and scroll requests are
// separate state, and the order in which they are set matters.
Tree::Path BranchNavigation::readingNodes() {
  return readingPath_.nodes(frame_.tree_.get(), frame_.editor_.get().cursor,
                            frame_.branches_.get().children);
}

const Message* BranchNavigation::cursorMessage() const {
  const std::optional<std::string>& cursor = frame_.editor_.get().cursor;
  return cursor ? frame_.tree_.get().find(*cursor) : nullptr;
}

const Message* BranchNavigation::targetMessage() const {
  const std::optional<std::string> id = frame_.editor_.get().target.message();
  return id ? frame_.tree_.get().find(*id) : nullptr;
}

// An edit target is returned even when it is the last message of the path; only a reply there
// counts as nothing special and gives null.
const Message* BranchNavigation::visibleTargetMessage() {
  const Message* target = targetMessage();
  if (!target || frame_.editor_.get().target.isEdit()) return target;
  const Tree::Path path = readingNodes();
  // A reply to the end of the path simply continues what the reader sees.
  if (!path.empty() && path.back()->id == target->id) return nullptr;
  return target;
}

// A picked turn means no, even if it is the last one. Without a cursor the answer is yes, and with
// one it must stand on the path's last message.
bool BranchNavigation::isAtLatestTurn() {
  if (pickedTurn_.get()) return false;
  const std::optional<std::string>& cursor = frame_.editor_.get().cursor;
  if (!cursor) return true;
  const Tree::Path path = readingNodes();
  return !path.empty() && path.back()->id == *cursor;
}

// Setting the turn that is already picked stops here and leaves the highlights alone. Callers that
// want highlights afterwards must write them after this call.
void BranchNavigation::setPickedTurn(std::optional<std::string> turn) {
  if (!pickedTurn_.set(std::move(turn))) return;
  if (!frame_.transcriptRequest_.get().matchedText.empty()) {
    frame_.transcriptRequest_.mutate(
        [](TranscriptRequest& request) { request.matchedText.clear(); });
  }
}

// An id the tree doesn't hold is ignored, while no id at all is accepted and clears the cursor.
void BranchNavigation::moveCursor(const std::optional<std::string>& id, bool select) {
  if (id && !frame_.tree_.get().find(*id)) return;
  ChatEditor moved = frame_.editor_.get();
  moved.cursor = id;
  frame_.setEditor(std::move(moved));
  frame_.rememberBranch(id);
  // In the trash the cursor moves on screen but no position is stored.
  if (!frame_.isInTrash()) {
    frame_.draftSaving().savePlaceLater();
    // The editor has already moved, so a failed save costs only the stored position: the reader
    // gets a notice and stays at the new place.
    try {
      ChatStore(store_.library()).savePosition(frame_.editor_.get());
    } catch (const std::exception& e) {
      frame_.showNotice(e.what());
    }
  }
  // Requested last, so the transcript scrolls to the new cursor and not to the one just left.
  if (select) frame_.newTranscriptRequest(TranscriptRequest::Cursor{});
}

// Picks between two moves: if the draft's visible target lies on the path through the message, the
// draft stays and just the cursor moves. Otherwise the draft is retargeted to the end of that
// path, with the cursor on the message.
void BranchNavigation::showBranch(const Message& message, bool select) {
  if (frame_.isInTrash()) {
    moveCursor(message.id, select);
    return;
  }
  const Tree::Path path = frame_.tree_.get().path(message.id, frame_.branches_.get().children);
  if (const Message* target = visibleTargetMessage()) {
    const bool onPath = std::any_of(path.begin(), path.end(),
                                    [&](const Message* m) { return m->id == target->id; });
    if (onPath) {
      if (frame_.editor_.get().cursor != message.id) moveCursor(message.id, select);
      // Raised even when the cursor already stood on the message, so choosing it again still asks
      // for focus.
      frame_.focusTicket_.set(frame_.focusTicket_.get() + 1);
      return;
    }
  }
  if (path.empty()) return;
  try {
    frame_.draftTargets().moveDraft(DraftMove::Browse{}, *path.back(), message.id,
                                    {.reveal = select});
  } catch (const std::exception& e) {
    frame_.showNotice(e.what());
  }
}

void BranchNavigation::selectBranch(const Message& chosen, SelectBranchOptions options) {
  const bool select = options.select;
  const std::optional<double> stripY = options.stripY;
  // The row the click came from may be redrawn by what follows; keep a copy of what is needed.
  const std::string sibling = chosen.id;
  const std::optional<std::string> parent = chosen.parent;
  const std::optional<std::string> before = frame_.editor_.get().cursor;
  PerformanceTrace& trace = PerformanceTrace::shared();
  trace.event(
      "branch.select",
      {.place = [&] { return std::optional<PerformanceTrace::Place>(frame_.surface(sibling)); },
       .related = before ? std::optional<std::string_view>(*before) : std::nullopt});
  trace.awaitDraw("branch.draw", [&] { return frame_.surface(sibling); });

  // The sibling on screen is the message of the reading path with the same parent as the chosen
  // one. Two first messages match as well, since both have no parent.
  std::optional<std::string> shown;
  for (const Message* m : readingNodes()) {
    if (m->parent == parent) {
      shown = m->id;
      break;
    }
  }
  // Nothing is being left, so no offset is recorded and no landing is worked out.
  if (!shown || *shown == sibling) {
    showBranch(chosen, select);
    return;
  }

  // The row's own position is preferred; without it the chat's stored scroll offset serves, or 0
  // if the chat has none.
  std::optional<TranscriptPosition> measured;
  if (frame_.hooks_.positionAtRow) measured = frame_.hooks_.positionAtRow(*shown);
  if (!measured) {
    const auto scroll = frame_.scrolls_.find(frame_.editor_.get().chat.id);
    measured = TranscriptPosition{.offset = scroll == frame_.scrolls_.end() ? 0 : scroll->second};
  }
  if (select)
    measured->bookmark =
        frame_.hooks_.captureBookmark ? frame_.hooks_.captureBookmark() : std::nullopt;
  // Recorded before the switch, while the old branch is still on screen; a later visit by keyboard
  // lands here. Each leave overwrites the one before.
  siblingOffsets_[*shown] = *measured;

  std::optional<TranscriptPosition> landing;
  bool scrollToCursor = false;
  // A keyboard step returns to where the sibling was last left and scrolls to the cursor only on a
  // first visit. A click reuses the position just measured, so the new branch appears where the
  // old one stood.
  if (select) {
    if (const auto left = siblingOffsets_.find(sibling); left != siblingOffsets_.end()) {
      landing = left->second;
    }
    scrollToCursor = !landing;
  } else {
    landing = *measured;
    landing->stripY = stripY;
    landing->clickedTab = stripY.has_value();
  }
  const Message* target = frame_.tree_.get().find(sibling);
  if (!target) return;
  // Scrolling to the cursor is asked for only when there is no landing, so the two requests don't
  // compete.
  showBranch(*target, scrollToCursor);
  if (landing && frame_.editor_.get().cursor == sibling) frame_.newTranscriptRequest(*landing);
}

// Steps through the siblings, in the order of their runs, or through the reading path. It doesn't
// wrap: from the first of four entries a delta of -1 gives index -1, from the last a delta of 1
// gives 4, and both are ignored.
void BranchNavigation::stepBranch(int delta, bool replies) {
  std::vector<std::string> list;
  if (replies) {
    const Message* at = cursorMessage();
    const std::optional<std::string> parent = at ? at->parent : std::nullopt;
    for (const auto& run : Tree::runs(frame_.tree_.get().children(parent).messages())) {
      for (const Message& m : run) list.push_back(m.id);
    }
  } else {
    const Tree::Path path = readingNodes();
    const std::optional<std::string>& cursor = frame_.editor_.get().cursor;
    // Stepping forward from the end of the path, or with no cursor, scrolls to the bottom instead
    // of moving.
    if (delta >= 1 && !path.empty() && (!cursor || *cursor == path.back()->id)) {
      scrollToEdge(true);
      return;
    }
    for (const Message* m : path) list.push_back(m->id);
  }

  const std::optional<std::string>& cursor = frame_.editor_.get().cursor;
  if (!cursor) return;
  const auto found = std::find(list.begin(), list.end(), *cursor);
  if (found == list.end()) return;
  // Kept signed, so that a step before the first entry shows as a negative index and not as a huge
  // one.
  const std::ptrdiff_t j = (found - list.begin()) + delta;
  if (j < 0 || j >= static_cast<std::ptrdiff_t>(list.size())) return;
  const std::string landed = list[static_cast<std::size_t>(j)];
  const Message* m = frame_.tree_.get().find(landed);
  if (!m) return;

  if (replies) {
    selectBranch(*m, {.select = true});
  } else {
    showBranch(*m, true);
  }
  if (frame_.editor_.get().cursor != landed) return;
  // The path is asked for again because the step may have changed it. Only a turn short of its end
  // gets picked here.
  const Tree::Path path = readingNodes();
  if (!path.empty() && path.back()->id == landed) return;
  setPickedTurn(landed);
}

void BranchNavigation::returnToLatestTurn() {
  setPickedTurn(std::nullopt);
  const Tree::Path path = readingNodes();
  if (!path.empty() && frame_.editor_.get().cursor != path.back()->id) {
    moveCursor(path.back()->id, false);
  }
}

// Picks a turn of the reading path; ids outside it are ignored. Clicking the turn already picked
// drops the pick and returns to the end.
void BranchNavigation::pickTurn(const std::string& id, PickTurnOptions options) {
  const bool byClick = options.byClick;
  if (byClick && clickClearsText_) return;
  const Tree::Path path = readingNodes();
  if (std::none_of(path.begin(), path.end(), [&](const Message* m) { return m->id == id; })) {
    return;
  }
  // Saved before anything below changes, so that undoFirstClick can put all three back.
  if (options.firstClick) {
    firstTextClick_ = FirstTextClick{.message = id,
                                     .cursor = frame_.editor_.get().cursor,
                                     .picked = pickedTurn_.get(),
                                     .matches = frame_.transcriptRequest_.get().matchedText};
  }
  if (byClick && pickedTurn_.get() == id) {
    returnToLatestTurn();
    return;
  }
  if (frame_.editor_.get().cursor != id) moveCursor(id, false);
  setPickedTurn(id);
}

void BranchNavigation::undoFirstClick(const std::string& id) {
  if (!firstTextClick_ || firstTextClick_->message != id) return;
  // Taken out of the member first, so one click is undone at most once.
  const FirstTextClick before = std::move(*firstTextClick_);
  firstTextClick_.reset();
  if (frame_.editor_.get().cursor != before.cursor) moveCursor(before.cursor, false);
  setPickedTurn(before.picked);
  // Must follow setPickedTurn, which clears the highlights whenever the turn changes.
  frame_.transcriptRequest_.mutate(
      [&](TranscriptRequest& request) { request.matchedText = before.matches; });
}

// The edge is set before the ticket, so whoever reacts to the ticket reads the right one. Counting
// up makes a repeated request for the same edge noticeable.
void BranchNavigation::scrollToEdge(bool bottom) {
  edgeBottom_.set(bottom);
  edgeTicket_.set(edgeTicket_.get() + 1);
}

void BranchNavigation::focusComposer() {
  frame_.comparison_.set(std::nullopt);
  frame_.focusTicket_.set(frame_.focusTicket_.get() + 1);
}

// Ignored unless both are assistant replies to the same parent and differ from each other.
void BranchNavigation::compare(const Message& current, const Message& other) {
  if (current.role != Role::assistant || other.role != Role::assistant) return;
  if (current.parent != other.parent || current.id == other.id) return;
  frame_.comparison_.set(std::pair(current.id, other.id));
}

// With a single run, the last other reply with content is ticked: for A1, A2, A3 and message A3
// that is A2. With several, each run but the message's own adds the reply it currently shows, if
// that has content.
std::set<std::string>
BranchNavigation::visibleSiblings(const Message& message,
                                  const std::vector<std::vector<Message>>& runs) const {
  std::set<std::string> picked;
  if (runs.size() == 1) {
    const auto& run = runs.front();
    for (auto m = run.rbegin(); m != run.rend(); ++m) {
      if (m->id != message.id && hasReplyContent(*m)) {
        picked.insert(m->id);
        break;
      }
    }
    return picked;
  }
  const std::string own = message.runKey();
  for (const auto& run : runs) {
    if (!run.empty() && run.front().runKey() == own) continue;
    const Message* shown = frame_.branches_.get().shown(run);
    if (shown && hasReplyContent(*shown)) picked.insert(shown->id);
  }
  return picked;
}

// One reply without text stops the whole quote, so the draft never gets a partial set.
void BranchNavigation::quoteReplies(const std::vector<Message>& replies) {
  if (frame_.isInTrash() || replies.empty()) return;
  if (std::any_of(replies.begin(), replies.end(),
                  [](const Message& m) { return m.text.empty(); })) {
    return;
  }
  const Draft& current = frame_.draft_.get();
  const std::u16string text = utf16(current.text);
  const std::int64_t length = static_cast<std::int64_t>(text.size());
  // Caret and selection are counted in UTF-16 units and forced into the text. With 10 units, a
  // caret at 8 and a selection of 5, at is 8 and replaced is 2. A missing caret means the end.
  const std::int64_t at = std::clamp<std::int64_t>(current.caret.value_or(length), 0, length);
  const std::int64_t replaced =
      std::min(std::max<std::int64_t>(current.selectionLength.value_or(0), 0), length - at);

  std::string inserted;
  // Separates the quote from text on the same line; at the start of the draft or after a line
  // break nothing is added.
  if (at > 0 && text[static_cast<std::size_t>(at - 1)] != u'\n') inserted = "\n\n";
  inserted += quotedReplies(replies);
  inserted += "\n\n";
  const std::size_t caret = static_cast<std::size_t>(at) + utf16Length(inserted);
  frame_.draftText().replaceDraft(
      {static_cast<std::size_t>(at), static_cast<std::size_t>(replaced)}, inserted, caret);
  frame_.draftText().setDraftMode(Mode::insert);
  frame_.focusTicket_.set(frame_.focusTicket_.get() + 1);
}

void BranchNavigation::reveal(const Message& message, const std::vector<std::string>& terms,
                              const std::optional<RenderedPassage>& passage) {
  if (!frame_.tree_.get().find(message.id)) return;
  // A draft with work keeps its target, so only the cursor moves; otherwise the message's branch
  // is shown, which moves the draft's target with it.
  if (frame_.draft_.get().hasDraftWork()) {
    moveCursor(message.id, false);
  } else {
    showBranch(message, false);
  }
  // The move may not have happened, and a message the cursor didn't reach must not be picked.
  if (frame_.editor_.get().cursor != message.id) return;
  pickRevealed(message, terms, passage);
}

void BranchNavigation::pickRevealed(const Message& message, std::vector<std::string> matches,
                                    const std::optional<RenderedPassage>& passage) {
  // Set directly rather than through setPickedTurn, because the request below replaces the old
  // highlights as a whole.
  pickedTurn_.set(message.id);
  if (message.role == Role::user && !matches.empty()) {
    auto expanded = frame_.expandedPrompts_.get();
    expanded.insert(message.id);
    frame_.expandedPrompts_.set(std::move(expanded));
  }
  frame_.transcriptRequest_.set(TranscriptRequest{.id = frame_.nextRequest_++,
                                                  .destination = TranscriptRequest::Cursor{},
                                                  .matchedText = std::move(matches),
                                                  .passage = passage});
}

} // namespace quorl
