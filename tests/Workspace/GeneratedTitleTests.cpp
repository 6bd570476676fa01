/*
 * Checks how a chat gets its generated title and how the model catalogue is refreshed, from the
 * request to what the store, the library and the window show afterwards. One fixture sends title
 * requests over real HTTP to a scripted local server, a second uses a transport whose streams the
 * test feeds by hand, and a third serves canned catalogues. Work is started on the workspace,
 * advances as the scheduler runs, and is registered in the store while under way. A fixture has to
 * choose its service before calling start().
 */
#include "Quorl/Workspace/Workspace.hpp"

#include "QuorlCore/Fields/SharedSettings.hpp"
#include "QuorlCore/Providers/OpenRouter.hpp"

#include "tests/Providers/ScriptedServer.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using namespace std::chrono_literals;

// A custom model's id: an "@" with an identifier, a slash, then the model's own name. The
// catalogue derives the shown name "local-a" from the last part.
const std::string customModel = "@0F8FAD5B-D9CB-469F-A165-70867728950E/local-a";

// A new chat as a first send leaves it: a provisional title and the prompt.
Message newChat(Library& library, const std::string& id, const std::string& title) {
  // The provisional source marks the title as one a generated title may replace; after success it
  // becomes automatic.
  ChatStore(library).save(Chat{.id = id, .title = title}, true, TitleSource::provisional);
  Message prompt = testing::messageNamed(id + "-p", std::nullopt, Role::user);
  ChatStore(library).insert(prompt, id);
  return prompt;
}

// Builds a streamed answer: one chunk with the text, one with the finish reason and the cost, then
// the end marker. The answer is pasted into the JSON unescaped, so it must not contain quotes or
// backslashes.
testing::Script titled(const std::string& answer) {
  testing::Script script;
  script.pieces = {
      testing::event(R"({"id":"gen-1","choices":[{"index":0,"delta":{"content":")" + answer +
                     R"("}}]})"),
      testing::event(
          R"({"id":"gen-1","choices":[{"index":0,"delta":{},"finish_reason":"stop"}],"usage":{"cost":0.0001}})"),
      "data: [DONE]\n\n"};
  return script;
}

// The store's chat service is OpenRouter's client, talking to a local server.
class GeneratedTitleOverHTTPTest : public ::testing::Test, protected testing::WorkspaceFixture {
 protected:
  void SetUp() override {
    // A plain pointer to the router, which the fixture keeps owning. It is set before start() so
    // that the store is built on this service.
    service = router.get();
    prompt = newChat(*library, "C", "Plan a trip to Oslo");
    library->set("last", std::string("C"));
    workspace = start();
  }
  WorkspaceStore& store() { return workspace->store(); }
  Chat stored(const std::string& id) { return *ChatStore(store().library()).chat(id); }
  // A task leaves the list when it has ended, whether it succeeded, failed or had nothing to send.
  // The tests therefore check the outcome separately.
  bool settled() { return store().titleTasks().empty(); }

  testing::ScriptedServer server;
  HTTPClient client; // after the server, so it closes its connections first
  std::unique_ptr<OpenRouter> router =
      std::make_unique<OpenRouter>(scheduler, client,
                                   APIKeychain("local.vrek.quorl.test", "OpenRouter API key",
                                               "OpenRouter", std::make_shared<MemoryKeychain>()),
                                   "sk-or-v1-" + std::string(64, 'a'), server.url("/api/v1/"));
  Message prompt;
  // Declared last, so the fixture releases its hold on the workspace before the router, the client
  // and the server go.
  std::shared_ptr<Workspace> workspace;
};

TEST_F(GeneratedTitleOverHTTPTest, ANewChatIsTitledOnceAndEveryWindowShowsIt) {
  server.serve("/api/v1/chat/completions", titled("Title: Oslo trip."));
  ASSERT_EQ(workspace->editor().get().chat.title, "Plan a trip to Oslo");
  // Read before the request, so the check below can tell that the one reported cost raised the
  // revision exactly once.
  const auto costs = store().costRevision().get();
  store().startTitleTask(workspace, "C", prompt.id, RequestBody{.model = "vendor/cheap"});
  // The task is registered at once, before the scheduler has run. Otherwise settled() would
  // already be true and the wait below would prove nothing.
  EXPECT_EQ(store().titleTasks().size(), 1u);
  ASSERT_TRUE(testing::runUntil(scheduler, [&] { return settled(); }));

  // The answer "Title: Oslo trip." is tidied before it is stored: the leading label and the
  // closing full stop are dropped.
  EXPECT_EQ(stored("C").title, "Oslo trip");
  EXPECT_EQ(SharedSettings(store().library()).titleSource("C"), TitleSource::automatic);
  EXPECT_EQ(workspace->editor().get().chat.title, "Oslo trip");
  EXPECT_EQ(store().chats().get()->front().title, "Oslo trip");
  EXPECT_EQ(store().costRevision().get(), costs + 1);
  EXPECT_EQ(workspace->notice().get(), "");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_NE(server.requests()[0].body.find("\"model\":\"vendor/cheap\""), std::string::npos);

  // Asked again for the same prompt (another window, a second try): nothing is sent.
  store().startTitleTask(workspace, "C", prompt.id, RequestBody{.model = "vendor/cheap"});
  ASSERT_TRUE(testing::runUntil(scheduler, [&] { return settled(); }));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(GeneratedTitleOverHTTPTest, AFailedRequestLeavesTheProvisionalTitle) {
  server.serve("/api/v1/chat/completions",
               testing::json(R"({"error":{"message":"Provider returned error"}})", 502));
  store().startTitleTask(workspace, "C", prompt.id, RequestBody{.model = "vendor/cheap"});
  ASSERT_TRUE(testing::runUntil(scheduler, [&] { return settled(); }));
  // A single request shows that the 502 answer isn't retried. The title's source stays provisional
  // along with its text.
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(stored("C").title, "Plan a trip to Oslo");
  EXPECT_EQ(SharedSettings(store().library()).titleSource("C"), TitleSource::provisional);
  EXPECT_EQ(workspace->editor().get().chat.title, "Plan a trip to Oslo");
}

// The store's chat service is the hand-driven fake.
class GeneratedTitleTest : public ::testing::Test, protected testing::WorkspaceFixture {
 protected:
  void SetUp() override {
    prompt = newChat(*library, "C", "Plan a trip");
    library->set("last", std::string("C"));
    workspace = start();
  }
  WorkspaceStore& store() { return workspace->store(); }
  Chat stored(const std::string& id) { return *ChatStore(store().library()).chat(id); }

  Message prompt;
  std::shared_ptr<Workspace> workspace;
};

TEST_F(GeneratedTitleTest, ATitleIsDroppedWhenTheChatChangedOrTitlesAreOff) {
  // The defaults describe a usable title that gets dropped, so a case names just what differs:
  // what happens meanwhile, another title or another expected result.
  struct Case {
    std::string name;
    std::function<void()> meanwhile;
    std::string title = "Oslo trip";
    std::string expected = "Plan a trip";
  };
  // Untouched since the request: applied, and the list and the window follow.
  workspace->titles().applyGeneratedTitle("Oslo trip", {"C", "Plan a trip"});
  EXPECT_EQ(stored("C").title, "Oslo trip");
  EXPECT_EQ(workspace->editor().get().chat.title, "Oslo trip");

  const std::vector<Case> cases = {
      {"empty title", [] {}, ""},
      {"titles off",
       [&] {
         Preferences off = store().prefs().get();
         off.autotitle = false;
         store().setPrefs(off);
       }},
      {"renamed by the user",
       [&] { ChatStore(store().library()).setTitle("Mine", "C", TitleSource::manual); },
       "Oslo trip", "Mine"},
      {"moved to the Trash",
       [&] {
         auto places = store().places().get();
         places["C"].status = ChatStatus::trash;
         store().setPlaces(places);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts title, preferences and places back before each case, since they share one library. Left
    // switched off, titles would be dropped in the later cases for the wrong reason.
    ChatStore(store().library()).setTitle("Plan a trip", "C", TitleSource::manual);
    store().setPrefs(Preferences{});
    store().setPlaces({});
    c.meanwhile();
    // Still passes the title from the time of the request. After the rename to "Mine" it no longer
    // matches, so the user's title stays.
    workspace->titles().applyGeneratedTitle(c.title, {"C", "Plan a trip"});
    EXPECT_EQ(stored("C").title, c.expected);
    EXPECT_EQ(workspace->notice().get(), "");
  }
  // A chat deleted meanwhile: dropped without a word.
  workspace->titles().applyGeneratedTitle("Gone", {"nothing", ""});
  EXPECT_EQ(workspace->notice().get(), "");
}

TEST_F(GeneratedTitleTest, ASecondSendCancelsTheFirstTitleWithoutANotice) {
  store().startTitleTask(workspace, "C", prompt.id, RequestBody{.model = "vendor/cheap"});
  scheduler.runUntilIdle();
  ASSERT_EQ(transport.open().size(), 1u);
  // Kept as a copy, because the test still sends on this stream after the second request has
  // replaced it.
  const auto first = transport.open().front();

  Message again = testing::messageNamed("C-p2", "C-p", Role::user);
  ChatStore(store().library()).insert(again, "C");
  store().startTitleTask(workspace, "C", again.id, RequestBody{.model = "vendor/cheap"});
  scheduler.runUntilIdle();
  const auto second = transport.open().back();
  ASSERT_NE(first, second);
  // A chat has at most one title task: the second send replaces the first instead of queuing
  // behind it.
  ASSERT_EQ(store().titleTasks().size(), 1u);
  // Remembered to show that the late end of the first stream doesn't remove its successor's entry.
  const auto current = store().titleTasks().running("C");

  // The first stream still answers, too late to count.
  transport.send(*first, testing::FakeTransport::text("Stale title"));
  // Ends without an error, so the stale title is ignored because its task was replaced, not
  // because the stream failed.
  transport.end(*first, Result<void>());
  scheduler.runUntilIdle();
  EXPECT_EQ(stored("C").title, "Plan a trip");
  EXPECT_EQ(store().titleTasks().running("C"), current);

  transport.send(*second, testing::FakeTransport::text("Fresh title"));
  transport.end(*second, Result<void>());
  scheduler.runUntilIdle();
  EXPECT_EQ(stored("C").title, "Fresh title");
  EXPECT_TRUE(store().titleTasks().empty());
  EXPECT_EQ(workspace->notice().get(), "");
}

TEST_F(GeneratedTitleTest, ATitleThatCannotBeClaimedIsANotice) {
  // A prompt another device owns cannot be claimed here: nothing is asked, nothing is said.
  store().startTitleTask(workspace, "C", "no-such-prompt", RequestBody{.model = "vendor/cheap"});
  scheduler.runUntilIdle();
  EXPECT_TRUE(transport.open().empty());
  EXPECT_TRUE(store().titleTasks().empty());

  // A library that refuses the claim's write reports it.
  store().library().query("CREATE TRIGGER refuse BEFORE INSERT ON title_started BEGIN "
                          "SELECT RAISE(ABORT, 'disk is full'); END");
  store().startTitleTask(workspace, "C", prompt.id, RequestBody{.model = "vendor/cheap"});
  scheduler.runUntilIdle();
  EXPECT_THAT(workspace->notice().get(), ::testing::HasSubstr("disk is full"));
  // A failed claim also clears its task, so nothing is left registered for the chat.
  EXPECT_TRUE(store().titleTasks().empty());
}

TEST_F(GeneratedTitleTest, CatalogueEntriesAreFoundByIdOrMadeForCustomModels) {
  CatalogModel known;
  known.id = "vendor/known";
  known.name = "Known";
  store().setCatalog({known});
  EXPECT_EQ(workspace->catalog().catalogModel("vendor/known"), known);
  EXPECT_EQ(workspace->catalog().catalogModel("vendor/unknown"), std::nullopt);
  // The catalogue set above doesn't list this model, so the entry is made from the id alone.
  // Context length and pricing stay unset, as the id says nothing about them.
  const auto custom = workspace->catalog().catalogModel(customModel);
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom->id, customModel);
  EXPECT_EQ(custom->name, "local-a");
  EXPECT_FALSE(custom->context_length);
  EXPECT_FALSE(custom->pricing);
}

// A chat service whose catalogue answers are released by the test.
class CatalogTransport final : public Transport {
 public:
  using Transport::Transport;
  std::vector<CatalogModel> models;
  std::vector<CatalogModel> transcriberModels;
  // Counts calls to catalog() alone; transcribers() doesn't add to it.
  int asked = 0;

  bool ready() const override { return true; }
  void catalog(CancellationToken cancel, Done<std::vector<CatalogModel>> done) override {
    ++asked;
    // The list is copied at the time of the call, so a later change to models affects just the
    // requests that follow. The token goes along so that a cancelled request can be recognised.
    finish(std::move(cancel), std::move(done), Result<std::vector<CatalogModel>>(models));
  }
  void transcribers(CancellationToken cancel, Done<std::vector<CatalogModel>> done) override {
    finish(std::move(cancel), std::move(done),
           Result<std::vector<CatalogModel>>(transcriberModels));
  }
  // Does nothing and doesn't call its Done callback: these tests send no chat request, and one
  // waiting on it would not finish.
  void events(RequestBody, Receive, CancellationToken, Done<void>) override {}
};

CatalogModel model(const std::string& id) {
  CatalogModel entry;
  entry.id = id;
  entry.name = id;
  return entry;
}

class CatalogRefreshTest : public ::testing::Test, protected testing::WorkspaceFixture {
 protected:
  void SetUp() override {
    // Points at a member of this fixture, so catalogs is declared before the workspace that uses
    // it.
    service = &catalogs;
    catalogs.models = {model("vendor/new"), model("vendor/other")};
    catalogs.transcriberModels = {model("vendor/ears")};
    workspace = start();
  }
  WorkspaceStore& store() { return workspace->store(); }
  CatalogTransport catalogs{scheduler};
  std::shared_ptr<Workspace> workspace;
};

TEST_F(CatalogRefreshTest, ARefreshMergesOpenRouterModelsBeforeCustomOnes) {
  // One listed model and one custom model: the refresh replaces the first with the service's list,
  // while the second survives and moves to the end.
  store().setCatalog({model("vendor/old"), model(customModel)});
  workspace->catalog().refreshCatalog(false);
  workspace->catalog().refreshCatalog(false); // joins the running one
  scheduler.runUntilIdle();
  EXPECT_EQ(catalogs.asked, 1);
  std::vector<std::string> ids;
  for (const CatalogModel& entry : store().catalog().get()) ids.push_back(entry.id);
  EXPECT_THAT(ids, ::testing::ElementsAre("vendor/new", "vendor/other", customModel));
  EXPECT_TRUE(store().catalogDate().get());
  EXPECT_EQ(store().transcribers().get(), catalogs.transcriberModels);
  EXPECT_TRUE(store().library().settingText("transcribers"));
  // The finished refresh is cleared. Left in place, it would be taken for a running one and later
  // calls would join it.
  EXPECT_EQ(store().catalogRefresh().get(), nullptr);
}

TEST_F(CatalogRefreshTest, ACancelledRefreshStoresNothingAndSaysNothing) {
  // Seeds an error so that the test can see it gone once the refresh has been cancelled.
  store().setEndpointErrors({{"E", "Couldn’t connect"}});
  workspace->catalog().refreshCatalog(false);
  ASSERT_NE(store().catalogRefresh().get(), nullptr);
  ASSERT_EQ(store().discovery().loads().size(), 1u);
  workspace->catalog().cancelCatalogRefresh();
  EXPECT_EQ(store().catalogRefresh().get(), nullptr);
  EXPECT_TRUE(store().discovery().loads().empty());
  EXPECT_TRUE(store().endpointErrors().get().empty());
  // Gives the cancelled request its chance to answer; the checks below show that neither the store
  // nor the library took anything from it.
  scheduler.runUntilIdle();
  EXPECT_TRUE(store().catalog().get().empty());
  EXPECT_FALSE(store().catalogDate().get());
  EXPECT_TRUE(store().transcribers().get().empty());
  EXPECT_FALSE(store().library().settingText("catalog"));
  EXPECT_EQ(workspace->notice().get(), "");

  // Cancelled while the transcription models are on their way: the catalogue stays, they don't.
  workspace->catalog().refreshCatalog(false);
  // Holds on to the refresh, since the store lets go of it on cancelling and its token is still to
  // be checked.
  const auto running = store().catalogRefresh().get();
  // Cancels from the callback of the load itself, the moment between the two steps: the two models
  // are already stored, the transcription models aren't yet.
  store().discovery().loads().begin()->second->whenFinished(
      [&](const Result<void>&) { workspace->catalog().cancelCatalogRefresh(); });
  scheduler.runUntilIdle();
  EXPECT_EQ(store().catalog().get().size(), 2u);
  EXPECT_TRUE(store().transcribers().get().empty());
  EXPECT_EQ(store().catalogRefresh().get(), nullptr);
  ASSERT_TRUE(running);
  EXPECT_TRUE(running->cancel.isCancelled());
}

TEST_F(CatalogRefreshTest, ApplyingALibraryOpeningCancelsTheRefresh) {
  workspace->catalog().refreshCatalog(true);
  const LibraryOpening opening =
      store().library().transaction([&] { return LibraryOpening::read(store().library()); });
  // Applied before the scheduler has run, so the refresh is cancelled while its request is still
  // waiting to go out and the service is asked zero times.
  workspace->opening().apply(opening);
  scheduler.runUntilIdle();
  EXPECT_EQ(catalogs.asked, 0);
  EXPECT_EQ(store().catalogRefresh().get(), nullptr);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
