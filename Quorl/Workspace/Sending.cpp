// Sending the composer's draft: the window's own refusals, the order of the core's steps, the
// routing of each reply, the runs and the chat's automatic title, and the window afterwards;
// asking a stored prompt again and stopping replies: which recipe a retry uses, what it refuses,
// how the composer and cursor follow, and which running replies count as this window's.

#include "Quorl/Workspace/Sending.hpp"

#include "Quorl/Workspace/Drawers.hpp"
#include "Quorl/Workspace/PickerState.hpp"

#include "Quorl/Workspace/BranchNavigation.hpp"
#include "Quorl/Workspace/Cautions.hpp"
#include "Quorl/Workspace/DraftAttachments.hpp"
#include "Quorl/Workspace/DraftSaving.hpp"
#include "Quorl/Workspace/DraftTargets.hpp"
#include "Quorl/Workspace/ExternalDrafts.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Platform/ErrorText.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Providers/ConnectionSettings.hpp"
#include "QuorlCore/Providers/CustomEndpoint.hpp"
#include "QuorlCore/Recall/ChatTitle.hpp"
#include "QuorlCore/Runs/PreparedExchange.hpp"
#include "QuorlCore/Runs/PreparedRetry.hpp"
#include "QuorlCore/Runs/RunRouting.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace quorl {

// ---- Routing, shared by every send and retry of the store's windows

std::shared_ptr<Transport> WorkspaceStore::endpoint(const ChatConnection& connection) {
  return std::make_shared<CustomEndpoint>(
      scheduler_, endpointSession_, connection,
      ConnectionSettings::keychain(connection, endpointKeyService_, keychain_));
}

QueuedRun WorkspaceStore::routedRun(const Message& reply, const std::string& chat, const Tree& tree,
                                    RunAttachments& attachments) {
  const std::vector<ChatConnection>& shown = connections_.get();
  return RunRouting(*library_, scheduler_)
      .routedRun(reply, chat, tree, catalog_.get(), shown, transport_.ready(),
                 RunRouting::missingKey, modelLabel(shown, reply.model), mcp_, attachments,
                 [this](const ChatConnection& connection) { return endpoint(connection); });
}

// ---- The send

void Sending::send() {
  const std::optional<double> started = PerformanceTrace::shared().start();
  if (frame_.isInTrash() || frame_.attachments().pasteTask().get()) return;
  try {
    // Edits saved in an outside editor join the draft unless the composer moved on meanwhile.
    store_.externalDrafts().readBack(frame_);
  } catch (const std::exception& e) {
    frame_.showNotice(e.what());
    return;
  }
  const Draft sending = frame_.draft_.get();
  if (!sending.hasSendableContent()) return;
  if (sending.recipe.models.empty()) {
    openModelsDrawer();
    return;
  }
  // A blocking caution opens the list, but the core has the last word on whether the send goes.
  const std::vector<Caution> found = frame_.cautions().sendCautions();
  if (std::any_of(found.begin(), found.end(), [](const Caution& c) { return c.blocks; })) {
    frame_.cautions().showWarnings(true);
  }
  try {
    sendPrepared(sending, started);
  } catch (const std::exception& e) {
    frame_.showNotice(e.what());
  }
}

void Sending::sendPrepared(const Draft& sending, std::optional<double> since) {
  // Saved first, so that a send refused below leaves the draft stored.
  frame_.draftSaving().saveDraft();
  const ChatEditor from = frame_.editor_.get();
  const Tree& shown = frame_.tree_.get();
  validateReplyTarget(from, shown);
  const bool firstSend = shown.empty() && from.chat.title == Chat::untitled;
  std::optional<std::string> parent = promptParent(from, shown);

  std::optional<RequestBody> titleRequest;
  if (firstSend && store_.prefs().get().autotitle && !trimmedSpace(sending.text).empty()) {
    titleRequest = ChatTitle::request(sending.text, sending.recipe, store_.catalog().get());
  }
  PreparedExchange exchange(sending, from.chat, shown, std::move(parent), std::nullopt,
                            std::nullopt, std::move(titleRequest),
                            [this, chat = from.chat.id](const Message& reply, const Tree& sent,
                                                        RunAttachments& captures) {
                              return store_.routedRun(reply, chat, sent, captures);
                            });
  std::vector<Message> messages = exchange.replies();
  messages.insert(messages.begin(), exchange.prompt);

  Library& library = store_.library();
  const std::optional<std::string> consumed =
      DraftStore(library).selectedDraftID(from.chat.id, from.draftKey());
  PerformanceTrace::shared().event(
      "send.prepared",
      {.place =
           [&] {
             return std::optional<PerformanceTrace::Place>(frame_.surface(exchange.prompt.id));
           },
       .since = since,
       .values =
           [&] {
             return PerformanceTrace::Values{{"replies", double(messages.size() - 1)}};
           }});

  PreparedExchange::Sent sent = exchange.send(
      from, sending, library, consumed,
      [this](PreparedExchange& stored, const Chat& chat) { startRuns(stored, chat); });

  store_.externalDrafts().close(from);
  store_.appendMessages(messages, from.chat.id);
  frame_.setEditor(std::move(sent.editor));
  frame_.editBase_.reset();
  frame_.draft_.set(std::move(sent.draft));
  store_.changes().draftsChanged.emit(from.chat.id);
  frame_.rememberBranch(frame_.editor_.get().cursor);
  frame_.mode_.set(Mode::insert);
  frame_.focusTicket_.set(frame_.focusTicket_.get() + 1);
  frame_.sentPrompt_.set(messages.front().id);
  // The exchange is stored and running whatever this read does.
  store_.setChats(ChatStore(library).chatList());
}

// ---- Runs and the automatic title

void Sending::startRuns(PreparedExchange& exchange, const Chat& chat) {
  WorkspaceStore& store = store_;
  store.advanceCostRevision();
  const std::optional<RequestBody>& request = exchange.titleRequest;
  if (request) {
    // A custom connection's model titles through the reply it gives on that same connection.
    auto last =
        std::find_if(exchange.runs.rbegin(), exchange.runs.rend(),
                     [&](const QueuedRun& run) { return run.reply.model == request->model; });
    if (last != exchange.runs.rend() && last->connection) {
      std::weak_ptr<WorkspaceStore> weak = frame_.sharedStore();
      last->title = [weak, chat, prompt = exchange.prompt.id, request = *request,
                     service = last->connection](CancellationToken cancel,
                                                 std::function<void()> done) {
        auto shared = weak.lock();
        std::optional<Chat> now;
        if (shared && !cancel.isCancelled() && shared->prefs().get().autotitle) {
          try {
            now = ChatStore(shared->library()).chat(chat.id);
          } catch (const std::exception&) {
          }
        }
        if (!now || now->title != chat.title) {
          done();
          return;
        }
        // The generation's failures are dropped: the chat keeps its title.
        shared->generateTitle(*service, nullptr, chat.id, chat.title, prompt, request,
                              std::move(cancel),
                              [service, done = std::move(done)](Result<void>) { done(); });
      };
    }
  }
  store.runQueue().add(std::move(exchange.runs));
  if (request && !ModelID::custom(request->model)) {
    store.startTitleTask(frame_.shared_from_this(), chat.id, exchange.prompt.id, *request);
  }
}

// ---- Retrying and stopping

void Sending::retry(const std::optional<Message>& message, RetryOptions options) {
  const std::optional<std::vector<std::string>>& models = options.models;
  const bool useCurrentInstructions = options.useCurrentInstructions;
  const bool useDraftRecipe = options.useDraftRecipe;
  if (frame_.isInTrash()) return;
  std::optional<Message> retried = message;
  if (!retried && frame_.editor_.get().cursor) {
    if (const Message* atCursor = frame_.tree_.get().find(*frame_.editor_.get().cursor))
      retried = *atCursor;
  }
  if (!retried) return;

  const Recipe& drafted = frame_.draft_.get().recipe;
  Recipe recipe = useDraftRecipe ? drafted : frame_.tree_.get().repeatRecipe(*retried);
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
    frame_.showNotice(e.what());
  }
}

void Sending::runRetry(const Message& message, const Recipe& recipe, bool consumingDraft) {
  PreparedRetry prepared(message, recipe, consumingDraft, frame_.editor_.get(), frame_.draft_.get(),
                         frame_.tree_.get(),
                         [this](const Message& reply, RunAttachments& captures) {
                           return routedRun(reply, captures);
                         });
  if (!prepared.move.keepsEditor()) frame_.draftSaving().saveDraft();
  DraftMove::Saved moved;
  // A text kept on screen still has its debounced save pending: it goes on from this write.
  frame_.draftSaving().writeDraftSlot([&] { moved = prepared.commit(store_.library()); });
  store_.runQueue().add(std::move(prepared.runs));
  Draft kept = frame_.draft_.get();
  kept.recipe = prepared.nextRecipe;
  frame_.draft_.set(std::move(kept));

  // The transcript keeps still when an earlier reply of the same prompt is on screen where the
  // reader can see the new one arrive beside it.
  const Message& first = prepared.replies.front();
  const Tree::Path path = frame_.navigation().readingNodes();
  const auto earlier = std::find_if(path.begin(), path.end(), [&](const Message* shown) {
    return shown->parent == first.parent && shown->role == Role::assistant;
  });
  bool reveal = true;
  if (earlier != path.end() && frame_.hooks_.positionAtRow) {
    if (const std::optional<TranscriptPosition> at = frame_.hooks_.positionAtRow((*earlier)->id)) {
      reveal = at->rowY && *at->rowY < 0;
    }
  }

  store_.appendMessages(prepared.replies, frame_.editor_.get().chat.id);
  frame_.draftTargets().applyDraftMove(moved.editor, moved.draft, reveal);
}

QueuedRun Sending::routedRun(const Message& reply, RunAttachments& attachments) {
  return store_.routedRun(reply, frame_.editor_.get().chat.id, frame_.tree_.get(), attachments);
}

void Sending::stopReply(const Message& message) {
  if (!isActive(message.state)) return;
  RunQueue& runs = store_.runQueue();
  if (runs.hasReplies(frame_.editor_.get().chat.id, message.id)) runs.stop(message.id);
}

void Sending::stopReplies() {
  std::set<std::string> ids;
  for (const Message& reply : activeReplies()) ids.insert(reply.id);
  if (!ids.empty()) store_.runQueue().stopReplies(ids);
}

std::vector<Message> Sending::activeReplies() const {
  const ChatEditor& shown = frame_.editor_.get();
  const Tree& messages = frame_.tree_.get();
  const bool shared = shown.draftScope.has_value() || !frame_.othersShowing(shown.chat.id).empty();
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

void Sending::addModels(const Message& message) {
  frame_.drawers().addModels(message.id);
}

void Sending::openModelsDrawer() {
  frame_.drawers().openDrawer(Drawer{.kind = Drawer::Kind::models});
}

const Observable<std::optional<std::string>>& Sending::answering() const {
  return frame_.picker().answering();
}

} // namespace quorl
