// Asking a stored prompt again and stopping replies: which recipe a retry uses, what it refuses,
// how the composer and cursor follow, and which running replies count as this window's.

#include "Quorl/Workspace/Workspace.hpp"

#include "QuorlCore/Runs/PreparedRetry.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace quorl {

void Workspace::retry(const std::optional<Message>& message,
                      const std::optional<std::vector<std::string>>& models,
                      bool useCurrentInstructions, bool useDraftRecipe) {
  if (isInTrash()) return;
  std::optional<Message> retried = message;
  if (!retried && editor.get().cursor) {
    if (const Message* atCursor = tree.get().find(*editor.get().cursor)) retried = *atCursor;
  }
  if (!retried) return;

  const Recipe& drafted = draft.get().recipe;
  Recipe recipe = useDraftRecipe ? drafted : tree.get().repeatRecipe(*retried);
  if (models) recipe.models = *models;
  if (useCurrentInstructions) {
    recipe.instructions = drafted.instructions;
    recipe.customInstruction = drafted.customInstruction;
  }
  if (recipe.models.empty()) {
    addModels(*retried);
    return;
  }
  // A reply is not asked again while its model still answers it.
  if (isActive(retried->state) && std::find(recipe.models.begin(), recipe.models.end(),
                                            retried->model) != recipe.models.end()) {
    return;
  }
  try {
    runRetry(*retried, recipe, useDraftRecipe);
  } catch (const std::exception& e) {
    showNotice(e.what());
  }
}

void Workspace::runRetry(const Message& message, const Recipe& recipe, bool consumingDraft) {
  PreparedRetry prepared(message, recipe, consumingDraft, editor.get(), draft.get(), tree.get(),
                         [this](const Message& reply, RunAttachments& captures) {
                           return routedRun(reply, captures);
                         });
  if (!prepared.move.keepsEditor()) saveDraft();
  DraftMove::Saved moved;
  // A text kept on screen still has its debounced save pending: it goes on from this write.
  writeDraftSlot([&] { moved = prepared.commit(store_->library()); });
  store_->runQueue().add(std::move(prepared.runs));
  Draft kept = draft.get();
  kept.recipe = prepared.nextRecipe;
  draft.set(std::move(kept));

  // The transcript keeps still when an earlier reply of the same prompt is on screen where the
  // reader can see the new one arrive beside it.
  const Message& first = prepared.replies.front();
  const Tree::Path path =
      readingPath.nodes(tree.get(), editor.get().cursor, branches.get().children);
  const auto earlier = std::find_if(path.begin(), path.end(), [&](const Message* shown) {
    return shown->parent == first.parent && shown->role == Role::assistant;
  });
  bool reveal = true;
  if (earlier != path.end() && positionAtRow) {
    if (const std::optional<TranscriptPosition> at = positionAtRow((*earlier)->id)) {
      reveal = at->rowOffset && *at->rowOffset < 0;
    }
  }

  store_->appendMessages(prepared.replies, editor.get().chat.id);
  applyDraftMove(moved.editor, moved.draft, reveal);
}

QueuedRun Workspace::routedRun(const Message& reply, RunAttachments& attachments) {
  return store_->routedRun(reply, editor.get().chat.id, tree.get(), attachments);
}

void Workspace::stopReply(const Message& message) {
  if (!isActive(message.state)) return;
  RunQueue& runs = store_->runQueue();
  if (runs.hasReplies(editor.get().chat.id, message.id)) runs.stop(message.id);
}

void Workspace::stopReplies() {
  std::set<std::string> ids;
  for (const Message& reply : activeReplies()) ids.insert(reply.id);
  if (!ids.empty()) store_->runQueue().stopReplies(ids);
}

std::vector<Message> Workspace::activeReplies() const {
  const ChatEditor& shown = editor.get();
  const Tree& messages = tree.get();
  bool shared = shown.draftScope.has_value();
  for (const auto& session : store_->liveSessions()) {
    if (session.get() != this && session->editor.get().chat.id == shown.chat.id) shared = true;
  }
  std::vector<Message> running;
  if (!shared) {
    for (const Message& message : messages) {
      if (isActive(message.state)) running.push_back(message);
    }
    return running;
  }
  // Another window answers for the rest of the chat: only the replies this window's draft
  // answers count.
  const std::optional<std::string> target = shown.target.message();
  const Message* aimed = target ? messages.find(*target) : nullptr;
  if (!aimed) return running;
  const std::optional<std::string> prompt = aimed->role == Role::user ? aimed->id : aimed->parent;
  if (!prompt) return running;
  for (const Message& child : messages.children(*prompt)) {
    if (isActive(child.state)) running.push_back(child);
  }
  return running;
}

void Workspace::addModels(const Message& message) {
  answering.set(message.id);
  drawer.set(Drawer{.kind = Drawer::Kind::models});
}

void Workspace::openModelsDrawer() {
  answering.set(std::nullopt);
  drawer.set(Drawer{.kind = Drawer::Kind::models});
}

} // namespace quorl
