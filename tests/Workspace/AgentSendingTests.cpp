/*
 * Checks what happens when an agent asks the workspace to send a prompt: either the send is
 * refused with an exact explanation and leaves the stored and shown counts alone, or it goes out
 * and its prompt and replies land in the right place. The fixture starts a window on two chats and
 * gives the store a catalogue and a grant; a test then alters one thing and passes an ask through
 * the window. The answer comes by callback, possibly after a model list has loaded, so the helpers
 * run the scheduler until it arrives. Refusal tests compare counts from before and after, while
 * the later fixture adds a local server so that a test can act during the wait.
 */
#include "Quorl/Workspace/AgentSending.hpp"

#include "Quorl/Workspace/ConnectionSetup.hpp"
#include "QuorlCore/Model/ChatTag.hpp"
#include "QuorlCore/Platform/ErrorText.hpp"
#include "QuorlCore/Providers/CatalogDiscovery.hpp"
#include "QuorlCore/Runs/PreparedExchange.hpp"
#include "QuorlCore/Runs/RunRouting.hpp"
#include "QuorlCore/Tools/MCPRegistry.hpp"

#include "tests/Platform/QueueRunning.hpp"
#include "tests/Providers/ScriptedServer.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// Serves as the ID of a chat connection. Models of a connection are addressed as "@", this ID, a
// slash and the model's own name, for example "@" + boxID + "/llama".
const std::string boxID = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

// By default a model takes text and images, so an image is no obstacle unless a test narrows the
// list, as the "vendor/text-only" entry does.
CatalogModel entry(std::string id, std::vector<std::string> inputs = {"text", "image"}) {
  CatalogModel model;
  model.id = std::move(id);
  model.name = model.id;
  model.architecture = CatalogModel::Architecture{.input_modalities = std::move(inputs)};
  return model;
}

// Chats "A" (shown in the window) and "B", each a prompt "X-p" and a reply "X-r" by
// "vendor/model"; agents may send, and the catalogue knows a few service models.
class AgentSendingTest : public ::testing::Test, public testing::WorkspaceFixture {
 public:
  AgentSendingTest() {
    // The window has to come first, because store() goes through it and every later line here uses
    // the store.
    window = startOnTwoChats();
    store().setCatalog({entry("vendor/model"), entry("vendor/a"), entry("vendor/b"),
                        entry("vendor/text-only", {"text"})});
    // A filled catalogue with a date counts as loaded. The test of an empty service catalogue
    // clears both, so that its send has to load the list first.
    store().setCatalogDate(Date::now());
    // The store must hold the same grant that agentSend() passes along. When it is missing or
    // differs, the ask is answered with AgentAsk::disabled().
    store().setAgentSendGrant(grant);
  }

  // Reaches the store through the window, so neither this nor lib() may be called once a test has
  // reset the window.
  WorkspaceStore& store() { return window->store(); }
  Library& lib() { return store().library(); }

  // The callback keeps a reference to `into`, so that variable must outlive the answer. The grant
  // passed is the fixture's own and not the one now in the store, which lets a test withdraw or
  // replace the store's copy and see the mismatch refused.
  void agentSend(const AgentAsk& ask, std::optional<Result<SentExchange>>& into) {
    window->agentSending().agentSend(
        ask, grant, [&into](Result<SentExchange> r) { into.emplace(std::move(r)); });
  }
  // Turns the callback into a plain return value by running the scheduler until the answer is
  // there. The check is an EXPECT because the ASSERT macros cannot be used in a function that
  // returns a value; if no answer comes, the caller gets a "(no answer)" failure to report instead
  // of an empty optional.
  Result<SentExchange> send(const AgentAsk& ask) {
    std::optional<Result<SentExchange>> got;
    agentSend(ask, got);
    EXPECT_TRUE(testing::runUntil(scheduler, [&] { return got.has_value(); }));
    return got ? std::move(*got)
               : Result<SentExchange>::failure(std::make_exception_ptr(AppError("(no answer)")));
  }
  // The refusal's text; "(sent)" for a send that went.
  std::string refusal(const AgentAsk& ask) {
    const Result<SentExchange> result = send(ask);
    return result.ok() ? "(sent)" : errorText(result.error());
  }

  // The table name is joined into the SQL because a name cannot be bound as a parameter, so pass
  // only literals from the tests.
  std::string count(std::string_view table) {
    return lib().query("SELECT count(*) FROM " + std::string(table))[0][0].value_or("");
  }
  // What a refused send must leave as it was.
  struct Snapshot {
    // Row counts from the database, kept as the text the query returns. Assets and drafts are
    // included so that an attachment taken in for a send that is then refused would show up as a
    // difference.
    std::string messages, chats, assets, drafts;
    // Sizes held in memory: the chat list, the tree in the window and the streams opened so far.
    // Equality compares these numbers and the row counts, not the contents behind them.
    std::size_t listed = 0;
    std::size_t shown = 0;
    std::size_t streams = 0;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
  };
  Snapshot snapshot() {
    return {count("message"),
            count("chat"),
            count("asset"),
            count("draft"),
            store().chats().get()->size(),
            window->tree().get().size(),
            transport.streams.size()};
  }

  // Writes the message to the database and to the store's live state, so that a send can find it
  // and the window's tree shows it. Take any baseline count after calling this.
  void add(const Message& message, const std::string& chat) {
    ChatStore(lib()).insert(message, chat);
    store().appendMessages({message}, chat);
  }

  std::string grant = "8D0E3C2A-1111-4F00-9A9A-000000000001";
  std::shared_ptr<Workspace> window;
};

// Leaving out `models` gives an empty optional, meaning that the agent named none. That differs
// from an optional holding an empty list, which is an explicit choice of no models and is refused
// even when lastRecipe has some.
AgentAsk ask(std::string prompt, std::optional<std::vector<std::string>> models = {},
             std::optional<std::string> replyTo = {}) {
  return AgentAsk{.prompt = std::move(prompt),
                  .models = std::move(models),
                  .replyTo = std::move(replyTo),
                  .source = AgentSource{.name = "coder", .cwd = "/src/app"}};
}

// With no message the link points at the chat as a whole, which reply_to does not accept.
std::string link(const std::string& chat, std::optional<std::string> message) {
  return ChatLink{.chat = chat, .message = std::move(message)}.string();
}

const std::vector<std::string> vendorA{"vendor/a"};

// ---- Every refusal, in the order an agent meets them, leaves everything as it was

struct AgentRefusal {
  std::string name;
  // Gets the fixture and the ask, and spoils one or both. It runs before the snapshot, so what it
  // stores itself is not counted against the send.
  std::function<void(AgentSendingTest&, AgentAsk&)> setup;
  // The whole refusal, or, with `prefix`, how it starts.
  std::string text;
  bool prefix = false;
};

// The cases run in turn on one fixture, so what a setup stores, such as an added message, a tag or
// a lastRecipe, is still there for the cases after it. Only the grant and the transport's
// readiness are put back after each case. A new case must therefore hold up with everything that
// the earlier ones left behind.
TEST_F(AgentSendingTest, EveryRefusalSaysWhyAndStoresNothing) {
  const std::vector<AgentRefusal> cases = {
      {"grant withdrawn", [](AgentSendingTest& t, AgentAsk&) { t.store().setAgentSendGrant({}); },
       AgentAsk::disabled()},
      {"grant replaced",
       [](AgentSendingTest& t, AgentAsk&) { t.store().setAgentSendGrant(newID()); },
       AgentAsk::disabled()},
      {"blank prompt, no attachment", [](AgentSendingTest&, AgentAsk& a) { a.prompt = " \n\t "; },
       "Give the prompt some text or an attachment"},
      {"chat link without a message",
       [](AgentSendingTest&, AgentAsk& a) { a.replyTo = link("A", std::nullopt); },
       "reply_to needs a message ID or a link to a message"},
      {"unknown message", [](AgentSendingTest&, AgentAsk& a) { a.replyTo = "nowhere"; },
       "That reply is no longer in this chat"},
      {"link naming another chat",
       // The message is A's, the link says B.
       [](AgentSendingTest&, AgentAsk& a) { a.replyTo = link("B", std::string("A-r")); },
       "That reply is no longer in this chat"},
      {"hidden chat",
       [](AgentSendingTest& t, AgentAsk& a) {
         // A chat is hidden by belonging to a hidden tag. The refusal has the same words as the
         // one for an unknown message, so an agent cannot tell from it that the chat exists.
         TagStore(t.lib()).storeTag(ChatTag{.id = "h", .name = "private", .hidden = true});
         TagStore(t.lib()).storeMembership(true, "B", "h");
         a.replyTo = "B-r";
       },
       "That reply is no longer in this chat"},
      {"chat in the Trash",
       [](AgentSendingTest& t, AgentAsk& a) {
         testing::moveToTrash(*t.window, "B");
         a.replyTo = "B-r";
       },
       "That reply is no longer in this chat"},
      {"a prompt", [](AgentSendingTest&, AgentAsk& a) { a.replyTo = "A-p"; },
       "reply_to needs an assistant reply"},
      {"a streaming reply",
       [](AgentSendingTest& t, AgentAsk& a) {
         // The reply is only stored in the streaming state and no run is started for it, so the
         // check below that the run queue is idle still holds.
         t.add(testing::messageNamed("A-s", std::string("A-p"), Role::assistant,
                                     RunState::streaming, "Half"),
               "A");
         a.replyTo = "A-s";
       },
       "The reply is still streaming"},
      {"an empty failed reply",
       [](AgentSendingTest& t, AgentAsk& a) {
         // The empty text matters here along with the failed state, since the refusal speaks of an
         // empty reply.
         t.add(testing::messageNamed("A-f", std::string("A-p"), Role::assistant, RunState::failed,
                                     ""),
               "A");
         a.replyTo = "A-f";
       },
       "Retry the empty reply or choose a different branch"},
      {"no key", [](AgentSendingTest& t, AgentAsk&) { t.transport.isReady = false; },
       std::string(RunRouting::missingKey)},
      {"unknown connection",
       [](AgentSendingTest&, AgentAsk& a) {
         // An ID of this form is judged by its connection, so the refusal names the connection and
         // is not the one for an unknown model.
         a.models = std::vector<std::string>{"@" + boxID + "/llama"};
       },
       "The selected connection is unavailable."},
      {"lastRecipe without models", [](AgentSendingTest&, AgentAsk& a) { a.models.reset(); },
       "Specify at least one model ID for this prompt."},
      {"explicit empty models beat lastRecipe",
       [](AgentSendingTest& t, AgentAsk& a) {
         // Here a usable model is on offer in lastRecipe, unlike in the case before. The refusal
         // shows that an explicit empty list is not filled in from it.
         t.lib().set("lastRecipe", Recipe{.models = {"vendor/a"}});
         a.models = std::vector<std::string>{};
       },
       "Specify at least one model ID for this prompt."},
      {"a model named twice",
       [](AgentSendingTest&, AgentAsk& a) {
         // The repeated names are not neighbours, so comparing each model with the one before it
         // would not be enough.
         a.models = std::vector<std::string>{"vendor/a", "vendor/b", "vendor/a"};
       },
       "A model was named more than once"},
      {"unknown model",
       [](AgentSendingTest&, AgentAsk& a) {
         // Only the unknown ID is named, though "vendor/a" comes first. The suggestions share a
         // word with it regardless of case: "Other/B" gives "other" and "b", and of the four
         // catalogue IDs only "vendor/b" contains either.
         a.models = std::vector<std::string>{"vendor/a", "Other/B"};
       },
       "Unknown model “Other/B”. Use list_models to search by connection. Available model IDs: "
       "vendor/b"},
      {"unknown effort", [](AgentSendingTest&, AgentAsk& a) { a.reasoningEffort = "High"; },
       "Unknown reasoning effort."},
      {"zero output tokens", [](AgentSendingTest&, AgentAsk& a) { a.outputTokenLimit = 0; },
       "The output token limit must be positive."},
      {"a tool no longer offered",
       [](AgentSendingTest&, AgentAsk& a) { a.toolIDs = std::vector<std::string>{"gone/tool"}; },
       std::string(MCPRegistry::selectionUnavailable)},
      {"no such instruction",
       [](AgentSendingTest& t, AgentAsk& a) {
         // The archived "Old" is missing from the expected list, because archived instructions are
         // not offered.
         t.store().setSavedInstructions(
             {Instruction{.id = "i1", .name = "Terse", .body = "Be brief."},
              Instruction{.id = "i2", .name = "Old", .body = "x", .archived = true}});
         a.instructionName = "Verbose";
       },
       "Expected one saved instruction named “Verbose”. Available instructions: Terse"},
      {"two instructions differing only in case",
       [](AgentSendingTest& t, AgentAsk& a) {
         // Names are matched without regard to case, so "terse" fits both "Terse" and "TERSE" and
         // the choice is ambiguous. The refusal lists all the available names in saved order,
         // including "Warm", which does not match.
         t.store().setSavedInstructions(
             {Instruction{.id = "i1", .name = "Terse", .body = "Be brief."},
              Instruction{.id = "i2", .name = "TERSE", .body = "Be briefer."},
              Instruction{.id = "i3", .name = "Warm", .body = "Be kind."}});
         a.instructionName = "terse";
       },
       "Expected one saved instruction named “terse”. Available instructions: Terse, TERSE, Warm"},
      {"a blocking caution rolls the attachment back",
       [](AgentSendingTest&, AgentAsk& a) {
         // This model's only input is text, so the image below blocks the send. By then the
         // attachment may have been taken in, and the asset and draft counts show whether it was
         // removed again.
         a.models = std::vector<std::string>{"vendor/text-only"};
         a.attachments = {PortableFile{.name = "dot.png", .data = "\x89PNG\r\n\x1a\n tiny"}};
       },
       "text-only doesn't support images. Remove the model or attachment to send."},
  };
  for (const AgentRefusal& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from an ask that would be sent as it stands, so the refusal comes from what the setup
    // changes.
    AgentAsk asked = ask("Hello there", vendorA);
    c.setup(*this, asked);
    // Taken after the setup, since several setups add messages of their own.
    const Snapshot before = snapshot();
    const std::string said = refusal(asked);
    if (c.prefix) {
      EXPECT_TRUE(said.starts_with(c.text)) << said;
    } else {
      EXPECT_EQ(said, c.text);
    }
    EXPECT_EQ(snapshot(), before);
    // The counts would not show a reply that is merely queued, so the queue is checked separately.
    EXPECT_FALSE(store().runQueue().busy());
    // The next case starts from an allowed, ready state.
    store().setAgentSendGrant(grant);
    transport.isReady = true;
  }
}

// ---- Sends that go

TEST_F(AgentSendingTest, ANewChatTakesOnlyTheModelsOfLastRecipeAndStandsOnItsFirstReply) {
  // The instruction is really saved and lastRecipe also refers to it. Its absence from the new
  // chat is then due to the send leaving it out, not to a lookup that found nothing.
  store().setSavedInstructions({Instruction{.id = "i1", .name = "Terse", .body = "Be brief."}});
  lib().set("lastRecipe",
            Recipe{.models = {"vendor/a", "vendor/b"},
                   .instructions = {Instruction{.id = "i1", .name = "Terse", .body = "Be brief."}},
                   .generation = Generation{.effort = "high"}});
  const std::size_t chatsBefore = store().chats().get()->size();
  // The run of spaces and the line break must survive in the stored prompt, while the title is
  // whatever provisionalTitle() makes of the same text.
  const std::string prompt = "Summarise   the build\nfailures please";

  // No models are named and there is no reply_to, so the two models have to come from lastRecipe.
  const Result<SentExchange> result = send(ask(prompt));
  ASSERT_TRUE(result.ok()) << errorText(result.error());
  const SentExchange& sent = result.value();
  EXPECT_NE(sent.chat, "A");
  ASSERT_EQ(sent.replies.size(), 2u);

  const std::optional<Chat> chat = ChatStore(lib()).chat(sent.chat);
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->title, provisionalTitle(prompt));
  // The cursor is the chat's position, and it must be the first of the two new replies rather than
  // the prompt or the last reply.
  const SQLRows position = lib().query("SELECT cursor,target FROM chat WHERE id=?", {sent.chat});
  EXPECT_EQ(position[0][0], sent.replies.front());

  const std::vector<Message> stored = ChatStore(lib()).messages(sent.chat);
  // One prompt and a reply for each of the two models, read back in that order.
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].id, sent.prompt);
  EXPECT_EQ(stored[0].text, prompt);
  EXPECT_EQ(stored[0].info.agent, (AgentSource{.name = "coder", .cwd = "/src/app"}));
  for (const Message& reply : {stored[1], stored[2]}) {
    EXPECT_FALSE(reply.instruction);
    EXPECT_EQ(reply.parent, sent.prompt);
  }
  EXPECT_EQ((std::vector<std::string>{stored[1].model, stored[2].model}),
            (std::vector<std::string>{"vendor/a", "vendor/b"}));
  // The prompt does keep a recipe, but without the "high" effort and the instruction that
  // lastRecipe had beside its models.
  ASSERT_TRUE(stored[0].info.recipe);
  EXPECT_FALSE(stored[0].info.recipe->generation);
  EXPECT_TRUE(stored[0].info.recipe->instructions.empty());

  // Listed, and both replies asked for (beside the title request).
  EXPECT_EQ(store().chats().get()->size(), chatsBefore + 1);
  // Requests are opened by work on the scheduler, so the streams are complete only after it has
  // run dry.
  scheduler.runUntilIdle();
  std::vector<std::string> asked;
  for (const auto& stream : transport.streams) {
    // The title request goes through the same transport and is recognised by the wording of its
    // first message. It has to be left out, or its model would be counted as a third reply.
    const bool titling =
        !stream->body.messages.empty() &&
        stream->body.messages.front().content.find("You name conversations") != std::string::npos;
    if (!titling) asked.push_back(stream->body.model);
  }
  // Sorted because the test does not depend on which reply is requested first.
  std::ranges::sort(asked);
  EXPECT_EQ(asked, (std::vector<std::string>{"vendor/a", "vendor/b"}));
  // The window that asked stays on its own chat and draft.
  EXPECT_EQ(window->editor().get().chat.id, "A");
  finishStreams();
}

TEST_F(AgentSendingTest, AReplyGoesUnderTheReplyWithItsModelAndInstruction) {
  Message answered = testing::messageNamed("A-i", std::string("A-p"), Role::assistant,
                                           RunState::complete, "With an instruction");
  // Differs from the "vendor/model" of the chat's other reply, so the check on the new reply's
  // model shows that it came from the message replied to.
  answered.model = "vendor/b";
  answered.instruction = Instruction{.id = "i7", .name = "Terse", .body = "Be brief."};
  add(answered, "A");
  const std::size_t shown = window->tree().get().size();
  const std::string before = count("chat");

  // A long link, its scheme in capitals.
  std::string target = link("A", std::string("A-i"));
  // Makes sure that the five characters replaced next are exactly the scheme. Links are accepted
  // with the scheme in any case, and the rest of the link stays as it was.
  ASSERT_TRUE(target.starts_with("quorl:"));
  target.replace(0, 5, "QuOrL");
  const Result<SentExchange> result = send(ask("And then?", std::nullopt, target));
  ASSERT_TRUE(result.ok()) << errorText(result.error());
  const SentExchange& sent = result.value();
  EXPECT_EQ(sent.chat, "A");
  ASSERT_EQ(sent.replies.size(), 1u);
  EXPECT_EQ(count("chat"), before);

  const Message* prompt = window->tree().get().find(sent.prompt);
  ASSERT_TRUE(prompt);
  EXPECT_EQ(prompt->parent, "A-i");
  const Message* reply = window->tree().get().find(sent.replies.front());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->model, "vendor/b");
  ASSERT_TRUE(reply->instruction);
  EXPECT_EQ(reply->instruction->id, "i7");
  // One prompt and one reply were added to the tree that the window already shows, with no reload
  // of the chat.
  EXPECT_EQ(window->tree().get().size(), shown + 2);
  EXPECT_EQ(ChatStore(lib()).chat("A")->title, "Apples");
  finishStreams();
}

TEST_F(AgentSendingTest, ExplicitModelsDropTheRepliedInstructionAndANamedOneIsTaken) {
  Message answered = testing::messageNamed("A-i", std::string("A-p"), Role::assistant);
  answered.instruction = Instruction::custom("Answer in French.");
  add(answered, "A");
  store().setSavedInstructions({Instruction{.id = "i1", .name = "Terse", .body = "Be brief."}});

  // Models named, no instruction: none, not even the reply's custom one.
  AgentAsk plain = ask("Go on", std::vector<std::string>{"vendor/a"}, "A-i");
  // This points into the window's tree, so it is looked up after add() and used only while the
  // tree stays unchanged. The calls to agentRecipe() below work out a recipe without sending, so
  // one parent serves all three.
  const Message* parent = window->tree().get().find("A-i");
  ASSERT_TRUE(parent);
  Recipe recipe = window->agentSending().agentRecipe(plain, parent);
  EXPECT_FALSE(recipe.customInstruction);
  EXPECT_TRUE(recipe.instructions.empty());
  // Without models the reply's own is carried as the custom instruction.
  plain.models.reset();
  recipe = window->agentSending().agentRecipe(plain, parent);
  ASSERT_TRUE(recipe.customInstruction);
  EXPECT_EQ(recipe.customInstruction->body, "Answer in French.");
  // A named instruction, any case, with options.
  AgentAsk named = ask("Go on", std::vector<std::string>{"vendor/a"}, "A-i");
  // Matches the saved "Terse" without regard to case. As it is the only match, it is taken, and
  // the custom instruction of the reply is still dropped because models are named.
  named.instructionName = "tERSE";
  named.reasoningEffort = "low";
  // The smallest limit allowed, next to the zero that is refused above.
  named.outputTokenLimit = 1;
  recipe = window->agentSending().agentRecipe(named, parent);
  ASSERT_EQ(recipe.instructions.size(), 1u);
  EXPECT_EQ(recipe.instructions.front().id, "i1");
  EXPECT_FALSE(recipe.customInstruction);
  EXPECT_EQ(recipe.generation, (Generation{.effort = "low", .outputTokenLimit = 1}));
}

TEST_F(AgentSendingTest, AnAttachmentAloneIsAPrompt) {
  // An empty prompt is refused only when there is no attachment either, as the blank prompt case
  // shows.
  AgentAsk asked = ask("", vendorA);
  asked.attachments = {PortableFile{
      .name = "notes.txt", .kind = Attachment::Kind::text, .data = "line one\nline two\n"}};
  const Result<SentExchange> result = send(asked);
  ASSERT_TRUE(result.ok()) << errorText(result.error());
  const std::optional<Message> prompt = ChatStore(lib()).message(result.value().prompt);
  ASSERT_TRUE(prompt);
  ASSERT_TRUE(prompt->info.files);
  EXPECT_EQ(prompt->info.files->front().name, "notes.txt");
  // No words to name it by.
  EXPECT_EQ(ChatStore(lib()).chat(result.value().chat)->title, "Image");
  finishStreams();
}

TEST_F(AgentSendingTest, ABlockingCautionWithoutDetailEndsAtItsFullStop) {
  store().setConnections({ChatConnection{.id = boxID, .name = "Box", .baseURL = "http://x/v1"}});
  const std::string llama = "@" + boxID + "/llama";
  // The model takes files but not images, so the PDF can reach it only as text, and this data has
  // none to extract.
  store().setCatalog({entry("vendor/a"), entry(llama, {"text", "file"})});
  AgentAsk asked = ask("Read this", std::vector<std::string>{llama});
  asked.attachments = {
      PortableFile{.name = "scan.pdf", .kind = Attachment::Kind::pdf, .data = "%PDF-1.4 torn"}};
  const Snapshot before = snapshot();
  const std::string said = refusal(asked);
  EXPECT_TRUE(said.starts_with("scan.pdf has no extractable text for ")) << said;
  // The caution can be followed by a detail. Without one, the text must stop at the full stop and
  // leave no separator behind.
  EXPECT_TRUE(said.ends_with(".")) << "“" << said << "”";
  EXPECT_EQ(snapshot(), before);
}

// ---- Unknown models

TEST_F(AgentSendingTest, AnUnknownModelListsTheIdentifiersSharingAWordUpToForty) {
  std::vector<CatalogModel> catalog;
  // 45 IDs contain "turbo" and 3 contain "mini", which makes 48 matches. The first 40 are listed
  // and the other 8 are only counted, while "other/plain" shares no word and appears in neither.
  for (int i = 0; i < 45; ++i) catalog.push_back(entry("acme/Turbo-" + std::to_string(i)));
  for (int i = 0; i < 3; ++i) catalog.push_back(entry("zeta/mini-" + std::to_string(i)));
  catalog.push_back(entry("other/plain"));
  store().setCatalog(catalog);

  // Two words, "turbo" and "mini": only identifiers containing one of them, in catalogue order.
  std::string expected;
  // The first 40 catalogue entries are all "Turbo" ones, so the "mini" matches fall within the
  // "and 8 more".
  for (int i = 0; i < 40; ++i) expected += (i ? ", " : "") + catalog[i].id;
  expected += ", and 8 more";
  EXPECT_EQ(refusal(ask("Hi", std::vector<std::string>{"TURBO mini"})),
            "Unknown model “TURBO mini”. Use list_models to search by connection. Available "
            "model IDs: " +
                expected);

  // Sharing no word: the whole catalogue.
  store().setCatalog({entry("acme/one"), entry("acme/two")});
  // "%%" contains no word to search by, so nothing narrows the list. Two IDs are under the limit
  // of forty, and no count follows them.
  EXPECT_EQ(refusal(ask("Hi", std::vector<std::string>{"%%"})),
            "Unknown model “%%”. Use list_models to search by connection. Available model IDs: "
            "acme/one, acme/two");
}

// ---- Waiting for a catalogue

TEST_F(AgentSendingTest, AnEmptyServiceCatalogueIsLoadedBeforeTheModelIsJudged) {
  // An empty list without a date stands for a catalogue that was never loaded, which makes the
  // send load it before judging the model.
  store().setCatalog({});
  store().setCatalogDate(std::nullopt);
  const Snapshot before = snapshot();
  const std::string said = refusal(ask("Hi", vendorA));
  // The service listed nothing: the model is judged against the loaded, empty list.
  EXPECT_TRUE(said.starts_with("Unknown model “vendor/a”.")) << said;
  // The date is set even though the list came back empty, which is how a loaded empty catalogue
  // differs from one never loaded.
  EXPECT_TRUE(store().catalogDate().get().has_value());
  EXPECT_EQ(snapshot(), before);
}

// Adds a connection whose model list comes from a local scripted server. The base constructor has
// already run, so the window exists, and the server member is ready before the constructor's body
// asks it for its address. The connection has no models in the catalogue yet, so a send to one of
// them has to wait for the list.
class AgentCatalogWaitTest : public AgentSendingTest {
 public:
  AgentCatalogWaitTest() {
    connection = ChatConnection{.id = boxID, .name = "Box", .baseURL = server.url("/v1")};
    store().setConnections({connection});
    server.serve("/v1/models", testing::json(R"({"data":[{"id":"llama"},{"id":"qwen"}]})"));
  }
  testing::ScriptedServer server;
  ChatConnection connection;
};

TEST_F(AgentCatalogWaitTest, ANeverLoadedConnectionIsAwaitedThenTheSendGoes) {
  // The server lists the model as plain "llama". The catalogue entry and the stored reply must
  // carry the full form with the connection's ID.
  const std::string llama = "@" + boxID + "/llama";
  const Result<SentExchange> result = send(ask("Hi box", std::vector<std::string>{llama}));
  ASSERT_TRUE(result.ok()) << errorText(result.error());
  EXPECT_TRUE(std::ranges::any_of(store().catalog().get(),
                                  [&](const CatalogModel& m) { return m.id == llama; }));
  const std::optional<Message> reply = ChatStore(lib()).message(result.value().replies.front());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->model, llama);
  // Only the model list is scripted on this server, so the reply is stopped rather than left to
  // finish. The scheduler then runs until the stop has been carried out.
  store().runQueue().stopReplies({reply->id});
  scheduler.runUntilIdle();
}

TEST_F(AgentCatalogWaitTest, TurningSendsOffDuringTheWaitStoresNothing) {
  const Snapshot before = snapshot();
  std::optional<Result<SentExchange>> got;
  // Returns while the list is still loading, and nothing runs the scheduler before the switch is
  // turned off. The grant was good when the ask arrived, so the refusal shows that it is checked
  // again after the wait.
  agentSend(ask("Hi box", std::vector<std::string>{"@" + boxID + "/llama"}), got);
  // The user turns the switch off while the list loads.
  ConnectionSetup(*window).setAgentSpending(false);
  ASSERT_TRUE(testing::runUntil(scheduler, [&] { return got.has_value(); }));
  ASSERT_FALSE(got->ok());
  EXPECT_EQ(errorText(got->error()), AgentAsk::disabled());
  EXPECT_EQ(snapshot(), before);
}

TEST_F(AgentCatalogWaitTest, AFailedLoadIsTheRefusal) {
  // Replaces the good list set by the fixture, so it must come before the send. The refusal then
  // tells of the failed load instead of calling the model unknown.
  server.serve("/v1/models", testing::json("<html>Bad gateway</html>"));
  const Snapshot before = snapshot();
  const std::string said = refusal(ask("Hi box", std::vector<std::string>{"@" + boxID + "/x"}));
  EXPECT_TRUE(said.starts_with("Box sent a model list that can’t be read.")) << said;
  EXPECT_EQ(snapshot(), before);
}

TEST_F(AgentCatalogWaitTest, AWindowClosedDuringTheWaitStillAnswers) {
  std::optional<Result<SentExchange>> got;
  agentSend(ask("Hi box", std::vector<std::string>{"@" + boxID + "/llama"}), got);
  // Resetting the window drops the test's own hold on it, so the store is kept separately to read
  // the database afterwards. snapshot() goes through the window and cannot be used here.
  std::shared_ptr<WorkspaceStore> kept = window->sharedStore();
  window.reset();
  ASSERT_TRUE(testing::runUntil(scheduler, [&] { return got.has_value(); }));
  ASSERT_FALSE(got->ok());
  EXPECT_EQ(errorText(got->error()), "The Quorl window closed before the prompt could be sent.");
  // Two chats with a prompt and a reply each make 4 messages, so the pending send has stored
  // nothing.
  EXPECT_EQ(kept->library().query("SELECT count(*) FROM message")[0][0], "4");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
