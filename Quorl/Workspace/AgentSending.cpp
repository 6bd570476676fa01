// A coding agent's send: its refusals in the order an agent meets them, the wait for catalogues
// it names but the window has not loaded, and the one transaction that stores the prompt.

#include "Quorl/Workspace/AgentSending.hpp"

#include "Quorl/Workspace/CatalogLookup.hpp"
#include "Quorl/Workspace/Cautions.hpp"
#include "Quorl/Workspace/ModelChoices.hpp"
#include "Quorl/Workspace/Sending.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Model/WarningBasis.hpp"
#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Providers/CatalogDiscovery.hpp"
#include "QuorlCore/Recall/ChatLinks.hpp"
#include "QuorlCore/Recall/ChatTitle.hpp"
#include "QuorlCore/Runs/PreparedExchange.hpp"
#include "QuorlCore/Runs/RunRouting.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/SharedValue.hpp"
#include "QuorlCore/Store/TagStore.hpp"
#include "QuorlCore/Tools/MCPRegistry.hpp"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <memory>
#include <set>
#include <utility>

namespace quorl {

namespace {

constexpr std::size_t listedModelLimit = 40;

// One sentence covers an unknown message, a link whose chat doesn't match, a hidden chat and a
// chat in the trash, so the agent can't tell these cases apart.
AppError replyGone() {
  return AppError("That reply is no longer in this chat");
}

// The identifiers an unknown-model refusal lists: the first 40, then how many more there are.
std::string listedIdentifiers(const std::vector<std::string>& ids) {
  std::string text;
  const std::size_t shown = std::min(ids.size(), listedModelLimit);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) text += ", ";
    text += ids[i];
  }
  // With 43 identifiers the text holds the first 40, then ", and 3 more"; with 40 or fewer nothing
  // is added.
  if (ids.size() > shown) text += ", and " + std::to_string(ids.size() - shown) + " more";
  return text;
}

// Suggests catalogue ids that contain at least one piece of the unknown name, ignoring case. If no
// id matches, the whole catalogue is offered instead, cut to length by `listedIdentifiers`.
std::string unknownModelText(const std::string& model, const std::vector<CatalogModel>& catalog) {
  const std::string lowered = lowercased(model);
  // The pieces are views, so the lowercased text is kept in a named local that outlives them.
  const std::vector<std::string_view> pieces = wordsIn(lowered);
  std::vector<std::string> suggested;
  std::vector<std::string> all;
  for (const CatalogModel& entry : catalog) {
    all.push_back(entry.id);
    const std::string id = lowercased(entry.id);
    if (std::ranges::any_of(
            pieces, [&](std::string_view piece) { return id.find(piece) != std::string::npos; })) {
      suggested.push_back(entry.id);
    }
  }
  return "Unknown model “" + model + "”. Use list_models to search by connection. " +
         "Available model IDs: " + listedIdentifiers(suggested.empty() ? all : suggested);
}

bool sameInstructionName(std::string_view a, std::string_view b) {
  return lowercased(a) == lowercased(b);
}

} // namespace

// A send suspended on catalogue loads: what it resumes with.
struct AgentSending::Pending {
  AgentAsk ask;
  std::string grant;
  Transport::Done<SentExchange> done;
  // Waited for one at a time, in this order.
  std::vector<std::shared_ptr<CatalogLoad>> loads;
  // Index of the load to wait for next; once it equals the size of `loads`, the send resumes.
  std::size_t next = 0;
};

// ---- The checks before any wait

AgentReplyTarget AgentSending::agentReplyTarget(const std::optional<std::string>& replyTo) const {
  if (!replyTo) {
    // The fresh id exists only in memory until `storeExchange` saves the chat. A send that waits
    // comes through here again on resuming and gets another id; the first is simply dropped.
    return AgentReplyTarget{.chat = Chat{.id = newID()}, .tree = Tree(), .isNew = true};
  }
  Library& library = store_.library();
  std::string messageID = *replyTo;
  std::optional<std::string> linkedChat;
  // The prefix is matched in any case, while the link is parsed from the text as the agent wrote
  // it. Anything without the prefix is taken as a bare message id.
  if (lowercased(*replyTo).starts_with("quorl:")) {
    const ChatLink link = ChatLinks(library).address(*replyTo);
    if (!link.message) throw AppError("reply_to needs a message ID or a link to a message");
    messageID = *link.message;
    linkedChat = link.chat;
  }
  const SQLRows rows = library.query("SELECT chat FROM message WHERE id=?", {messageID});
  if (rows.empty() || rows[0].empty() || !rows[0][0]) throw replyGone();
  const std::string chatID = *rows[0][0];
  // The chat is looked up from the message itself; a link that names a different chat is refused
  // rather than followed to either one.
  if (linkedChat && *linkedChat != chatID) throw replyGone();
  if (TagStore(library).isHidden(chatID)) throw replyGone();
  const auto& places = store_.places().get();
  // A chat with no entry in `places` passes; only an entry marked as trash refuses.
  if (const auto place = places.find(chatID);
      place != places.end() && place->second.status == ChatStatus::trash) {
    throw replyGone();
  }
  std::optional<Chat> chat = ChatStore(library).chat(chatID);
  if (!chat) throw replyGone();

  Tree tree;
  // A chat open in a window answers with that window's tree; otherwise the tree is built from the
  // stored messages.
  if (const std::shared_ptr<Workspace> showing = store_.session(chatID)) {
    tree = showing->tree().get();
  } else {
    tree = Tree(ChatStore(library).messages(chatID));
  }
  const Message* parent = tree.find(messageID);
  // A message that has a row but isn't in the tree gets the same refusal as one that isn't an
  // assistant's.
  if (!parent || parent->role != Role::assistant)
    throw AppError("reply_to needs an assistant reply");
  if (isActive(parent->state)) throw AppError("The reply is still streaming");
  // A reply made only of pictures can be answered; one with neither text nor pictures can't.
  const bool pictures = parent->info.images && !parent->info.images->empty();
  if (parent->text.empty() && !pictures) {
    throw AppError("Retry the empty reply or choose a different branch");
  }
  // Only the id leaves here: `parent` points into the local tree, which is moved out on this line,
  // so callers find the message again in the target's own tree.
  return AgentReplyTarget{.chat = std::move(*chat), .tree = std::move(tree), .parent = messageID};
}

std::vector<std::string> AgentSending::agentModels(const AgentAsk& ask,
                                                   const Message* parent) const {
  // A list that is present but empty is returned as it is, without falling back to the parent or
  // "lastRecipe"; `agentRecipe` then refuses it.
  if (ask.models) return *ask.models;
  if (parent) return {parent->model};
  return store_.library().setting<Recipe>("lastRecipe", Recipe{}).models;
}

// Called from `storeExchange`, so for a send that had to wait, the check for unknown models sees
// the catalogues that were loaded meanwhile. Models are settled first, then the generation
// settings, then the instruction, and the first failure is the one the agent hears.
Recipe AgentSending::agentRecipe(const AgentAsk& ask, const Message* parent) const {
  std::vector<std::string> models = agentModels(ask, parent);
  if (models.empty()) throw AppError("Specify at least one model ID for this prompt.");
  // Holds views into `models`, which must not change while names are being inserted. The
  // comparison is exact: for "a", "b", "a" the third insert fails and the send is refused.
  std::set<std::string_view> named;
  for (const std::string& model : models) {
    if (!named.insert(model).second) throw AppError("A model was named more than once");
  }
  const std::vector<CatalogModel>& catalog = store_.catalog().get();
  for (const std::string& model : models) {
    if (std::ranges::none_of(catalog, [&](const CatalogModel& m) { return m.id == model; })) {
      throw AppError(unknownModelText(model, catalog));
    }
  }

  Recipe recipe{.models = std::move(models)};
  Generation generation;
  if (ask.reasoningEffort) {
    if (std::ranges::find(Generation::efforts, *ask.reasoningEffort) == Generation::efforts.end()) {
      throw AppError("Unknown reasoning effort.");
    }
    generation.effort = ask.reasoningEffort;
  }
  if (ask.outputTokenLimit) {
    // The smallest accepted limit is 1; zero and negative values are refused.
    if (*ask.outputTokenLimit < 1) throw AppError("The output token limit must be positive.");
    generation.outputTokenLimit = ask.outputTokenLimit;
  }
  // A missing list and an empty list both leave the tool choice unset. Otherwise the ids kept are
  // those of the tools the registry returned, not the strings the agent sent.
  if (ask.toolIDs && !ask.toolIDs->empty()) {
    std::vector<std::string> chosen;
    for (const OfferedTool& tool : store_.mcp().selection(*ask.toolIDs)) {
      chosen.push_back(tool.id());
    }
    generation.toolIDs = std::move(chosen);
  }
  // With no setting given, the recipe carries no generation at all, and `storeExchange` then
  // passes no tool ids to the exchange.
  if (!generation.empty()) recipe.generation = std::move(generation);

  if (ask.instructionName) {
    std::vector<const Instruction*> matches;
    std::vector<std::string> names;
    for (const Instruction& saved : store_.savedInstructions().get()) {
      if (saved.archived.value_or(false)) continue;
      names.push_back(saved.name);
      if (sameInstructionName(saved.name, *ask.instructionName)) matches.push_back(&saved);
    }
    // Exactly one match is required. Two saved instructions that differ only in case both match
    // and are refused as ambiguous, just as no match is. The refusal lists every unarchived name,
    // not only the matching ones.
    if (matches.size() != 1) {
      std::string listed;
      for (const std::string& name : names) listed += (listed.empty() ? "" : ", ") + name;
      throw AppError("Expected one saved instruction named “" + *ask.instructionName +
                     "”. Available instructions: " + listed);
    }
    recipe.instructions = {*matches.front()};
  } else if (!ask.models && parent && parent->instruction) {
    const Instruction& carried = *parent->instruction;
    if (carried.isCustom.value_or(false)) {
      recipe.customInstruction = carried;
    } else {
      recipe.instructions = {carried};
    }
  }
  return recipe;
}

// ---- The send

void AgentSending::agentSend(const AgentAsk& ask, std::string grant,
                             Transport::Done<SentExchange> done) {
  // Every outcome reaches the caller from the main queue, as a transport's would.
  Scheduler& scheduler = store_.scheduler();
  const auto answer = [&scheduler, done](Result<SentExchange> result) {
    scheduler.post([done, result = std::move(result)]() mutable { done(std::move(result)); });
  };
  // The ask is copied because the caller's reference may be gone by the time a catalogue load
  // finishes. The grant moves in here, so the check below reads it from `pending`.
  auto pending =
      std::make_shared<Pending>(Pending{.ask = ask, .grant = std::move(grant), .done = done});
  try {
    // Compared for equality with the grant of the dispatch, so a grant that was replaced refuses
    // the send just as a withdrawn one does.
    if (store_.agentSendGrant().get() != pending->grant) throw AppError(AgentAsk::disabled());
    if (trimmedSpace(ask.prompt).empty() && ask.attachments.empty()) {
      throw AppError("Give the prompt some text or an attachment");
    }
    const AgentReplyTarget target = agentReplyTarget(ask.replyTo);
    const Message* parent = target.parent ? target.tree.find(*target.parent) : nullptr;
    // Needed at this point only to learn which catalogues the send depends on; `agentRecipe` works
    // the models out again when storing.
    const std::vector<std::string> models = agentModels(ask, parent);

    bool routerNamed = false;
    std::vector<std::string> connections;
    for (const std::string& model : models) {
      // A custom id names the connection it belongs to; the other ids share one transport, whose
      // readiness is checked once. Two models of connection A and one of B leave two entries in
      // `connections`, so no connection is loaded twice.
      if (const std::optional<ModelID::Custom> custom = ModelID::custom(model)) {
        if (std::ranges::find(connections, custom->connection) == connections.end()) {
          connections.push_back(custom->connection);
        }
      } else if (!routerNamed) {
        if (!store_.transport().ready()) throw AppError(std::string(RunRouting::missingKey));
        routerNamed = true;
      }
    }

    const std::vector<CatalogModel>& catalog = store_.catalog().get();
    for (const std::string& id : connections) {
      const auto& known = store_.connections().get();
      const auto connection = std::ranges::find_if(
          known, [&](const ChatConnection& c) { return c.id == id && !c.removed.value_or(false); });
      if (connection == known.end()) throw AppError("The selected connection is unavailable.");
      // One catalogue entry of the connection counts as loaded. A model missing from a loaded
      // catalogue therefore causes no refresh and ends in the unknown-model refusal.
      const bool loaded = std::ranges::any_of(catalog, [&](const CatalogModel& m) {
        const std::optional<ModelID::Custom> custom = ModelID::custom(m.id);
        return custom && custom->connection == id;
      });
      if (!loaded) {
        pending->loads.push_back(
            frame_.catalog().refreshCatalog(std::optional<ChatConnection>(*connection)));
      }
    }
    if (routerNamed && std::ranges::none_of(catalog, [](const CatalogModel& m) {
          return !ModelID::custom(m.id).has_value();
        })) {
      // The empty optional stands for the catalogue of models that belong to no custom connection.
      pending->loads.push_back(frame_.catalog().refreshCatalog(std::optional<ChatConnection>()));
    }
    // With nothing to wait for, the exchange is stored and its runs are started before this method
    // returns; only the answer is posted.
    if (pending->loads.empty()) {
      answer(Result<SentExchange>(storeExchange(ask, target)));
      return;
    }
  } catch (...) {
    answer(Result<SentExchange>::failure(std::current_exception()));
    return;
  }
  awaitLoads(std::move(pending));
}

// Handles one load per call and is called again as each finishes. With two loads, `next` goes from
// 0 to 1 and then to 2, and the third call finds it equal to the size and resumes.
void AgentSending::awaitLoads(std::shared_ptr<Pending> pending) {
  if (pending->next == pending->loads.size()) {
    resume(pending);
    return;
  }
  const std::shared_ptr<CatalogLoad> load = pending->loads[pending->next++];
  // Held weakly so that a slow load doesn't keep a closed window alive. The callback doesn't
  // capture `this` either, and reaches this object again through the locked frame.
  std::weak_ptr<Workspace> weak = frame_.weak_from_this();
  Scheduler& scheduler = store_.scheduler();
  load->whenFinished([weak, pending, &scheduler](const Result<void>& outcome) {
    const std::shared_ptr<Workspace> frame = weak.lock();
    if (!frame) {
      // The window closed while the catalogue loaded: the agent still hears why nothing was sent.
      scheduler.post([done = pending->done] {
        done(Result<SentExchange>::failure(std::make_exception_ptr(
            AppError("The Quorl window closed before the prompt could be sent."))));
      });
      return;
    }
    // The first failed load ends the send with that load's error; the loads after it are no longer
    // waited for.
    if (!outcome.ok()) {
      scheduler.post([done = pending->done, error = outcome.error()] {
        done(Result<SentExchange>::failure(error));
      });
      return;
    }
    frame->agentSending().awaitLoads(pending);
  });
}

void AgentSending::resume(const std::shared_ptr<Pending>& pending) {
  Scheduler& scheduler = store_.scheduler();
  // Turns a throw into a failed result, so success and refusal leave through the same single post
  // below.
  Result<SentExchange> result = [&]() -> Result<SentExchange> {
    try {
      // Anything may have happened meanwhile: the switch, the chat and its reply are read again.
      if (store_.agentSendGrant().get() != pending->grant) throw AppError(AgentAsk::disabled());
      return storeExchange(pending->ask, agentReplyTarget(pending->ask.replyTo));
    } catch (...) {
      return Result<SentExchange>::failure(std::current_exception());
    }
  }();
  scheduler.post(
      [done = pending->done, result = std::move(result)]() mutable { done(std::move(result)); });
}

// The recipe is checked before the transaction opens. Attachments, cautions and saving share the
// transaction, so a throw from any of them abandons the whole send. Showing the messages and
// starting the runs come after it, when there is something stored to refer to.
SentExchange AgentSending::storeExchange(const AgentAsk& ask, const AgentReplyTarget& target) {
  const Message* parent = target.parent ? target.tree.find(*target.parent) : nullptr;
  const Recipe recipe = agentRecipe(ask, parent);

  Chat chat = target.chat;
  if (target.isNew) chat.title = provisionalTitle(ask.prompt);

  WorkspaceStore& shared = store_;
  Library& library = shared.library();
  // Declared outside the transaction because the replies and runs it holds are still needed after
  // the commit.
  std::optional<PreparedExchange> exchange;
  library.transaction([&] {
    Draft draft{.text = ask.prompt, .recipe = recipe};
    for (const PortableFile& file : ask.attachments) file.attach(draft, library);

    // Runs after the files are attached, so that the cautions judge the draft as it will be sent.
    // Cautions that don't block are passed over without telling the agent.
    for (const Caution& caution :
         frame_.cautions().cautions(draft, WarningBasis(target.tree, target.parent), true)) {
      // A caution without a detail ends at its own full stop.
      if (caution.blocks) {
        throw AppError(caution.detail.empty() ? caution.text : caution.text + " " + caution.detail);
      }
    }

    std::optional<RequestBody> titleRequest;
    // A title is requested only for a new chat, with automatic titles on and some text in the
    // prompt; a prompt of attachments alone keeps its provisional title.
    if (target.isNew && shared.prefs().get().autotitle && !trimmedSpace(ask.prompt).empty()) {
      titleRequest = ChatTitle::request(ask.prompt, recipe, shared.catalog().get());
    }
    std::optional<std::vector<std::string>> toolIDs;
    if (recipe.generation) toolIDs = recipe.generation->toolIDs;
    exchange.emplace(
        draft, chat, target.tree, target.parent, ask.source, std::move(toolIDs),
        std::move(titleRequest),
        [&shared, id = chat.id](const Message& reply, const Tree& sent, RunAttachments& captures) {
          return shared.routedRun(reply, id, sent, captures);
        });

    ChatStore chats(library);
    // A new chat is saved together with an editor whose cursor and draft target are its first
    // reply. An existing chat is saved without an editor.
    if (target.isNew && !exchange->runs.empty()) {
      const std::string& first = exchange->runs.front().reply.id;
      const ChatEditor editor{.chat = chat, .cursor = first, .target = DraftTarget::reply(first)};
      chats.save(editor, true, TitleSource::provisional);
    } else {
      chats.save(chat, true, TitleSource::provisional);
    }
    exchange->save(library);
  });

  std::vector<Message> messages = exchange->replies();
  messages.insert(messages.begin(), exchange->prompt);
  // Taken before the runs are handed over, which empties the exchange.
  SentExchange sent{.chat = chat.id, .prompt = exchange->prompt.id};
  // Starts at the second element because the prompt was put in front: with two models, `messages`
  // holds three entries and `replies` gets the last two ids.
  for (auto reply = messages.begin() + 1; reply != messages.end(); ++reply) {
    sent.replies.push_back(reply->id);
  }
  // The messages are put in the store before their runs start, so the replies are already there
  // when the runs begin.
  shared.appendMessages(messages, chat.id);
  frame_.sending().startRuns(*exchange, chat);
  try {
    shared.setChats(ChatStore(library).chatList());
  } catch (const std::exception& e) {
    // The exchange is stored and running: the agent hears of it, the window of the failed read.
    frame_.showNotice(e.what());
  }
  return sent;
}

} // namespace quorl
