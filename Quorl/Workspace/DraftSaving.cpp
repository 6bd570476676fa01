// Writing the composer's draft and the reading place: at once before the window changes what it
// shows, and debounced after typing (0.22 s) and cursor moves (0.35 s).

#include "Quorl/Workspace/Workspace.hpp"

#include "QuorlCore/Fields/SharedSettings.hpp"
#include "QuorlCore/Store/ChatStore.hpp"

#include <exception>
#include <utility>

namespace quorl {

std::optional<DraftTarget> Workspace::draftAim(const ChatEditor& captured) const {
  if (!captured.draftScope) return std::nullopt;
  return editor.get().target;
}

void Workspace::closeEditStep() {
  if (!editBase) return;
  Draft copy = draft.get();
  copy.recordEdit(*editBase);
  draft.set(std::move(copy));
  editBase.reset();
}

bool Workspace::chatStored() const {
  return ChatStore(store_->library()).chat(editor.get().chat.id).has_value();
}

void Workspace::saveDraft() {
  saveTask_.cancel();
  if (isInTrash()) return;
  closeEditStep();
  // A chat deleted elsewhere has nowhere to keep a draft: writing one would leave rows of a chat
  // that is gone, and keep the window from leaving it.
  if (!chatStored()) return;
  const ChatEditor& shown = editor.get();
  DraftStore(store_->library())
      .saveDraft(draft.get(), shown.chat.id, shown.draftKey(), draftAim(shown));
}

void Workspace::saveDraftLater() {
  if (isInTrash()) {
    saveTask_.cancel();
    return;
  }
  const ChatEditor captured = editor.get();
  // A save already due for this slot takes this change along when it runs: typing without a
  // pause still writes every 0.22 s, so a crash loses at most the last 0.22 s of text.
  if (saveTask_.isPending() && pendingSlot_ == std::pair(captured.chat.id, captured.draftKey())) {
    return;
  }
  saveTask_.cancel();
  try {
    pendingBase_ =
        DraftStore(store_->library()).selectedDraftID(captured.chat.id, captured.draftKey());
  } catch (const std::exception& e) {
    showNotice(e.what());
    return;
  }
  pendingSlot_ = {captured.chat.id, captured.draftKey()};
  std::weak_ptr<Workspace> weak = weak_from_this();
  saveTask_ = store_->scheduler().after(draftDelay, [weak, captured] {
    auto workspace = weak.lock();
    if (!workspace) return;
    const ChatEditor& now = workspace->editor.get();
    if (now.chat.id != captured.chat.id || now.draftKey() != captured.draftKey()) return;
    // An input method's composition is not text yet; the next change schedules again.
    if (auto view = workspace->composer.lock(); view && view->hasMarkedText()) return;
    try {
      workspace->saveEditedDraft(captured, workspace->pendingBase_);
    } catch (const std::exception& e) {
      workspace->showNotice(e.what());
    }
  });
}

void Workspace::saveEditedDraft(const ChatEditor& captured,
                                const std::optional<std::string>& basedOn) {
  if (!chatStored()) return;
  const std::optional<double> started = PerformanceTrace::shared().start();
  // The stored draft holds the typing run as an undo step, while the composer's run stays open.
  Draft copy = draft.get();
  if (editBase) copy.recordEdit(*editBase);
  std::exception_ptr failure;
  try {
    DraftStore(store_->library())
        .saveEditedDraft(copy, captured.chat.id, captured.draftKey(), draftAim(captured), basedOn);
  } catch (...) {
    failure = std::current_exception();
  }
  PerformanceTrace::shared().event(
      "draft.save", {.place = [&] { return std::optional<PerformanceTrace::Place>(surface()); },
                     .since = started});
  if (failure) std::rethrow_exception(failure);
}

void Workspace::writeDraftSlot(const std::function<void()>& write) {
  Library& library = store_->library();
  library.transaction(write);
  // The pending save was based on the revision this very write replaced: it goes on from the one
  // the write chose, so the window's own write is never mistaken for another device's.
  if (saveTask_.isPending()) {
    const ChatEditor& shown = editor.get();
    pendingBase_ = DraftStore(library).selectedDraftID(shown.chat.id, shown.draftKey());
  }
}

Place Workspace::placeToSave() const {
  Place place = placeOrDefault(editor.get().chat.id);
  const BranchMemory& memory = branches.get();
  place.remembered = memory.children;
  place.runs = memory.runs.empty() ? std::nullopt : std::optional(memory.runs);
  place.mode = mode.get();
  return place;
}

void Workspace::savePlace() {
  placeTask_.cancel();
  if (isInTrash()) return;
  const ChatEditor& shown = editor.get();
  // A scoped editor keeps no reading place.
  if (shown.draftScope || !chatStored()) return;
  const Place place = placeToSave();
  store_->places.mutate([&](auto& places) { places[shown.chat.id] = place; });
  SharedSettings(store_->library()).saveReadingPlace(place, shown.chat.id);
  rememberMacPlace();
}

void Workspace::savePlaceLater() {
  placeTask_.cancel();
  std::weak_ptr<Workspace> weak = weak_from_this();
  placeTask_ = store_->scheduler().after(placeDelay, [weak] {
    auto workspace = weak.lock();
    if (!workspace) return;
    try {
      workspace->savePlace();
    } catch (const std::exception& e) {
      workspace->showNotice(e.what());
    }
  });
}

void Workspace::rememberMacPlace() {
  if (auto current = store_->front.lock()) {
    if (current.get() != this) return;
  } else {
    const auto live = store_->liveSessions();
    if (live.empty() || live.front().get() != this) return;
  }
  if (isInTrash()) return;
  if (tree.get().empty() && !draft.get().hasDraftWork()) return;
  SharedSettings(store_->library()).rememberDesktopPlace(editor.get().chat.id, editor.get().cursor);
}

} // namespace quorl
