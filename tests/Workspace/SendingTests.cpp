/*
 * Drives one window's send from the composed draft to the stored exchange, then checks the
 * library, the windows on the chat and the requests that reached the model service. The refusal
 * table runs one shared body: a sendable draft is composed, one setup spoils it, and the send must
 * add no message and give the expected notice. The tests of successful sends share that fixture,
 * with its scripted transport and a scheduler the test steps by hand. The last fixture puts a
 * local HTTP server behind the router instead, so that replies and a title stream into two
 * windows.
 */
#include "Quorl/Workspace/ExternalDrafts.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Providers/OpenRouter.hpp"
#include "QuorlCore/Recall/ChatTitle.hpp"
#include "QuorlCore/Runs/RunRouting.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"

#include "tests/Providers/ScriptedRouter.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using namespace std::chrono_literals;
using testing::storedText;
using testing::type;

constexpr std::string_view connectionID = "0F8FAD5B-D9CB-469F-A165-70867728950E";
// The form is "@", a connection's ID, "/" and the model's name at that connection. SendingTest
// registers no such connection, which the ConnectionGone case relies on; SendOverServerTest
// registers one under this ID, so the same string resolves there.
const std::string customModel = "@" + std::string(connectionID) + "/local";

// One library with the chat "A" (a prompt and its reply), shown in the first window.
class SendingTest : public ::testing::Test, public testing::WorkspaceFixture {
 public:
  SendingTest() {
    externalDrafts = testing::privateExternalDrafts(scheduler, folder.path());
    workspace = startOnOneChat();
  }
  Library& lib() { return workspace->store().library(); }
  // Counts rows through a fresh ChatStore rather than the window's tree, so it tells what was
  // written and not just what is shown.
  std::size_t stored(const std::string& chat = "A") {
    return ChatStore(lib()).messages(chat).size();
  }
  void compose(const std::string& text, std::vector<std::string> models) {
    // Works on a copy of the current draft and changes only the text and the models, so images or
    // generation settings from an earlier step stay in place.
    Draft next = workspace->draft().get();
    next.text = text;
    next.recipe.models = std::move(models);
    workspace->setDraft(std::move(next));
  }
  void aim(DraftTarget target) {
    // Replaces only the target; the cursor stays where it was, so the two can point at different
    // messages.
    ChatEditor next = workspace->editor().get();
    next.target = std::move(target);
    workspace->setEditor(std::move(next));
  }
  // A message stored in the chat and shown in every window of it.
  void add(const Message& message, const std::string& chat = "A") {
    // Both steps are needed: the insert alone would leave the windows without the message, and the
    // append alone would leave the library without it.
    ChatStore(lib()).insert(message, chat);
    workspace->store().appendMessages({message}, chat);
  }
  // Title requests the service was asked, as opposed to replies.
  std::size_t titleRequests() const {
    // A title request is told apart by the opening words of its instructions in the first message.
    // The empty check comes first because front() on an empty list is undefined.
    return std::count_if(transport.streams.begin(), transport.streams.end(), [](const auto& s) {
      return !s->body.messages.empty() &&
             s->body.messages.front().content.find("You name conversations") != std::string::npos;
    });
  }

  // The composer's draft opened in an outside editor, whose file then holds `text`.
  std::shared_ptr<ExternalDraft> editOutside(const std::string& text) {
    std::shared_ptr<ExternalDraft> opened = workspace->store().externalDrafts().draft(*workspace);
    // Binary mode keeps the bytes exactly as given, which the invalid UTF-8 case needs. The stream
    // is a temporary, so the file is flushed and closed at the end of this statement, before a
    // send can read it.
    std::ofstream(opened->file(), std::ios::binary | std::ios::trunc) << text;
    return opened;
  }

  std::shared_ptr<Workspace> workspace;
};

// ---- Refusals before anything is stored

struct Refusal {
  // Becomes part of the GoogleTest name, so it must be unique and hold only letters, digits or
  // underscores.
  std::string name;
  // Runs after "Hi" has been composed for "vendor/a", so a case changes only what should make the
  // send fail.
  std::function<void(SendingTest&)> setup;
  // The exact notice after the send; empty means that the refusal is silent.
  std::string notice;
  // The draft was saved in its slot before the refusal.
  bool saved = false;
  // The refusal answers by opening the drawer of models instead of showing a notice.
  bool opensModels = false;
};

class SendRefusalTest : public SendingTest, public ::testing::WithParamInterface<Refusal> {};

const std::vector<Refusal>& refusals() {
  // Built on the first call, which GoogleTest makes while it registers the tests, after static
  // initialization. Text copied here from other source files, such as the missing key notice, is
  // therefore ready.
  static const std::vector<Refusal> cases = {
      {"InTheTrash", [](SendingTest& t) { testing::moveToTrash(*t.workspace, "A"); }, ""},
      {"BlankText", [](SendingTest& t) { t.compose(" \n\t ", {"vendor/a"}); }, ""},
      {"NoModel", [](SendingTest& t) { t.compose("Hi", {}); }, "", false, true},
      {"ReadBackFails", [](SendingTest& t) { t.editOutside("\xff\xfe not UTF-8"); },
       "Couldn’t read the external draft: it isn’t UTF-8 text.", true},
      {"TargetStillStreaming",
       [](SendingTest& t) {
         // The reply is only queued, with no text yet, and that already counts as still streaming.
         t.add(testing::messageNamed("A-q", std::string("A-p"), Role::assistant, RunState::queued,
                                     ""));
         t.aim(DraftTarget::reply("A-q"));
       },
       "The reply is still streaming", true},
      {"TargetEmptyReply",
       [](SendingTest& t) {
         // Differs from the case above only in its state: empty but complete, so waiting would not
         // help and the notice offers a retry or another branch.
         t.add(testing::messageNamed("A-e", std::string("A-p"), Role::assistant, RunState::complete,
                                     ""));
         t.aim(DraftTarget::reply("A-e"));
       },
       "Retry the empty reply or choose a different branch", true},
      {"TargetNotArrived", [](SendingTest& t) { t.aim(DraftTarget::reply("ghost")); },
       "Waiting for the draft’s branch to arrive.", true},
      {"NoKey", [](SendingTest& t) { t.transport.isReady = false; },
       std::string(RunRouting::missingKey), true},
      {"ConnectionGone", [](SendingTest& t) { t.compose("Hi", {customModel}); },
       "This model’s connection is unavailable. Configure it on this device or choose another "
       "model.",
       true},
      {"ToolGone",
       [](SendingTest& t) {
         Draft next = t.workspace->draft().get();
         // Only the generation settings are replaced; "vendor/a" and "Hi" stay, so the unknown
         // tool is the one reason left to refuse.
         next.recipe.generation = Generation{.toolIDs = std::vector<std::string>{"gone/tool"}};
         t.workspace->setDraft(std::move(next));
       },
       std::string(MCPRegistry::selectionUnavailable), true},
  };
  return cases;
}

TEST_P(SendRefusalTest, StoresNothingAndSaysWhy) {
  compose("Hi", {"vendor/a"});
  GetParam().setup(*this);
  // The baseline is taken after the setup, which may itself change the chat: TargetEmptyReply
  // raises the count from 2 to 3 before anything is sent.
  const Draft before = workspace->draft().get();
  const ChatEditor editor = workspace->editor().get();
  const std::string kept = storedText(lib(), "A");
  const std::size_t messages = stored();
  workspace->sending().send();
  scheduler.runUntilIdle();

  EXPECT_EQ(stored(), messages);
  EXPECT_FALSE(workspace->store().runQueue().busy());
  EXPECT_TRUE(transport.streams.empty());
  EXPECT_EQ(workspace->notice().get(), GetParam().notice);
  EXPECT_EQ(workspace->draft().get().text, before.text);
  EXPECT_EQ(workspace->editor().get(), editor);
  EXPECT_FALSE(workspace->sentPrompt().get());
  // A late refusal has already saved the composer's text in its slot, while an early one leaves
  // the stored text as it was. Either way the composer keeps its own text.
  EXPECT_EQ(storedText(lib(), "A"), GetParam().saved ? before.text : kept);
  // The drawer is optional, so its presence is tested before its kind is read.
  const bool models =
      workspace->drawer().get() && workspace->drawer().get()->kind == Drawer::Kind::models;
  EXPECT_EQ(models, GetParam().opensModels);
}

INSTANTIATE_TEST_SUITE_P(Sending, SendRefusalTest, ::testing::ValuesIn(refusals()),
                         [](const auto& test) { return test.param.name; });

// ---- What a send leaves behind

TEST_F(SendingTest, AReadBackDraftIsWhatGoesAndTheComposerAnswersTheFirstReply) {
  aim(DraftTarget::reply("A-r"));
  compose("typed here", {"vendor/a", "vendor/b"});
  // Differs from the typed text on purpose, so that the stored prompt shows which of the two was
  // sent.
  editOutside("written in the editor");
  // Leaves insert mode first, so that finding insert mode after the send proves a change.
  workspace->setMode(Mode::normal);
  workspace->cautions().showWarnings(false);
  // The ticket is compared with its earlier value because only the step matters: one send asks for
  // focus exactly once.
  const auto focus = workspace->focusTicket().get();
  workspace->sending().send();

  EXPECT_EQ(workspace->notice().get(), "");
  const std::vector<Message> messages = ChatStore(lib()).messages("A");
  // The chat held 2 messages; the send adds the prompt and one reply for each of the two models,
  // so 2 + 1 + 2 = 5. The prompt is at index 2 and the first model's reply at index 3.
  ASSERT_EQ(messages.size(), 5U);
  const Message& prompt = messages[2];
  EXPECT_EQ(prompt.text, "written in the editor");
  EXPECT_EQ(prompt.parent, "A-r");
  const std::string& first = messages[3].id;
  EXPECT_EQ(workspace->editor().get().cursor, first);
  EXPECT_EQ(workspace->editor().get().target, DraftTarget::reply(first));
  EXPECT_EQ(workspace->draft().get().text, "");
  // The text is cleared but the choice of models stays for the next prompt.
  EXPECT_EQ(workspace->draft().get().recipe.models,
            (std::vector<std::string>{"vendor/a", "vendor/b"}));
  EXPECT_EQ(workspace->mode().get(), Mode::insert);
  EXPECT_EQ(workspace->focusTicket().get(), focus + 1);
  EXPECT_EQ(workspace->sentPrompt().get(), prompt.id);
  EXPECT_FALSE(workspace->editBase());
  EXPECT_EQ(workspace->tree().get().size(), 5U);
  EXPECT_EQ(workspace->branches().get().children.at("A-r"), prompt.id);
  // The slot's outside draft was sent with it, and its file is no longer followed.
  EXPECT_TRUE(workspace->store().externalDrafts().files().get().empty());
  // Both replies run; no title for a chat that already has messages.
  scheduler.runUntilIdle();
  EXPECT_EQ(transport.open().size(), 2U);
  EXPECT_EQ(titleRequests(), 0U);
}

TEST_F(SendingTest, OnlyTheFirstSendIntoAnUntitledChatAsksForATitle) {
  struct Case {
    std::string name;
    bool autotitle;
    // Blank text can be sent only together with a picture, as the BlankText refusal shows.
    std::string text;
    bool picture;
    // A chat the user named before anything was sent; none: a new blank chat.
    std::optional<std::string> title;
    // How many title requests the first send must add; the second send must add none in any case.
    std::size_t titles;
  };
  const std::vector<Case> cases = {
      {"first send", true, "Plan a trip", false, std::nullopt, 1},
      {"automatic titles off", false, "Plan a trip", false, std::nullopt, 0},
      {"chat already named", true, "Plan a trip", false, "Mine", 0},
      {"white space with a picture", true, "  \n", true, std::nullopt, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.title) {
      const Chat named{.id = "named" + std::to_string(++n), .title = *c.title};
      // Saved as a manual title before the chat is opened, so the window meets a chat that is
      // empty but already named.
      ChatStore(lib()).save(named, true, TitleSource::manual);
      workspace->opening().openChat(
          workspace->opening().resolve(ChatDestination{ChatDestination::Stored{named}}));
    } else {
      testing::openBlank(*workspace);
    }
    const std::string chat = workspace->editor().get().chat.id;
    Preferences prefs = workspace->store().prefs().get();
    prefs.autotitle = c.autotitle;
    workspace->store().setPrefs(prefs);
    compose(c.text, {"vendor/a"});
    if (c.picture) {
      Draft next = workspace->draft().get();
      next.images = std::vector<std::string>{AttachmentStore(lib()).store("png")};
      workspace->setDraft(std::move(next));
    }
    // The transport keeps the requests of the earlier cases too, so each case compares the count
    // before and after instead of expecting a fixed total.
    const std::size_t before = titleRequests();
    workspace->sending().send();
    scheduler.runUntilIdle();
    EXPECT_EQ(workspace->notice().get(), "");
    EXPECT_EQ(stored(chat), 2U);
    EXPECT_EQ(titleRequests() - before, c.titles);
    // The replies must end before the next send: the composer now answers the first reply, and a
    // target that is still running is refused.
    finishStreams();
    // A second send into the same chat asks for none.
    compose("And again", {"vendor/a"});
    // In the picture case this is the first send with words, yet it asks for no title either: the
    // chat already has messages.
    const std::size_t after = titleRequests();
    workspace->sending().send();
    scheduler.runUntilIdle();
    EXPECT_EQ(workspace->notice().get(), "");
    EXPECT_EQ(stored(chat), 4U);
    EXPECT_EQ(titleRequests(), after);
    finishStreams();
  }
}

TEST_F(SendingTest, ABlockingCautionOpensTheListAndTheCoreStillDecides) {
  // The catalog entry lists "seed" as the model's only supported parameter, so choosing a tool
  // conflicts with it and raises a blocking caution.
  workspace->store().setCatalog(
      {CatalogModel{.id = "vendor/t", .supported_parameters = std::vector<std::string>{"seed"}}});
  compose("Use the tool", {"vendor/t"});
  Draft next = workspace->draft().get();
  next.recipe.generation = Generation{.toolIDs = std::vector<std::string>{"gone/tool"}};
  workspace->setDraft(std::move(next));
  const std::vector<Caution> found = workspace->cautions().sendCautions();
  // Checked first, since without a blocking caution the rest would not show that the list opens
  // because of one.
  ASSERT_TRUE(std::any_of(found.begin(), found.end(), [](const Caution& c) { return c.blocks; }));
  workspace->sending().send();
  EXPECT_TRUE(workspace->cautions().warningsShown().get());
  // The notice is about the missing tool and not the caution: the send went on to the core's own
  // check, which refused it.
  EXPECT_EQ(workspace->notice().get(), MCPRegistry::selectionUnavailable);
  EXPECT_EQ(stored(), 2U);
}

TEST_F(SendingTest, AnotherWindowOnTheChatGetsTheExchangeAndRereadsItsDrafts) {
  auto other = Workspace::further(*workspace, "A");
  ASSERT_TRUE(other->editor().get().draftScope);
  // A draft the other window could pick up: it belongs to neither window's slot.
  DraftStore(lib()).saveDraft(Draft{.text = "left on the phone"}, "A", "reply:view/phone/1",
                              std::nullopt);
  // The draft went straight into the library, which tells no window. It turns up below only
  // because the send makes this window read its drafts again.
  EXPECT_TRUE(other->alternateDrafts().get().empty());
  compose("Hello", {"vendor/a"});
  workspace->sending().send();
  EXPECT_EQ(workspace->notice().get(), "");
  // The 2 messages already there, the prompt and one model's reply make 4, without this window
  // having done anything itself.
  EXPECT_EQ(other->tree().get().size(), 4U);
  EXPECT_EQ(other->editor().get().chat.id, "A");
  ASSERT_EQ(other->alternateDrafts().get().size(), 1U);
  EXPECT_EQ(other->alternateDrafts().get()[0].slot, "reply:view/phone/1");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl

namespace quorl {
namespace QUORL_FILE_SCOPE {

// Two windows on one chat of a library on disk, whose replies a local OpenAI-compatible server
// streams both as the default service and as a custom connection.
class SendOverServerTest : public ::testing::Test, protected testing::ScriptedRouter {
 protected:
  SendOverServerTest() {
    // Creates the temporary folder's subfolder first, since the preferences are kept in it.
    std::filesystem::create_directories(folder / "config");
    first = Workspace::first(WorkspaceStore::Services{
        .library = Library::open(folder / "library.sqlite3"),
        .transport = &router,
        .scheduler = &queue,
        .endpointSession = &client,
        .standardDefaults = std::make_shared<UserDefaults>("Quorl", folder / "config"),
        .keychain = std::make_shared<MemoryKeychain>(),
        .localTransport = MCPPipes::factory()});
    // Uses the ID inside customModel, with the base path "/v1". The default service answers under
    // "/api/v1" on the same server, so the path of a request tells the two routes apart.
    first->store().setConnections(
        {ChatConnection{std::string(connectionID), "Box", server.url("/v1"), {}}});
  }
  std::size_t titleRequests() {
    // Kept in a local variable so that begin and end belong to the same list.
    const auto seen = server.requests();
    return std::count_if(seen.begin(), seen.end(), [](const testing::Seen& request) {
      return request.body.find("You name conversations") != std::string::npos;
    });
  }
  // The replies of `prompt` in the window's tree, in order.
  static std::vector<Message> replies(const Workspace& window, const std::string& prompt) {
    std::vector<Message> found;
    for (const Message& message : window.tree().get().children(prompt)) found.push_back(message);
    return found;
  }
  static bool answered(const Workspace& window, const std::string& prompt) {
    const std::vector<Message> shown = replies(window, prompt);
    // The size is tested as well because all_of is true for an empty list, which would report an
    // answer before any reply exists.
    return shown.size() == 2 && std::all_of(shown.begin(), shown.end(), [](const Message& m) {
             return m.state == RunState::complete;
           });
  }

  // Declared before the window, so it is destroyed after it: the window lets go of its library and
  // preferences while their folder still exists.
  testing::TemporaryFolder folder;
  std::shared_ptr<Workspace> first;
};

TEST_F(SendOverServerTest, TwoModelsStreamIntoBothWindowsAndOnlyTheFirstSendTitlesTheChat) {
  // Each route gives a different text, so the finished replies show which endpoint served which
  // model.
  server.serve("/api/v1/chat/completions", testing::streamedAnswer("From ", "OpenRouter"));
  server.serve("/v1/chat/completions", testing::streamedAnswer("From ", "the box"));
  const std::string chat = first->editor().get().chat.id;
  ASSERT_EQ(first->editor().get().chat.title, Chat::untitled);
  auto second = Workspace::further(*first, chat);
  // Collects the states each reply passes through, since the final state alone can't show that it
  // streamed. It is declared before the connection that writes to it and so outlives it.
  std::map<std::string, std::set<RunState>> seen;
  ScopedConnection watch = second->tree().changed.connect([&](const Tree& tree) {
    for (const Message& message : tree) {
      if (message.role == Role::assistant) seen[message.id].insert(message.state);
    }
  });

  Draft draft = first->draft().get();
  draft.text = "Say where you are.";
  draft.recipe.models = {"vendor/a", customModel};
  first->setDraft(draft);
  first->sending().send();
  ASSERT_EQ(first->notice().get(), "");
  const std::string prompt = *first->sentPrompt().get();
  const std::vector<Message> sent = replies(*first, prompt);
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_EQ(first->editor().get().target, DraftTarget::reply(sent[0].id));
  EXPECT_EQ(first->editor().get().cursor, sent[0].id);
  EXPECT_EQ(first->draft().get().text, "");
  // The queue has not been run since the send, so the second window got the prompt and both reply
  // rows as part of the send itself.
  ASSERT_TRUE(second->tree().get().find(prompt));
  EXPECT_EQ(replies(*second, prompt).size(), 2U);

  // Runs the queue until the second window shows both replies complete; the assertion fails if
  // that does not happen.
  ASSERT_TRUE(testing::runUntil(queue, [&] { return answered(*second, prompt); }));
  for (const Workspace* window : {first.get(), second.get()}) {
    const std::vector<Message> shown = replies(*window, prompt);
    EXPECT_EQ(shown[0].text, "From OpenRouter");
    EXPECT_EQ(shown[1].text, "From the box");
  }
  // The second window watched both replies stream in.
  for (const Message& reply : sent) {
    EXPECT_TRUE(seen[reply.id].contains(RunState::streaming)) << reply.model;
  }
  // The title model answered the title request as well, and the chat took its answer.
  ASSERT_TRUE(testing::runUntil(
      queue, [&] { return first->editor().get().chat.title != "Say where you are."; }));
  // The prompt's own words served as the title until the answer came, which is why the wait above
  // looks for a title that differs from them.
  EXPECT_EQ(titleRequests(), 1U);
  EXPECT_EQ(second->editor().get().chat.title, first->editor().get().chat.title);

  // Takes the draft afresh and changes only its text. The recipe still holds both models, so this
  // prompt gets two replies again, as answered() requires.
  draft = first->draft().get();
  draft.text = "And now?";
  first->setDraft(draft);
  first->sending().send();
  ASSERT_EQ(first->notice().get(), "");
  const std::string again = *first->sentPrompt().get();
  ASSERT_TRUE(testing::runUntil(queue, [&] { return answered(*second, again); }));
  EXPECT_EQ(titleRequests(), 1U);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
