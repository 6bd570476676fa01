/*
 * Checks how a draft becomes an exchange, meaning a prompt with one routed run per reply, and how
 * that exchange is sent. Building calls a queue callback for each reply, and sending compares the
 * draft revision the caller read with the one now in the slot, stores everything in one
 * transaction and then calls a start callback. The fixture keeps the library, the editor and the
 * list of messages stored before a send, which a test must refresh between sends. The last tests
 * cover provisional titles and the choice of a prompt's parent.
 */
#include "QuorlCore/Runs/PreparedExchange.hpp"

#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Fields/SharedSettings.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Recall/SendCosts.hpp"
#include "QuorlCore/Runs/RunRouting.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"
#include "QuorlCore/Store/SharedValue.hpp"
#include "tests/Runs/FakeTransport.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::messageNamed;
using testing::messageOf;

// Used both in custom model names and in the connection that routing() offers; the two must match
// for a custom model to be routed to the fake.
constexpr std::string_view connectionID = "0F8FAD5B-D9CB-469F-A165-70867728950E";

// Builds the form the router takes for a model on a custom connection: an at sign, the
// connection's id, a slash and the model's name.
std::string custom(std::string_view model) {
  return "@" + std::string(connectionID) + "/" + std::string(model);
}

Instruction instruction(std::string id) {
  return Instruction{.id = id, .name = id, .body = "Be " + id + "."};
}

// A queue that only wraps each reply in a run, noting the trees it was given.
struct Wrapping {
  std::vector<std::size_t> treeSizes;
  PreparedExchange::Queue queue() {
    // The callback captures this, so the Wrapping must outlive the building of the exchange that
    // uses it.
    return [this](const Message& reply, const Tree& tree, RunAttachments&) {
      treeSizes.push_back(tree.size());
      QueuedRun run;
      run.reply = reply;
      return run;
    };
  }
};

class PreparedExchangeTest : public ::testing::Test {
 protected:
  // Members are initialised before this body runs, so the library is open and the chat exists by
  // the time it is saved.
  PreparedExchangeTest() { addChat(chat); }

  void addChat(const Chat& c) {
    library->transaction([&] { ChatStore(*library).save(c, true, TitleSource::manual); });
  }
  // Two models by default, so a plain send stores three messages: the prompt and two replies.
  static Draft draft(std::string text, std::vector<std::string> models = {"vendor/a", "vendor/b"}) {
    Draft d{.text = std::move(text)};
    d.recipe.models = std::move(models);
    d.recipe.generation = Generation{.outputTokenLimit = 900, .web = true, .trim = true};
    return d;
  }
  // Routes every reply for real: OpenRouter models on the default service, custom ones on a fake.
  PreparedExchange::Queue routing() {
    return [this](const Message& reply, const Tree& tree, RunAttachments& captures) {
      // The last argument hands out the same fake for each connection, so a test can tell a custom
      // run by comparing its connection with endpoint.
      return RunRouting(*library, queue)
          .routedRun(reply, chat.id, tree, {},
                     {ChatConnection{std::string(connectionID), "Box", "", {}}}, true,
                     RunRouting::missingKey, reply.model, nullptr, captures,
                     [this](const ChatConnection&) { return endpoint; });
    };
  }
  // Leaves out the agent, its tools and the title request, which the tests that need them pass to
  // the constructor themselves.
  PreparedExchange build(const Draft& d, const Tree& tree = Tree(),
                         std::optional<std::string> parent = std::nullopt) {
    return PreparedExchange(d, chat, tree, std::move(parent), std::nullopt, std::nullopt,
                            std::nullopt, routing());
  }
  // Saves the draft in the editor's slot, as the window does first, and sends it.
  PreparedExchange::Sent send(PreparedExchange& exchange, const Draft& d, const ChatEditor& from) {
    // Saving comes first because send is given the id of the revision selected in the slot, and
    // that id must be the one of this draft.
    DraftStore(*library).saveDraft(d, from.chat.id, from.draftKey(), from.target);
    return exchange.send(from, d, *library, consumed(from), recordStart());
  }
  // The id of the draft revision the slot holds now. A send gets it as proof of what the caller
  // read, and is refused if the slot has moved on since.
  std::optional<std::string> consumed(const ChatEditor& from) {
    return DraftStore(*library).selectedDraftID(from.chat.id, from.draftKey());
  }
  PreparedExchange::Start recordStart() {
    return [this](PreparedExchange& exchange, const Chat& c) {
      // Everything is committed by the time the runs are handed over.
      EXPECT_TRUE(library->autocommit());
      // Counts the messages from before the send, the prompt and one reply per run: with nothing
      // stored and two models, 0+1+2=3. A test that sends again must first bring stored up to
      // date.
      EXPECT_EQ(ChatStore(*library).messages(c.id).size(),
                stored.size() + 1 + exchange.runs.size());
      started.push_back(c);
    };
  }
  std::vector<Message> messages() { return ChatStore(*library).messages(chat.id); }

  // The order of these members matters: endpoint takes the queue, and editor copies the chat.
  ManualScheduler queue;
  std::unique_ptr<Library> library = Library::open(std::nullopt);
  std::shared_ptr<testing::FakeTransport> endpoint =
      std::make_shared<testing::FakeTransport>(queue);
  Chat chat{"chat", std::string(Chat::untitled), std::nullopt};
  ChatEditor editor{chat, std::nullopt, DraftTarget::root(), std::nullopt};
  std::vector<Message> stored;
  std::vector<Chat> started;
};

// ---- Building
// ------------------------------------------------------------------------------------

TEST_F(PreparedExchangeTest, APromptGetsOneReplyPerModelAndInstructionInRecipeOrder) {
  struct Case {
    std::string name;
    Recipe recipe;
    std::vector<std::pair<std::string, std::string>> replies; // model, instruction id
  };
  Recipe plain{.models = {"vendor/a", "vendor/b"}};
  Recipe instructed{.models = {"vendor/a", "vendor/b"},
                    .instructions = {instruction("one"), instruction("two"), instruction("three")}};
  // The custom instruction takes the place of the three listed ones, so this recipe gives two
  // replies, where the list alone gives 2×3=6.
  Recipe customised = instructed;
  customised.customInstruction = instruction("custom");
  const std::vector<Case> cases{
      {"no instruction", plain, {{"vendor/a", ""}, {"vendor/b", ""}}},
      {"three instructions",
       instructed,
       {{"vendor/a", "one"},
        {"vendor/a", "two"},
        {"vendor/a", "three"},
        {"vendor/b", "one"},
        {"vendor/b", "two"},
        {"vendor/b", "three"}}},
      {"a custom instruction", customised, {{"vendor/a", "custom"}, {"vendor/b", "custom"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The spaces and the line break around the text must survive in the prompt; only the chat's
    // title is tidied.
    Draft d{.text = "  Hello\n", .images = std::vector<std::string>{"pic"}, .recipe = c.recipe};
    Wrapping wrapping;
    const Message earlier = messageNamed("E", std::nullopt, Role::user);
    PreparedExchange exchange(d, chat, Tree({earlier}), "E", std::nullopt, std::nullopt,
                              std::nullopt, wrapping.queue());
    const Message& prompt = exchange.prompt;
    EXPECT_EQ(prompt.id.size(), 36U);
    // 36 characters is the length of a UUID in text form: 32 hex digits and four hyphens.
    EXPECT_EQ(prompt.id, uppercased(prompt.id));
    EXPECT_EQ(prompt.parent, "E");
    EXPECT_EQ(prompt.role, Role::user);
    EXPECT_EQ(prompt.text, "  Hello\n");
    EXPECT_EQ(prompt.state, RunState::complete);
    EXPECT_EQ(prompt.info.images, d.images);
    EXPECT_EQ(prompt.info.recipe, c.recipe);
    ASSERT_TRUE(prompt.info.created);

    std::vector<std::pair<std::string, std::string>> made;
    // Starts at the prompt's time, so the loop proves that no reply is dated before its prompt or
    // before the reply ahead of it. Equal times are allowed.
    Date previous = *prompt.info.created;
    for (const Message& reply : exchange.replies()) {
      made.emplace_back(reply.model, reply.instruction ? reply.instruction->id : "");
      EXPECT_EQ(reply.parent, prompt.id);
      EXPECT_EQ(reply.state, RunState::queued);
      ASSERT_TRUE(reply.info.created);
      EXPECT_GE(*reply.info.created, previous);
      previous = *reply.info.created;
    }
    EXPECT_EQ(made, c.replies);
    // Every reply was routed over the tree holding the prompt and none of the replies.
    EXPECT_EQ(wrapping.treeSizes, std::vector<std::size_t>(c.replies.size(), 2));
    EXPECT_EQ(exchange.chat, "chat");
  }
}

TEST_F(PreparedExchangeTest, AnAgentsSendCarriesOnlyTheToolsTheAgentChose) {
  Draft d = draft("From an agent");
  // Tools chosen and disabled in the draft belong to the composer; neither list may reach an
  // agent's prompt.
  d.recipe.generation = Generation{.toolIDs = std::vector<std::string>{"S/search"},
                                   .disabledToolIDs = std::vector<std::string>{"S/fetch"}};
  Wrapping wrapping;
  const AgentSource agent{"codex", "/work"};
  PreparedExchange none(d, chat, Tree(), std::nullopt, agent, std::nullopt, std::nullopt,
                        wrapping.queue());
  EXPECT_EQ(none.prompt.info.agent, agent);
  // Without the tool lists nothing is left in these settings, so the recipe drops them altogether
  // while the replies carry the defaults.
  EXPECT_FALSE(none.prompt.info.recipe->generation);
  EXPECT_EQ(none.replies()[0].info.generation, Generation{});

  // With an effort set the settings stay. The agent's own list replaces the draft's chosen tools,
  // and the disabled list is gone.
  d.recipe.generation->effort = "high";
  PreparedExchange chosen(d, chat, Tree(), std::nullopt, agent, std::vector<std::string>{"S/read"},
                          std::nullopt, wrapping.queue());
  const Generation expected{.effort = "high", .toolIDs = std::vector<std::string>{"S/read"}};
  EXPECT_EQ(chosen.prompt.info.recipe->generation, expected);
  EXPECT_EQ(chosen.replies()[0].info.generation, expected);
}

TEST_F(PreparedExchangeTest, OnlyAChatsFirstExchangeOpensItAndOnlyAnUntitledOneIsNamed) {
  struct Case {
    std::string title;
    bool empty;
    bool opens;
    bool names;
  };
  // An empty chat is opened by its first exchange whatever its title, but it is named only while
  // it still has the untitled name. A chat with messages is neither opened nor named, even if
  // untitled.
  for (const Case& c : {Case{"New chat", true, true, true}, Case{"New chat", false, false, false},
                        Case{"Plans", true, true, false}}) {
    SCOPED_TRACE(c.title + (c.empty ? " empty" : " with messages"));
    Wrapping wrapping;
    const Tree tree = c.empty ? Tree() : Tree({messageNamed("E", std::nullopt, Role::user)});
    PreparedExchange exchange(draft("Hi"), Chat{"chat", c.title, std::nullopt}, tree, std::nullopt,
                              std::nullopt, std::nullopt, std::nullopt, wrapping.queue());
    EXPECT_EQ(exchange.opensChat, c.opens);
    EXPECT_EQ(exchange.namesChat, c.names);
  }
}

TEST_F(PreparedExchangeTest, RepliesOfOneSendReadEachAttachmentOnce) {
  const std::string picture = AttachmentStore(*library).store("picture bytes");
  Draft d = draft("Look", {"vendor/a", custom("local")});
  d.images = std::vector<std::string>{picture};
  int routed = 0;
  PreparedExchange exchange(d, chat, Tree(), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                            [&](const Message& reply, const Tree& tree, RunAttachments& captures) {
                              // The real router runs first and puts what it reads into captures,
                              // which the replies of one exchange share. The asset is deleted only
                              // after that, so the second reply can get its picture from captures
                              // alone.
                              QueuedRun run = routing()(reply, tree, captures);
                              // Read once: the second reply no longer finds it in the library.
                              if (++routed == 1) {
                                library->query("DELETE FROM asset WHERE id=?", {picture});
                              }
                              return run;
                            });
  ASSERT_EQ(exchange.runs.size(), 2U);
  for (const QueuedRun& run : exchange.runs) {
    ASSERT_EQ(run.pendingAttachments.size(), 1U);
    // Pending attachments are keyed by the index of their message in the request body; the picture
    // belongs to the last message, the prompt.
    EXPECT_EQ(run.pendingAttachments.begin()->first, run.body.messages.size() - 1);
  }
  // A run on the default service has no connection of its own; the custom model's run carries the
  // fake.
  EXPECT_FALSE(exchange.runs[0].connection);
  EXPECT_EQ(exchange.runs[1].connection, endpoint);

  // A send whose routing fails is refused with the router's sentence.
  EXPECT_EQ(messageOf([&] {
              // A new exchange starts with empty captures, and the picture is gone from the
              // library by now, so its first reply already fails.
              PreparedExchange(d, chat, Tree(), std::nullopt, std::nullopt, std::nullopt,
                               std::nullopt, routing());
            }),
            "Missing attachment " + picture);
}

// ---- Sending
// -------------------------------------------------------------------------------------

TEST_F(PreparedExchangeTest, ASendStoresItsTurnsMovesTheEditorAndLeavesAnEmptyDraft) {
  const Draft d = draft("What is a monad?");
  // Saved before the exchange is sent, so that consumed(editor) names a revision with this same
  // content.
  DraftStore(*library).saveDraft(d, chat.id, "composer", DraftTarget::root());
  PreparedExchange exchange = build(d);
  // Taken before the send, so the stored rows are compared with what was built and not with
  // anything the send may have changed.
  const std::vector<Message> replies = exchange.replies();
  int commits = 0;
  // Registered after the draft was saved, so the one commit counted below is the send's: turns,
  // draft, position and title go in together.
  library->observeUploads([&] { ++commits; });
  const PreparedExchange::Sent sent =
      exchange.send(editor, d, *library, consumed(editor), recordStart());
  EXPECT_EQ(commits, 1);

  const std::vector<Message> rows = messages();
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_EQ(rows[0], exchange.prompt);
  for (std::size_t i = 0; i < replies.size(); ++i) {
    // The prompt is row 0, so reply i sits in row i+1, in the order of the recipe.
    EXPECT_EQ(rows[i + 1], replies[i]);
    EXPECT_TRUE(ChatStore(*library).ownsRun(replies[i].id));
  }
  EXPECT_TRUE(ChatStore(*library).ownsRun(exchange.prompt.id));

  ASSERT_EQ(started.size(), 1U);
  EXPECT_EQ(started[0].title, "What is a monad?");
  EXPECT_EQ(sent.editor.chat.title, "What is a monad?");
  // After a send the editor stands on the first reply, and the next prompt is aimed at it.
  EXPECT_EQ(sent.editor.cursor, replies[0].id);
  EXPECT_EQ(sent.editor.target, DraftTarget::reply(replies[0].id));
  // The text is gone and the part of the recipe that kept() returns stays, so the composer is
  // ready for a follow-up with the same models.
  EXPECT_EQ(sent.draft, (Draft{.recipe = d.recipe.kept()}));
  EXPECT_EQ(LocalDrafts(*library).draft(chat.id, "composer"), sent.draft);
  const ChatEditor position = LocalDrafts(*library).savedEditor(chat.id);
  EXPECT_EQ(position.cursor, replies[0].id);
  EXPECT_EQ(position.target, sent.editor.target);
  // The stored chat is checked besides the returned editor and the chat handed to the start
  // callback, since all three must show the new title.
  EXPECT_EQ(ChatStore(*library).chat(chat.id)->title, "What is a monad?");
  EXPECT_EQ(library->setting<Recipe>("lastRecipe", {}), d.recipe.forNewChat());
  // A new chat's opening is noted for the title cost, with no title asked.
  ASSERT_EQ(SendCosts(*library).recentChatCosts().size(), 1U);
  EXPECT_EQ(SendCosts(*library).recentChatCosts()[0],
            (SendCost{exchange.prompt.id, {replies[0].id, replies[1].id}, 0.0}));
}

TEST_F(PreparedExchangeTest, ASendRefusedBeforeItsTransactionWritesNothing) {
  struct Case {
    std::string name;
    Draft draft;
    ChatEditor from;
    std::string error;
  };
  const ChatEditor elsewhere{Chat{"other", "Other", std::nullopt}, std::nullopt,
                             DraftTarget::root(), std::nullopt};
  // The other chat is saved too, so the refusal comes from the mismatch with the exchange's chat
  // and not from an absent row.
  addChat(elsewhere.chat);
  // The blank text ends in U+2028, a line separator outside ASCII, which must count as blank like
  // a space or a tab.
  const std::vector<Case> cases{
      {"blank text", draft(" \n\t\u2028"), editor,
       "Choose a model and enter a prompt or attachment."},
      {"no model", draft("Hi", {}), editor, "Choose a model and enter a prompt or attachment."},
      {"another chat", draft("Hi"), elsewhere, "Invalid send destination"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PreparedExchange exchange = build(c.draft);
    // Read after the exchange is built, so that any row written from here on would be the doing of
    // the send.
    const std::int64_t changes = library->totalChanges();
    EXPECT_EQ(messageOf([&] {
                exchange.send(c.from, c.draft, *library, consumed(c.from), recordStart());
              }),
              c.error);
    EXPECT_EQ(library->totalChanges(), changes);
  }
  EXPECT_TRUE(started.empty());
}

TEST_F(PreparedExchangeTest, ASendOfADraftThatChangedSinceItWasReadIsRefused) {
  const Draft d = draft("Send me");
  DraftStore drafts(*library);
  struct Case {
    std::string name;
    // Each change leaves the slot in a state other than the one whose id it returns, so the send
    // is given an outdated reading.
    std::function<std::optional<std::string>()> change; // returns what the caller had read
  };
  const std::vector<Case> cases{
      {"another revision chosen since",
       [&] {
         // The first save is what the caller read. The second puts an edited text in the same
         // slot, and the send still carries the older id.
         drafts.saveDraft(d, chat.id, "composer", DraftTarget::root());
         const auto read = consumed(editor);
         drafts.saveDraft(draft("Send me, edited"), chat.id, "composer", DraftTarget::root());
         return read;
       }},
      {"the slot emptied since",
       [&] {
         drafts.saveDraft(d, chat.id, "composer", DraftTarget::root());
         const auto read = consumed(editor);
         // Saving no draft empties the slot, so the id read just before no longer stands for its
         // content.
         drafts.saveDraft(std::nullopt, chat.id, "composer", std::nullopt);
         return read;
       }},
      {"a revision arrived in a slot that had none",
       [&] {
         drafts.saveDraft(std::nullopt, chat.id, "composer", std::nullopt);
         // Clearing the heads makes the slot one that has never held a revision, so the caller
         // reads that there is none before the save below adds one.
         library->query("DELETE FROM draft_head");
         const auto read = consumed(editor);
         drafts.saveDraft(d, chat.id, "composer", DraftTarget::root());
         return read;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> read = c.change();
    // Read after the change, so the check below shows that the refused send left the newer content
    // as it was, even where the slot is empty.
    const std::optional<Draft> before = LocalDrafts(*library).draft(chat.id, "composer");
    PreparedExchange exchange = build(d);
    EXPECT_EQ(messageOf([&] { exchange.send(editor, d, *library, read, recordStart()); }),
              "The draft changed before it could be sent.");
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(LocalDrafts(*library).draft(chat.id, "composer"), before);
  }
  EXPECT_TRUE(started.empty());
}

TEST_F(PreparedExchangeTest, AFailureInsideTheSendLeavesNoTraceOfIt) {
  const Draft d = draft("Doomed");
  PreparedExchange exchange = build(d);
  DraftStore(*library).saveDraft(d, chat.id, "composer", DraftTarget::root());
  const std::optional<std::string> read = consumed(editor);
  // Taken after the draft is saved, so that it can show whether the failed send moved the slot's
  // head.
  const SQLRows heads = library->query("SELECT id,value FROM draft_head");
  // The editor's position is written after the turns and the draft.
  library->script("CREATE TEMP TRIGGER failing BEFORE UPDATE OF cursor ON main.chat "
                  "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END;");
  // The error surfaces from a late write. The checks below go through what the send had written or
  // would write, and each must be back at its earlier value.
  EXPECT_EQ(messageOf([&] { exchange.send(editor, d, *library, read, recordStart()); }),
            "disk I/O error");
  EXPECT_TRUE(messages().empty());
  EXPECT_TRUE(library->query("SELECT 1 FROM turn_version").empty());
  EXPECT_EQ(LocalDrafts(*library).draft(chat.id, "composer"), d);
  EXPECT_EQ(library->query("SELECT id,value FROM draft_head"), heads);
  EXPECT_FALSE(library->settingText("lastRecipe"));
  EXPECT_TRUE(SendCosts(*library).recentChatCosts().empty());
  EXPECT_EQ(ChatStore(*library).chat(chat.id)->title, Chat::untitled);
  // The start callback comes after the commit, so a send that is rolled back must never hand over
  // its runs.
  EXPECT_TRUE(started.empty());
}

TEST_F(PreparedExchangeTest, ANewChatIsTitledFromItsPromptAndAnOlderOneKeepsItsTitle) {
  // An empty text is accepted here because the draft has a picture; the title then falls back to a
  // fixed word.
  Draft pictureOnly = draft("");
  pictureOnly.images = std::vector<std::string>{AttachmentStore(*library).store("png")};
  PreparedExchange first = build(pictureOnly);
  const PreparedExchange::Sent sent = send(first, pictureOnly, editor);
  EXPECT_EQ(sent.editor.chat.title, "Image");
  EXPECT_EQ(ChatStore(*library).chat(chat.id)->title, "Image");
  // A title made from the prompt is marked as provisional, which replaces the manual source the
  // fixture saved with the chat.
  EXPECT_EQ(SharedSettings(*library).titleSource(chat.id), TitleSource::provisional);

  // The start callback adds to this list when it checks the count: 3 messages from the first send,
  // a prompt and two replies make 6.
  stored = messages();
  PreparedExchange second = build(draft("A second prompt"), Tree(stored), stored.back().id);
  EXPECT_FALSE(second.namesChat);
  const PreparedExchange::Sent again = send(second, draft("A second prompt"), sent.editor);
  EXPECT_EQ(again.editor.chat.title, "Image");
  EXPECT_EQ(ChatStore(*library).chat(chat.id)->title, "Image");
  EXPECT_EQ(messages().size(), 6U);
}

TEST_F(PreparedExchangeTest, SendingAnEditBringsBackTheComposersDraftAndItsAim) {
  const Message earlier = messageNamed("P", std::nullopt, Role::user, RunState::complete, "Old");
  Message answer = messageNamed("R", "P", Role::assistant);
  library->transaction([&] {
    ChatStore(*library).insert(earlier, chat.id);
    ChatStore(*library).insert(answer, chat.id);
  });
  // These two rows were stored outside a send, so the list is set by hand for the start callback's
  // count.
  stored = {earlier, answer};
  const Draft kept = draft("Half a thought, for later");

  struct Case {
    std::string name;
    std::optional<std::string> scope;
    bool replicating;
    // The id of the first reply exists only once the exchange is built, so the table uses a
    // placeholder that is swapped for it below.
    DraftTarget target; // of the editor after the send; "first" stands for the first reply
  };
  // In each case the composer's draft was aimed at R. Only an unscoped editor without replication
  // moves that aim to the new reply; with replication, or in a reply view, the draft keeps its own
  // aim.
  for (const Case& c :
       {Case{"unscoped, not replicating", std::nullopt, false, DraftTarget::reply("first")},
        Case{"replicating", std::nullopt, true, DraftTarget::reply("R")},
        Case{"in a reply view", "view", false, DraftTarget::reply("R")}}) {
    SCOPED_TRACE(c.name);
    // Written on another device for the reply R.
    DraftStore(*library).saveDraft(kept, chat.id, "composer", DraftTarget::reply("R"));
    if (c.replicating) library->setLocal("initialized", "1");
    // A reply view has a composer slot of its own, so the kept draft is saved under that key as
    // well; from.replyDraftKey() must lead to it.
    if (c.scope)
      DraftStore(*library).saveDraft(kept, chat.id, "reply:view/view/composer",
                                     DraftTarget::reply("R"));
    // The editor is editing P, so its draft key names the edit's slot, while its reply key names
    // the composer to return to.
    const ChatEditor from{chat, "P", DraftTarget::edit("P"), c.scope};
    const Draft edit = draft("New wording");
    // The parent is empty because P itself has none: an edit becomes a sibling of the prompt it
    // rewrites.
    PreparedExchange exchange = build(edit, Tree(stored), std::nullopt);
    const PreparedExchange::Sent sent = send(exchange, edit, from);
    // The cases share one chat, and each adds a prompt and two replies, so the list grows from 2
    // to 5, 8 and 11. The next send's count relies on it.
    stored = messages();
    EXPECT_EQ(sent.draft.text, kept.text);
    const DraftTarget expected = c.target == DraftTarget::reply("first")
                                     ? DraftTarget::reply(exchange.runs[0].reply.id)
                                     : c.target;
    EXPECT_EQ(sent.editor.target, expected);
    EXPECT_EQ(sent.editor.cursor, exchange.runs[0].reply.id);
    // The edit's slot is emptied; the composer keeps its draft.
    EXPECT_FALSE(LocalDrafts(*library).draft(chat.id, from.draftKey()));
    // The cursor moves to the new reply in all three cases, but the text in the slot the editor
    // goes back to must stay.
    EXPECT_EQ(LocalDrafts(*library).draft(chat.id, from.replyDraftKey())->text, kept.text);
    // The edit stands beside the prompt it rewrites.
    EXPECT_EQ(exchange.prompt.parent, std::nullopt);
    // Takes back the replication mark, so that the next case starts without it.
    library->query("DELETE FROM cloud_local WHERE key='initialized'");
  }
}

TEST_F(PreparedExchangeTest, OnlyRepliesOfTheDefaultServiceAreNotedWhenAChatOpens) {
  const RequestBody title{.model = "vendor/titles"};
  struct Case {
    std::vector<std::string> models;
    std::optional<RequestBody> title;
    std::optional<SendCost> noted; // replies by index into the exchange
  };
  // With custom models alone nothing is noted, even if a title is asked. In the mixed case only
  // reply 1 is noted, and the title's cost is open because a title was requested. Without a title
  // request that cost is settled at 0.
  const std::vector<Case> cases{
      {{custom("a"), custom("b")}, title, std::nullopt},
      {{custom("a"), "vendor/b"}, title, SendCost{"", {"1"}, std::nullopt}},
      {{"vendor/a"}, std::nullopt, SendCost{"", {"0"}, 0.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.models.size());
    // The notes add up in one setting, so it is removed to give each case an empty list.
    library->query("DELETE FROM setting WHERE key='recentChatCosts'");
    const Draft d = draft("Hello", c.models);
    PreparedExchange exchange(d, chat, Tree(), std::nullopt, std::nullopt, std::nullopt, c.title,
                              routing());
    // Calls save directly in a transaction opened here, so no draft has to be in the slot and no
    // run is started.
    library->transaction([&] { exchange.save(*library); });
    const std::vector<SendCost> costs = SendCosts(*library).recentChatCosts();
    if (!c.noted) {
      EXPECT_TRUE(costs.empty());
      continue;
    }
    SendCost expected = *c.noted;
    expected.prompt = exchange.prompt.id;
    // The table holds run indexes as text: "1" becomes 1 and then the id of the reply in runs[1].
    for (std::string& reply : expected.replies) reply = exchange.runs[std::stoul(reply)].reply.id;
    EXPECT_EQ(costs, std::vector<SendCost>{expected});
  }
}

// ---- Targets and titles
// --------------------------------------------------------------------------

TEST(ProvisionalTitleTest, APromptBecomesOneLineOfAtMost72CharactersAndAnEllipsis) {
  // 70 letters, é and an emoji make 72 characters but 70+2+4=76 bytes in UTF-8, so a limit counted
  // in bytes would cut this title.
  const std::string seventyTwo = std::string(70, 'a') + "é😀";
  // The ellipsis comes on top of the 72. One more letter is cut off and replaced by it. With 71
  // letters, a space and a letter, the cut falls after the space, which is dropped as well. The
  // family emoji is several code points but counts as one character: 1 + 1 space + 70 letters =
  // 72.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "Image"},
      {" \n\t ", "Image"},
      {"  Plan\n\nthe   trip\t ", "Plan the trip"},
      {seventyTwo, seventyTwo},
      {seventyTwo + "b", seventyTwo + "…"},
      {std::string(71, 'a') + " b", std::string(71, 'a') + "…"},
      {"👩‍👩‍👧 " + std::string(80, 'x'),
       "👩‍👩‍👧 " + std::string(70, 'x') + "…"},
  };
  for (const auto& [prompt, title] : cases) {
    SCOPED_TRACE(prompt);
    EXPECT_EQ(provisionalTitle(prompt), title);
  }
}

TEST(ReplyTargetTest, ATargetDecidesWhereThePromptGoesAndWhetherItCanGoThere) {
  Message prompt = messageNamed("P", std::nullopt, Role::user);
  Message answer = messageNamed("A", "P", Role::assistant);
  Message streaming = messageNamed("S", "P", Role::assistant, RunState::streaming, "Par");
  // Waiting for a tool counts as still running, so its empty text must give the streaming error
  // and not the one for an empty reply.
  Message waiting = messageNamed("W", "P", Role::assistant, RunState::awaitingTool, "");
  Message empty = messageNamed("E", "P", Role::assistant, RunState::complete, "");
  Message drawn = messageNamed("D", "P", Role::assistant, RunState::complete, "");
  // A picture makes the reply a usable answer although its text is empty, which sets it apart from
  // E.
  drawn.info.images = std::vector<std::string>{"pic"};
  Message system = messageNamed("Y", std::nullopt, Role::system, RunState::complete, "Be terse.");
  Message follow = messageNamed("F", "A", Role::user);
  const Tree tree({prompt, answer, streaming, waiting, empty, drawn, system, follow});

  struct Case {
    DraftTarget target;
    std::optional<std::string> parent;
    std::string error;
  };
  // Must be the text messageOf gives when nothing is thrown.
  const std::string ok = "(no error)";
  // A reply aimed at a user's message goes beside it: F leads to its parent A, and P, which has no
  // parent, leads to the root. Replies and system messages become the parent themselves. Editing F
  // gives A too, as an edit shares the parent of what it rewrites.
  const std::vector<Case> cases{
      {DraftTarget::root(), std::nullopt, ok},
      {DraftTarget::reply("A"), "A", ok},
      {DraftTarget::reply("Y"), "Y", ok},
      {DraftTarget::reply("P"), std::nullopt, ok},
      {DraftTarget::reply("F"), "A", ok},
      {DraftTarget::edit("F"), "A", ok},
      {DraftTarget::edit("P"), std::nullopt, ok},
      {DraftTarget::reply("D"), "D", ok},
      {DraftTarget::reply("S"), "S", "The reply is still streaming"},
      {DraftTarget::reply("W"), "W", "The reply is still streaming"},
      {DraftTarget::reply("E"), "E", "Retry the empty reply or choose a different branch"},
      {DraftTarget::reply("X"), std::nullopt, "Waiting for the draft’s branch to arrive."},
      {DraftTarget::edit("X"), std::nullopt, "Waiting for the draft’s branch to arrive."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.stored());
    const ChatEditor editor{Chat{"chat"}, std::nullopt, c.target, std::nullopt};
    // The parent is worked out even where the target is refused: S, W and E are returned as
    // parents, and only the validation below turns them down.
    EXPECT_EQ(promptParent(editor, tree), c.parent);
    EXPECT_EQ(messageOf([&] { validateReplyTarget(editor, tree); }), c.error);
  }
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
