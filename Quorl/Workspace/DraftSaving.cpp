// Writing the composer's draft and the reading place: at once before the window changes what it
// shows, and debounced after typing (0.22 s) and cursor moves (0.35 s).

#include "Quorl/Workspace/DraftSaving.hpp"

#include "Quorl/Workspace/ChatOpener.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Fields/SharedSettings.hpp"
#include "QuorlCore/Store/ChatStore.hpp"

#include <exception>
#include <utility>

namespace quorl {

std::optional<DraftTarget> DraftSaving::draftAim(const ChatEditor& captured) const {
  if (!captured.draftScope) return std::nullopt;
  return frame_.editor_.get().target;
}

void DraftSaving::closeEditStep() {
  if (!frame_.editBase_) return;
  Draft copy = frame_.draft_.get();
  copy.recordEdit(*frame_.editBase_);
  frame_.draft_.set(std::move(copy));
  frame_.editBase_.reset();
}

bool DraftSaving::chatStored() const {
  return ChatStore(store_.library()).chat(frame_.editor_.get().chat.id).has_value();
}

void DraftSaving::saveDraft() {
  saveTask_.cancel();
  if (frame_.isInTrash()) return;
  closeEditStep();
  // A chat deleted elsewhere has nowhere to keep a draft: writing one would leave rows of a chat
  // that is gone, and keep the window from leaving it.
  if (!chatStored()) return;
  const ChatEditor& shown = frame_.editor_.get();
  DraftStore(store_.library())
      .saveDraft(frame_.draft_.get(), shown.chat.id, shown.draftKey(), draftAim(shown));
}

void DraftSaving::writeDraft(const Draft& draft) {
  if (!chatStored()) return;
  const ChatEditor& shown = frame_.editor_.get();
  DraftStore(store_.library()).saveDraft(draft, shown.chat.id, shown.draftKey(), draftAim(shown));
}

void DraftSaving::saveDraftLater() {
  if (frame_.isInTrash()) {
    saveTask_.cancel();
    return;
  }
  const ChatEditor captured = frame_.editor_.get();
  // A save already due for this slot takes this change along when it runs: typing without a
  // pause still writes every 0.22 s, so a crash loses at most the last 0.22 s of text.
  if (saveTask_.isPending() && pendingSlot_ == std::pair(captured.chat.id, captured.draftKey())) {
    return;
  }
  saveTask_.cancel();
  try {
    pendingBase_ =
        DraftStore(store_.library()).selectedDraftID(captured.chat.id, captured.draftKey());
  } catch (const std::exception& e) {
    frame_.showNotice(e.what());
    return;
  }
  pendingSlot_ = {captured.chat.id, captured.draftKey()};
  std::weak_ptr<Workspace> weak = frame_.weak_from_this();
  saveTask_ = store_.scheduler().after(draftDelay, [weak, captured] {
    auto workspace = weak.lock();
    if (!workspace) return;
    const ChatEditor& now = workspace->editor().get();
    if (now.chat.id != captured.chat.id || now.draftKey() != captured.draftKey()) return;
    // An input method's composition is not text yet; the next change schedules again.
    if (auto view = workspace->hooks().composer.lock(); view && view->hasMarkedText()) return;
    try {
      workspace->draftSaving().saveEditedDraft(captured, workspace->draftSaving().pendingBase_);
    } catch (const std::exception& e) {
      workspace->showNotice(e.what());
    }
  });
}

void DraftSaving::saveEditedDraft(const ChatEditor& captured,
                                  const std::optional<std::string>& basedOn) {
  if (!chatStored()) return;
  const std::optional<double> started = PerformanceTrace::shared().start();
  // The stored draft holds the typing run as an undo step, while the composer's run stays open.
  Draft copy = frame_.draft_.get();
  if (frame_.editBase_) copy.recordEdit(*frame_.editBase_);
  std::exception_ptr failure;
  try {
    DraftStore(store_.library())
        .saveEditedDraft(copy, captured.chat.id, captured.draftKey(), draftAim(captured), basedOn);
  } catch (...) {
    failure = std::current_exception();
  }
  PerformanceTrace::shared().event(
      "draft.save",
      {.place = [&] { return std::optional<PerformanceTrace::Place>(frame_.surface()); },
       .since = started});
  if (failure) std::rethrow_exception(failure);
}

void DraftSaving::writeDraftSlot(const std::function<void()>& write) {
  Library& library = store_.library();
  library.transaction(write);
  // The pending save was based on the revision this very write replaced: it goes on from the one
  // the write chose, so the window's own write is never mistaken for another device's.
  if (saveTask_.isPending()) {
    const ChatEditor& shown = frame_.editor_.get();
    pendingBase_ = DraftStore(library).selectedDraftID(shown.chat.id, shown.draftKey());
  }
}

Place DraftSaving::placeToSave() const {
  Place place = frame_.placeOrDefault(frame_.editor_.get().chat.id);
  const BranchMemory& memory = frame_.branches_.get();
  place.remembered = memory.children;
  place.runs = memory.runs.empty() ? std::nullopt : std::optional(memory.runs);
  place.mode = frame_.mode_.get();
  return place;
}

void DraftSaving::savePlace() {
  placeTask_.cancel();
  if (frame_.isInTrash()) return;
  const ChatEditor& shown = frame_.editor_.get();
  // A scoped editor keeps no reading place.
  if (shown.draftScope || !chatStored()) return;
  const Place place = placeToSave();
  store_.setPlace(shown.chat.id, place);
  SharedSettings(store_.library()).saveReadingPlace(place, shown.chat.id);
  rememberMacPlace();
}

void DraftSaving::savePlaceLater() {
  placeTask_.cancel();
  std::weak_ptr<Workspace> weak = frame_.weak_from_this();
  placeTask_ = store_.scheduler().after(placeDelay, [weak] {
    auto workspace = weak.lock();
    if (!workspace) return;
    try {
      workspace->draftSaving().savePlace();
    } catch (const std::exception& e) {
      workspace->showNotice(e.what());
    }
  });
}

void DraftSaving::rememberMacPlace() {
  if (auto current = store_.front()) {
    if (current.get() != &frame_) return;
  } else {
    const auto live = store_.liveSessions();
    if (live.empty() || live.front().get() != &frame_) return;
  }
  if (frame_.isInTrash()) return;
  if (frame_.tree_.get().empty() && !frame_.draft_.get().hasDraftWork()) return;
  SharedSettings(store_.library())
      .rememberDesktopPlace(frame_.editor_.get().chat.id, frame_.editor_.get().cursor);
}

} // namespace quorl
