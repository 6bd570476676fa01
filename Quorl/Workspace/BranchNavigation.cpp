// Moving along a chat's tree in one window: the reading path, the cursor, sibling branches with a
// steady screen, stepping and picking turns, comparing replies and quoting them into the draft.

#include "Quorl/Workspace/Workspace.hpp"

#include "QuorlCore/Model/MessageLabels.hpp"
#include "QuorlCore/Model/QuotedReplies.hpp"
#include "QuorlCore/Store/ChatStore.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace quorl {

Tree::Path Workspace::readingNodes() {
  return readingPath.nodes(tree.get(), editor.get().cursor, branches.get().children);
}

const Message* Workspace::cursorMessage() const {
  const std::optional<std::string>& cursor = editor.get().cursor;
  return cursor ? tree.get().find(*cursor) : nullptr;
}

const Message* Workspace::targetMessage() const {
  const std::optional<std::string> id = editor.get().target.message();
  return id ? tree.get().find(*id) : nullptr;
}

const Message* Workspace::visibleTargetMessage() {
  const Message* target = targetMessage();
  if (!target || editor.get().target.isEdit()) return target;
  const Tree::Path path = readingNodes();
  // A reply to the end of the path simply continues what the reader sees.
  if (!path.empty() && path.back()->id == target->id) return nullptr;
  return target;
}

bool Workspace::isAtLatestTurn() {
  if (pickedTurn.get()) return false;
  const std::optional<std::string>& cursor = editor.get().cursor;
  if (!cursor) return true;
  const Tree::Path path = readingNodes();
  return !path.empty() && path.back()->id == *cursor;
}

void Workspace::setPickedTurn(std::optional<std::string> turn) {
  if (!pickedTurn.set(std::move(turn))) return;
  if (!transcriptRequest.get().matchedText.empty()) {
    transcriptRequest.mutate([](TranscriptRequest& request) { request.matchedText.clear(); });
  }
}

void Workspace::moveCursor(const std::optional<std::string>& id, bool select) {
  if (id && !tree.get().find(*id)) return;
  ChatEditor moved = editor.get();
  moved.cursor = id;
  setEditor(std::move(moved));
  rememberBranch(id);
  if (!isInTrash()) {
    savePlaceLater();
    try {
      ChatStore(store_->library()).savePosition(editor.get());
    } catch (const std::exception& e) {
      showNotice(e.what());
    }
  }
  if (select) newTranscriptRequest(TranscriptRequest::Cursor{});
}

void Workspace::showBranch(const Message& message, bool select) {
  if (isInTrash()) {
    moveCursor(message.id, select);
    return;
  }
  const Tree::Path path = tree.get().path(message.id, branches.get().children);
  if (const Message* target = visibleTargetMessage()) {
    const bool onPath = std::any_of(path.begin(), path.end(),
                                    [&](const Message* m) { return m->id == target->id; });
    if (onPath) {
      if (editor.get().cursor != message.id) moveCursor(message.id, select);
      focusTicket.set(focusTicket.get() + 1);
      return;
    }
  }
  if (path.empty()) return;
  try {
    moveDraft(DraftMove::Browse{}, *path.back(), message.id, select);
  } catch (const std::exception& e) {
    showNotice(e.what());
  }
}

void Workspace::selectBranch(const Message& chosen, bool select, std::optional<double> stripY) {
  // The row the click came from may be redrawn by what follows; keep a copy of what is needed.
  const std::string sibling = chosen.id;
  const std::optional<std::string> parent = chosen.parent;
  const std::optional<std::string> before = editor.get().cursor;
  PerformanceTrace& trace = PerformanceTrace::shared();
  trace.event("branch.select",
              {.place = [&] { return std::optional<PerformanceTrace::Place>(surface(sibling)); },
               .related = before ? std::optional<std::string_view>(*before) : std::nullopt});
  trace.awaitDraw("branch.draw", [&] { return surface(sibling); });

  std::optional<std::string> shown;
  for (const Message* m : readingNodes()) {
    if (m->parent == parent) {
      shown = m->id;
      break;
    }
  }
  if (!shown || *shown == sibling) {
    showBranch(chosen, select);
    return;
  }

  std::optional<TranscriptPosition> measured;
  if (positionAtRow) measured = positionAtRow(*shown);
  if (!measured) {
    const auto scroll = scrolls.find(editor.get().chat.id);
    measured = TranscriptPosition{.scroll = scroll == scrolls.end() ? 0 : scroll->second};
  }
  if (select) measured->bookmark = captureBookmark ? captureBookmark() : std::nullopt;
  siblingOffsets[*shown] = *measured;

  std::optional<TranscriptPosition> landing;
  bool scrollToCursor = false;
  if (select) {
    if (const auto left = siblingOffsets.find(sibling); left != siblingOffsets.end()) {
      landing = left->second;
    }
    scrollToCursor = !landing;
  } else {
    landing = *measured;
    landing->stripOffset = stripY;
    landing->clickedTab = stripY.has_value();
  }
  const Message* target = tree.get().find(sibling);
  if (!target) return;
  showBranch(*target, scrollToCursor);
  if (landing && editor.get().cursor == sibling) newTranscriptRequest(*landing);
}

void Workspace::stepBranch(int delta, bool replies) {
  std::vector<std::string> list;
  if (replies) {
    const Message* at = cursorMessage();
    const std::optional<std::string> parent = at ? at->parent : std::nullopt;
    for (const auto& run : Tree::runs(tree.get().children(parent).messages())) {
      for (const Message& m : run) list.push_back(m.id);
    }
  } else {
    const Tree::Path path = readingNodes();
    const std::optional<std::string>& cursor = editor.get().cursor;
    if (delta >= 1 && !path.empty() && (!cursor || *cursor == path.back()->id)) {
      scrollToEdge(true);
      return;
    }
    for (const Message* m : path) list.push_back(m->id);
  }

  const std::optional<std::string>& cursor = editor.get().cursor;
  if (!cursor) return;
  const auto found = std::find(list.begin(), list.end(), *cursor);
  if (found == list.end()) return;
  const std::ptrdiff_t j = (found - list.begin()) + delta;
  if (j < 0 || j >= static_cast<std::ptrdiff_t>(list.size())) return;
  const std::string landed = list[static_cast<std::size_t>(j)];
  const Message* m = tree.get().find(landed);
  if (!m) return;

  if (replies) {
    selectBranch(*m, true, std::nullopt);
  } else {
    showBranch(*m, true);
  }
  if (editor.get().cursor != landed) return;
  const Tree::Path path = readingNodes();
  if (!path.empty() && path.back()->id == landed) return;
  setPickedTurn(landed);
}

void Workspace::returnToLatestTurn() {
  setPickedTurn(std::nullopt);
  const Tree::Path path = readingNodes();
  if (!path.empty() && editor.get().cursor != path.back()->id) {
    moveCursor(path.back()->id, false);
  }
}

void Workspace::pickTurn(const std::string& id, bool byClick, bool firstClick) {
  if (byClick && clickClearsText) return;
  const Tree::Path path = readingNodes();
  if (std::none_of(path.begin(), path.end(), [&](const Message* m) { return m->id == id; })) {
    return;
  }
  if (firstClick) {
    firstTextClick = FirstTextClick{.message = id,
                                    .cursor = editor.get().cursor,
                                    .picked = pickedTurn.get(),
                                    .matches = transcriptRequest.get().matchedText};
  }
  if (byClick && pickedTurn.get() == id) {
    returnToLatestTurn();
    return;
  }
  if (editor.get().cursor != id) moveCursor(id, false);
  setPickedTurn(id);
}

void Workspace::undoFirstClick(const std::string& id) {
  if (!firstTextClick || firstTextClick->message != id) return;
  const FirstTextClick before = std::move(*firstTextClick);
  firstTextClick.reset();
  if (editor.get().cursor != before.cursor) moveCursor(before.cursor, false);
  setPickedTurn(before.picked);
  transcriptRequest.mutate(
      [&](TranscriptRequest& request) { request.matchedText = before.matches; });
}

void Workspace::scrollToEdge(bool bottom) {
  edgeBottom.set(bottom);
  edgeTicket.set(edgeTicket.get() + 1);
}

void Workspace::focusComposer() {
  comparison.set(std::nullopt);
  focusTicket.set(focusTicket.get() + 1);
}

void Workspace::compare(const Message& current, const Message& other) {
  if (current.role != Role::assistant || other.role != Role::assistant) return;
  if (current.parent != other.parent || current.id == other.id) return;
  comparison.set(std::pair(current.id, other.id));
}

std::set<std::string>
Workspace::visibleSiblings(const Message& message,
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
    const Message* shown = branches.get().shown(run);
    if (shown && hasReplyContent(*shown)) picked.insert(shown->id);
  }
  return picked;
}

void Workspace::quoteReplies(const std::vector<Message>& replies) {
  if (isInTrash() || replies.empty()) return;
  if (std::any_of(replies.begin(), replies.end(),
                  [](const Message& m) { return m.text.empty(); })) {
    return;
  }
  const Draft& current = draft.get();
  const std::u16string text = utf16(current.text);
  const std::int64_t length = static_cast<std::int64_t>(text.size());
  const std::int64_t at = std::clamp<std::int64_t>(current.caret.value_or(length), 0, length);
  const std::int64_t replaced =
      std::min(std::max<std::int64_t>(current.selectionLength.value_or(0), 0), length - at);

  std::string inserted;
  if (at > 0 && text[static_cast<std::size_t>(at - 1)] != u'\n') inserted = "\n\n";
  inserted += quotedReplies(replies);
  inserted += "\n\n";
  const std::size_t caret = static_cast<std::size_t>(at) + utf16Length(inserted);
  replaceDraft({static_cast<std::size_t>(at), static_cast<std::size_t>(replaced)}, inserted, caret);
  setDraftMode(Mode::insert);
  focusTicket.set(focusTicket.get() + 1);
}

} // namespace quorl
