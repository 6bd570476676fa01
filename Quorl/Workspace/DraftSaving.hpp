#pragma once

// Writing the composer's draft and the reading place: at once before the window changes what it
// shows, and debounced after typing and cursor moves.
//
// Invariants kept here:
// - Nothing of a chat in the Trash is written: draft, reading place and desktop place saves stop
//   first.
// - At most one debounced draft save and one place save are pending. A draft save falls due
//   0.22 s after the first change it has not written, and takes every later change along, so
//   typing without a pause still writes every 0.22 s (`saveDraftLater`); saving at once cancels
//   it. It writes only on the slot it was scheduled for, and only on the revision it was based
//   on: a write of this window's own to the slot (`writeDraftSlot`) re-bases it rather than
//   leaving it to refuse.

#include "QuorlCore/Model/BranchMemory.hpp"
#include "QuorlCore/Model/Draft.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace quorl {

class Workspace;
class WorkspaceStore;

class DraftSaving {
 public:
  static constexpr auto draftDelay = std::chrono::milliseconds(220);
  static constexpr auto placeDelay = std::chrono::milliseconds(350);

  DraftSaving(Workspace& frame, WorkspaceStore& store) : frame_(frame), store_(store) {}

  void saveDraft();
  void saveDraftLater();
  void saveEditedDraft(const ChatEditor& captured, const std::optional<std::string>& basedOn);
  // Runs a write of this window's own to the open draft slot (a move, a retry) in one library
  // transaction, then re-bases a pending debounced save on the revision the write chose.
  void writeDraftSlot(const std::function<void()>& write);
  bool draftSavePending() const { return saveTask_.isPending(); }
  // Drops the pending debounced draft save: what it would write was just saved whole.
  void cancelDraftSave() { saveTask_.cancel(); }
  // Saves `draft` as the open slot's draft, as `saveDraft` saves the composer's, inside the
  // caller's transaction; nothing for a chat no longer stored.
  void writeDraft(const Draft& draft);
  void savePlace();
  void savePlaceLater();
  bool placeSavePending() const { return placeTask_.isPending(); }
  // Drops the pending debounced place save: the chat was filed with the reading state it holds.
  void cancelPlaceSave() { placeTask_.cancel(); }
  void rememberMacPlace();
  // Records the open typing run in the draft's history.
  void closeEditStep();
  Place placeToSave() const;

 private:
  std::optional<DraftTarget> draftAim(const ChatEditor& captured) const;
  // Whether the open chat is still in the library.
  bool chatStored() const;

  Workspace& frame_;
  WorkspaceStore& store_;
  ScopedCancellable saveTask_;
  ScopedCancellable placeTask_;
  // What the pending debounced draft save writes on: the slot's chosen revision when it was
  // scheduled, or after this window's own later write to the slot.
  std::optional<std::string> pendingBase_;
  // The chat and slot the pending save writes.
  std::pair<std::string, std::string> pendingSlot_;
};

} // namespace quorl
