#pragma once

// Moving along a chat's tree in one tab: the reading path, the cursor, sibling branches with a
// steady screen, stepping and picking turns, revealing a message, comparing replies and quoting
// them into the draft.

#include "Quorl/Workspace/Transcript.hpp"
#include "QuorlCore/Model/BranchMemory.hpp"
#include "QuorlCore/Platform/Signal.hpp"
#include "QuorlCore/Rendering/RenderedPassage.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorl {

class Workspace;
class WorkspaceStore;

struct SelectBranchOptions {
  // Scrolls to the cursor (a keyboard step) rather than keeping the clicked tab still.
  bool select = false;
  // Where the clicked tab's strip stood.
  std::optional<double> stripY;
};

struct PickTurnOptions {
  bool byClick = false;
  // The first click of what may become a double click.
  bool firstClick = false;
};

class BranchNavigation {
 public:
  // What a first click into a message's text changed, undone when it becomes a double click.
  struct FirstTextClick {
    std::string message;
    std::optional<std::string> cursor;
    std::optional<std::string> picked;
    std::vector<std::string> matches;
    friend bool operator==(const FirstTextClick&, const FirstTextClick&) = default;
  };

  BranchNavigation(Workspace& frame, WorkspaceStore& store) : frame_(frame), store_(store) {}

  const Observable<std::optional<std::string>>& pickedTurn() const { return pickedTurn_; }
  // Bumped to scroll the transcript to the edge `edgeBottom` names.
  const Observable<std::int64_t>& edgeTicket() const { return edgeTicket_; }
  const Observable<bool>& edgeBottom() const { return edgeBottom_; }
  const std::optional<FirstTextClick>& firstTextClick() const { return firstTextClick_; }
  // Where the reader stood when each sibling was last left.
  const std::map<std::string, TranscriptPosition>& siblingOffsets() const {
    return siblingOffsets_;
  }
  const ReadingPath& readingPath() const { return readingPath_; }
  // Set by the window's mouse-down monitor: the click only clears a text selection.
  void setClickClearsText(bool clears) { clickClearsText_ = clears; }

  // The reading path: the cursor's ancestors, then down through the remembered children.
  Tree::Path readingNodes();
  const Message* cursorMessage() const;
  const Message* targetMessage() const;
  // The target, unless it is a reply to the end of the reading path.
  const Message* visibleTargetMessage();
  bool isAtLatestTurn();
  // A different turn also clears the search highlights.
  void setPickedTurn(std::optional<std::string> turn);
  // No turn picked, the highlights left to the transcript request that follows.
  void dropPickedTurn() { pickedTurn_.set(std::nullopt); }
  void moveCursor(const std::optional<std::string>& id, bool select);
  void showBranch(const Message& message, bool select);
  // Switches to a sibling branch keeping the screen steady: a clicked tab stays under the
  // pointer; a keyboard step lands where the sibling was last left.
  void selectBranch(const Message& sibling, SelectBranchOptions options = {});
  void stepBranch(int delta, bool replies);
  void returnToLatestTurn();
  void pickTurn(const std::string& id, PickTurnOptions options = {});
  void undoFirstClick(const std::string& id);
  void scrollToEdge(bool bottom);
  void focusComposer();
  void compare(const Message& current, const Message& other);
  // The replies the reply checklist starts with ticked.
  std::set<std::string> visibleSiblings(const Message& message,
                                        const std::vector<std::vector<Message>>& runs) const;
  void quoteReplies(const std::vector<Message>& replies);
  // Brings `message` of the open chat into view with `terms` highlighted; a draft with work keeps
  // its target and only the cursor moves.
  void reveal(const Message& message, const std::vector<std::string>& terms,
              const std::optional<RenderedPassage>& passage);
  // Shows `message` as the picked turn, its prompt opened when `matches` highlight it, with the
  // transcript at the cursor.
  void pickRevealed(const Message& message, std::vector<std::string> matches,
                    const std::optional<RenderedPassage>& passage);

 private:
  Workspace& frame_;
  WorkspaceStore& store_;
  Observable<std::optional<std::string>> pickedTurn_;
  Observable<std::int64_t> edgeTicket_{0};
  Observable<bool> edgeBottom_{true};
  bool clickClearsText_ = false;
  std::optional<FirstTextClick> firstTextClick_;
  std::map<std::string, TranscriptPosition> siblingOffsets_;
  ReadingPath readingPath_;
};

} // namespace quorl
