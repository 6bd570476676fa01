// Sending the composer's draft: the window's own refusals, the order of the core's steps, the
// routing of each reply, the runs and the chat's automatic title, and the window afterwards.

#include "Quorl/Workspace/Workspace.hpp"

#include "QuorlCore/Platform/ErrorText.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Providers/ConnectionSettings.hpp"
#include "QuorlCore/Providers/CustomEndpoint.hpp"
#include "QuorlCore/Recall/ChatTitle.hpp"
#include "QuorlCore/Runs/RunRouting.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace quorl {

// ---- Routing, shared by every send and retry of the store's windows

std::shared_ptr<Transport> WorkspaceStore::endpoint(const ChatConnection& connection) {
  // Each call builds a new endpoint, so two replies on the same connection get separate objects
  // that share the store's scheduler and session.
  return std::make_shared<CustomEndpoint>(
      scheduler_, endpointSession_, connection,
      ConnectionSettings::keychain(connection, endpointKeyService_, keychain_));
}

// The caller supplies the tree: a retry passes the window's own, while a send passes the one its
// exchange hands to the routing callback.
QueuedRun WorkspaceStore::routedRun(const Message& reply, const std::string& chat, const Tree& tree,
                                    RunAttachments& attachments) {
  const std::vector<ChatConnection>& shown = connections.get();
  return RunRouting(*library_, scheduler_)
      .routedRun(reply, chat, tree, catalog.get(), shown, transport_.ready(),
                 RunRouting::missingKey, modelLabel(shown, reply.model), mcp_, attachments,
                 [this](const ChatConnection& connection) { return endpoint(connection); });
}

// ---- The send

void Workspace::send() {
  // Taken before the checks and the read-back, so the time traced in sendPrepared covers them too.
  const std::optional<double> started = PerformanceTrace::shared().start();
  if (isInTrash() || pasting.get()) return;
  try {
    // Text from a draft open in an outside editor is taken in before the copy below, so it is part
    // of what gets sent. If it cannot be read, the send stops here with the draft as it was.
    if (std::optional<std::string> text = store_->externalDrafts().readBack(editor.get())) {
      // An earlier base is kept, so it still holds the text from before the first edit.
      if (!editBase) editBase = draft.get().text;
      Draft edited = draft.get();
      edited.text = std::move(*text);
      draft.set(std::move(edited));
    }
  } catch (const std::exception& e) {
    showNotice(e.what());
    return;
  }
  // A copy, because sendPrepared replaces the window's draft while it still works from this one.
  const Draft sending = draft.get();
  if (!sending.hasSendableContent()) return;
  if (sending.recipe.models.empty()) {
    openModelsDrawer();
    return;
  }
  // A blocking caution opens the list, but the core has the last word on whether the send goes.
  const std::vector<Caution> found = sendCautions();
  if (std::any_of(found.begin(), found.end(), [](const Caution& c) { return c.blocks; })) {
    warningsShown.set(true);
  }
  try {
    sendPrepared(sending, started);
  } catch (const std::exception& e) {
    showNotice(e.what());
  }
}

// Throws to send, which shows the reason. Checks, routing and the title request all come before
// exchange.send, so a refusal there leaves the window's editor and draft in place.
void Workspace::sendPrepared(const Draft& sending, std::optional<double> since) {
  // Saved first, so that a send refused below leaves the draft stored.
  saveDraft();
  // A copy, since setEditor below replaces the editor while the old chat and draft scope are still
  // needed.
  const ChatEditor from = editor.get();
  const Tree& shown = tree.get();
  validateReplyTarget(from, shown);
  // Both conditions count: a chat that was named before its first prompt keeps that name and asks
  // for no automatic title.
  const bool firstSend = shown.empty() && from.chat.title == Chat::untitled;
  std::optional<std::string> parent = promptParent(from, shown);

  std::optional<RequestBody> titleRequest;
  if (firstSend && store_->prefs.get().autotitle && !trimmedSpace(sending.text).empty()) {
    titleRequest = ChatTitle::request(sending.text, sending.recipe, store_->catalog.get());
  }
  PreparedExchange exchange(sending, from.chat, shown, std::move(parent), std::nullopt,
                            std::nullopt, std::move(titleRequest),
                            [this, chat = from.chat.id](const Message& reply, const Tree& sent,
                                                        RunAttachments& captures) {
                              return store_->routedRun(reply, chat, sent, captures);
                            });
  // The prompt goes first, and later lines rely on it: with three replies the list holds four
  // messages, the trace reports 4 - 1 = 3, and front() is the prompt.
  std::vector<Message> messages = exchange.replies();
  messages.insert(messages.begin(), exchange.prompt);

  Library& library = store_->library();
  const std::optional<std::string> consumed =
      DraftStore(library).selectedDraftID(from.chat.id, from.draftKey());
  PerformanceTrace::shared().event(
      "send.prepared",
      {.place = [&] { return std::optional<PerformanceTrace::Place>(surface(exchange.prompt.id)); },
       .since = since,
       .values =
           [&] {
             return PerformanceTrace::Values{{"replies", double(messages.size() - 1)}};
           }});

  PreparedExchange::Sent sent = exchange.send(
      from, sending, library, consumed,
      [this](PreparedExchange& stored, const Chat& chat) { startRuns(stored, chat); });

  store_->externalDrafts().close(from);
  store_->appendMessages(messages, from.chat.id);
  setEditor(std::move(sent.editor));
  editBase.reset();
  draft.set(std::move(sent.draft));
  store_->changes().draftsChanged.emit(from.chat.id);
  // Reads the cursor of the editor just set, so it has to come after setEditor.
  rememberBranch(editor.get().cursor);
  mode.set(Mode::insert);
  // Counting up gives a new value for each send, even when the mode was insert already.
  focusTicket.set(focusTicket.get() + 1);
  sentPrompt.set(messages.front().id);
  // The exchange is stored and running whatever this read does.
  store_->setChats(ChatStore(library).chatList());
}

// ---- Runs and the automatic title

void Workspace::startRuns(PreparedExchange& exchange, const Chat& chat) {
  // A title comes by one of two ways: a custom model's request travels as a closure on one of the
  // runs, and any other model's request starts a task of its own once the runs are queued.
  WorkspaceStore& store = *store_;
  store.costRevision.set(store.costRevision.get() + 1);
  const std::optional<RequestBody>& request = exchange.titleRequest;
  if (request) {
    // A custom connection's model titles through the reply it gives on that same connection.
    auto last =
        std::find_if(exchange.runs.rbegin(), exchange.runs.rend(),
                     [&](const QueuedRun& run) { return run.reply.model == request->model; });
    if (last != exchange.runs.rend() && last->connection) {
      // Weak, because the store owns the queue that will hold this closure; a shared pointer would
      // keep the store alive through its own queue.
      std::weak_ptr<WorkspaceStore> weak = sharedStore();
      last->title = [weak, chat, prompt = exchange.prompt.id, request = *request,
                     service = last->connection](CancellationToken cancel,
                                                 std::function<void()> done) {
        auto shared = weak.lock();
        std::optional<Chat> now;
        if (shared && !cancel.isCancelled() && shared->prefs.get().autotitle) {
          try {
            now = ChatStore(shared->library()).chat(chat.id);
          } catch (const std::exception&) {
          }
        }
        // Asked again when the title is due: a rename since the send, a chat that is gone or
        // unreadable, or automatic titles switched off all end here, and done still has to be
        // called.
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
  // The closure above must be attached before the runs are moved out. The request stays valid
  // below, as it belongs to the exchange and not to the runs.
  store.runQueue().add(std::move(exchange.runs));
  if (request && !ModelID::custom(request->model)) {
    store.startTitleTask(shared_from_this(), chat.id, exchange.prompt.id, *request);
  }
}

} // namespace quorl
