// Further windows and tabs beside the first: the recipe a second window on a chat starts from,
// revealing a message, and the preferences each window saves and shows.

#include "Quorl/Workspace/Workspace.hpp"

#include "QuorlCore/Fields/SharedSettings.hpp"
#include "QuorlCore/Store/ChatStore.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace quorl {

Recipe Workspace::defaultRecipe(const ChatEditor& opening) const {
  std::shared_ptr<Workspace> other = store_->session(opening.chat.id);
  if (other.get() == this) {
    other.reset();
    for (const auto& session : store_->liveSessions()) {
      if (session.get() != this && session->editor.get().chat.id == opening.chat.id) {
        other = session;
        break;
      }
    }
  }
  if (!other) {
    return SharedSettings(store_->library()).defaultRecipe(store_->savedInstructions.get());
  }
  if (const std::optional<std::string> aimed = opening.target.message()) {
    if (const Message* message = other->tree.get().find(*aimed)) {
      return other->recipeForTarget(*message);
    }
  }
  return other->draft.get().recipe.kept();
}

void Workspace::reveal(const Message& message, const std::vector<std::string>& terms,
                       const std::optional<RenderedPassage>& passage) {
  if (!tree.get().find(message.id)) return;
  // A draft with work keeps its target, so only the cursor moves; otherwise the message's branch
  // is shown, which moves the draft's target with it.
  if (draft.get().hasDraftWork()) {
    moveCursor(message.id, false);
  } else {
    showBranch(message, false);
  }
  if (editor.get().cursor != message.id) return;
  pickedTurn.set(message.id);
  if (message.role == Role::user && !terms.empty()) {
    auto expanded = expandedPrompts.get();
    expanded.insert(message.id);
    expandedPrompts.set(std::move(expanded));
  }
  transcriptRequest.set(TranscriptRequest{.id = nextRequest_++,
                                          .destination = TranscriptRequest::Cursor{},
                                          .matchedText = terms,
                                          .passage = passage});
}

Preferences Workspace::zoomedPreferences() const {
  Preferences shown = store_->prefs.get();
  shown.fontSize = std::max(std::min(shown.fontSize + store_->zoomOffset.get(), 30.0), 9.0);
  return shown;
}

void Workspace::savePreferences() {
  Library& library = store_->library();
  try {
    library.transaction([&] { store_->prefs.get().store(library); });
  } catch (const std::exception& e) {
    showNotice(e.what());
  }
  // The change stays in memory and shows, written or not.
  store_->applyLook(zoomedPreferences());
  store_->preferencesPosted.emit();
}

} // namespace quorl
