#pragma once

// What the composer's draft answers: moving it between replies, edits and the root, with the
// draft slots that go with each target.
//
// The editor's target and the composer's draft change together here only by a move of the draft
// (`moveDraft`, `applyDraftMove`); a move writes both slots through the window's own slot write
// and, when it fails, leaves editor, draft and slots as they were.

#include "QuorlCore/Model/Draft.hpp"
#include "QuorlCore/Store/DraftMove.hpp"

#include <optional>
#include <string>

namespace quorl {

class Workspace;
class WorkspaceStore;

struct MoveDraftOptions {
  // Scrolls the transcript to the cursor afterwards.
  bool reveal = false;
};

class DraftTargets {
 public:
  DraftTargets(Workspace& frame, WorkspaceStore& store) : frame_(frame), store_(store) {}

  // Moves the composer to another target; throws storage errors and then changes nothing.
  void moveDraft(const DraftMove::Intent& intent, const Message& to, const std::string& cursor,
                 MoveDraftOptions options = {});
  // Installs the editor and (unless the composer kept its own) the draft of a move or retry.
  void applyDraftMove(ChatEditor next, std::optional<Draft> shown, bool reveal);
  DraftMove::Saved saveDraftMove(const DraftMove& move);
  void reply(const Message& to);
  void editLastPrompt();
  void retargetToLatest();

 private:
  Workspace& frame_;
  WorkspaceStore& store_;
};

} // namespace quorl
