/*
 * Checks how agent commands are carried out: which tools a query lists, when sends and tool
 * queries are refused, and how tag edits reach the library and the window. The handler tests
 * mostly go through run(), which calls the handler directly and folds a result, a reported error
 * or a thrown exception into one AskResponse. One test uses the real socket instead, while the
 * test thread pumps the scheduler. The last tests cover launch and the spending switch, where the
 * saved setting and the store's grant are checked separately.
 */
#include "Quorl/Workspace/AgentCommands.hpp"

#include "Quorl/Workspace/ConnectionSetup.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Recall/TagEditor.hpp"
#include "tests/Workspace/AgentSocketSupport.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::messageOf;

// ---- The tool listing

TEST(AgentToolListing, KeepsMatchingLinesUpToFiftyAndCountsTheRest) {
  // There are 53 matching tools and one that does not match, so the cap of 50 leaves 53 - 50 = 3
  // for the closing line; the Files entry must not be counted among them.
  std::vector<std::string> many;
  for (int i = 0; i < 53; ++i) many.push_back("Git / log" + std::to_string(i) + " · G/log");
  many.push_back("Files / read · F/read");

  const std::string listed = agentToolListing(many, "GIT / LOG");
  // Fifty tools and the closing line are joined by 50 newlines with none at the end, so the count
  // is 50 + 1 = 51.
  const auto lines = std::count(listed.begin(), listed.end(), '\n') + 1;
  EXPECT_EQ(lines, 51);
  EXPECT_TRUE(listed.starts_with("Git / log0 · G/log\nGit / log1 · G/log\n"));
  EXPECT_TRUE(listed.ends_with("\nGit / log49 · G/log\n3 more. Narrow the query to see them."))
      << listed;

  struct Case {
    const char* query;
    const char* listing;
  };
  // The second entry needs real case folding: "STRASSE" can match "Straße" only if ß is treated as
  // two letters, which lowering one character at a time would miss.
  const std::vector<std::string> few = {"Files / read · F/read", "Straße / mäp · S/map"};
  const Case cases[] = {
      {"", "Files / read · F/read\nStraße / mäp · S/map"},
      {"f/READ", "Files / read · F/read"},
      // The whole query is one piece, not words.
      {"read map", "No matching configured chat tools."},
      {"STRASSE", "Straße / mäp · S/map"},
      {"MÄP", "Straße / mäp · S/map"},
      {"nothing", "No matching configured chat tools."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(agentToolListing(few, c.query), c.listing);
  }
  EXPECT_EQ(agentToolListing({}, ""), "No matching configured chat tools.");
  // Case follows the user's language: a Turkish "I" is the capital of "ı", not of "i".
  EXPECT_TRUE(localizedCaseInsensitiveContains("lınk", "LINK", "tr_TR"));
  EXPECT_FALSE(localizedCaseInsensitiveContains("link", "LINK", "tr_TR"));
  EXPECT_TRUE(localizedCaseInsensitiveContains("link", "LINK", "en_US"));
}

// ---- The handler

// A window on chat "A" with the store's listener started, and a way to run a command through the
// handler as the listener would.
class AgentCommandsTest : public ::testing::Test {
 protected:
  // The run folder lies inside the fixture's folder, so fixture_ has to be declared before
  // runtime_; members are built in declaration order.
  AgentCommandsTest() : runtime_(fixture_.folder / "run") {
    window_ = fixture_.startOnOneChat();
    ConnectionSetup(*window_).startAgentListener();
  }

  WorkspaceStore& store() { return window_->store(); }
  std::string listenerID() { return store().agentListener().get()->id(); }

  AskResponse run(AgentCommand command, std::optional<std::string> listener = std::nullopt,
                  std::weak_ptr<WorkspaceStore> weak = {}) {
    // The window's store is filled in only when the weak pointer is empty or expired and no
    // listener is named. Otherwise the pointer goes to the handler as given, which lets a test
    // pass a store that is already gone.
    if (weak.expired() && !listener) weak = window_->sharedStore();
    // Reading the id goes through window_, so a test that has closed its window must pass the id
    // it saved earlier.
    if (!listener) listener = listenerID();
    std::optional<AskResponse> answer;
    // An exception_ptr cannot be read directly, so it is rethrown to get at its message. Errors
    // handed to the completion and exceptions thrown by the handler both end here.
    const auto fail = [&](const std::exception_ptr& error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        answer = AskResponse{.error = e.what()};
      }
    };
    try {
      // The completion writes to a local by reference, so the handler has to answer before it
      // returns; a completion kept for later would write to a dead variable.
      agentCommandHandler(weak)(std::move(command), *listener, [&](Result<AskResponse> outcome) {
        if (outcome.ok()) {
          answer = outcome.value();
        } else {
          fail(outcome.error());
        }
      });
    } catch (...) {
      fail(std::current_exception());
    }
    EXPECT_TRUE(answer) << "the handler never answered";
    return answer.value_or(AskResponse{});
  }

  static AgentCommand tagEdit(std::string tag, bool present) {
    return AgentCommand{AgentTagEdit{std::move(tag), {"A"}, present}};
  }
  static AgentCommand send() {
    AgentAsk ask;
    ask.prompt = "Hello";
    ask.source = AgentSource{"coder", "/work"};
    return AgentCommand{ask};
  }

  testing::WorkspaceFixture fixture_;
  testing::RuntimeFolder runtime_;
  std::shared_ptr<Workspace> window_;
};

TEST_F(AgentCommandsTest, SwitchedOffToolsAndSendsAreRefusedButTagEditsAreMade) {
  ASSERT_FALSE(store().agentSendGrant().get());
  EXPECT_EQ(run(AgentCommand{AgentToolQuery{""}}).error, AgentAsk::disabled());
  EXPECT_EQ(run(send()).error, AgentAsk::disabled());
  EXPECT_EQ(run(tagEdit("Work", true)).changedChats, 1);
  EXPECT_EQ(store().tagIndex().get().tagsOn("A").size(), 1u);

  // Switched on, the registry's offered tools are listed.
  ConnectionSetup(*window_).setAgentSpending(true);
  EXPECT_EQ(run(AgentCommand{AgentToolQuery{""}}).toolList, "No matching configured chat tools.");
  // The tools are given as find, fetch but listed as fetch, find, so the listing does not follow
  // the configured order. An entry reads server name / tool name · server id/tool name.
  store().mcp().configure(
      MCPServer::make(
          "S", "Search", MCPServer::Kind::stdio, "/bin/false", {}, {}, false,
          {MCPTool{"find", std::nullopt, JSONObject{{"type", "object"}}, std::nullopt},
           MCPTool{"fetch", std::nullopt, JSONObject{{"type", "object"}}, std::nullopt}}),
      {});
  EXPECT_EQ(run(AgentCommand{AgentToolQuery{"FIN"}}).toolList, "Search / find · S/find");
  EXPECT_EQ(run(AgentCommand{AgentToolQuery{""}}).toolList,
            "Search / fetch · S/fetch\nSearch / find · S/find");
}

TEST_F(AgentCommandsTest, TagsAreReloadedOnlyWhenAChatChanged) {
  EXPECT_EQ(run(tagEdit("Work", true)).changedChats, 1);
  // A tag stored behind the windows' back shows only once they reload.
  TagEditor(store().library()).applyTag("Elsewhere", {"A"});
  // Nothing changed, so the index is not reloaded and still holds one tag, although the library
  // now has two on this chat.
  EXPECT_EQ(run(tagEdit("Work", true)).changedChats, 0);
  EXPECT_EQ(store().tagIndex().get().tagsOn("A").size(), 1u);
  // Removing Work does change the chat, and the reload also brings in Elsewhere. The count is one
  // before and after, so the name is what tells the two states apart.
  EXPECT_EQ(run(tagEdit("Work", false)).changedChats, 1);
  ASSERT_EQ(store().tagIndex().get().tagsOn("A").size(), 1u);
  EXPECT_EQ(store().tagIndex().get().tagsOn("A")[0].name, "Elsewhere");

  EXPECT_EQ(run(AgentCommand{AgentTagEdit{"Work", {}, true}}).error, "Choose at least one chat.");
  EXPECT_EQ(run(AgentCommand{AgentTagEdit{"Work", {"missing"}, true}}).error,
            "That chat is no longer in the library");
}

TEST_F(AgentCommandsTest, CommandsWithoutAWindowOrThroughAnotherListenerAskToReopen) {
  // Switched on so that a missing grant is no reason for the send and the tool query below to be
  // refused.
  ConnectionSetup(*window_).setAgentSpending(true);
  const std::string reopen(agentReopen);
  // A listener that is no longer the store's.
  EXPECT_EQ(run(tagEdit("Work", true), "another listener").error, reopen);
  EXPECT_TRUE(store().tagIndex().get().tagsOn("A").empty());

  std::weak_ptr<WorkspaceStore> weak = window_->sharedStore();
  const std::string id = listenerID();
  // Every window closed, the store still alive.
  auto keep = window_->sharedStore();
  window_.reset();
  for (const AgentCommand& command :
       {tagEdit("Work", true), send(), AgentCommand{AgentToolQuery{""}}}) {
    EXPECT_EQ(run(command, id, weak).error, reopen);
  }
  // The store gone.
  keep.reset();
  // Had anything else kept the store alive, the last check would only repeat the case of closed
  // windows.
  ASSERT_TRUE(weak.expired());
  EXPECT_EQ(run(tagEdit("Work", true), id, weak).error, reopen);
}

TEST_F(AgentCommandsTest, TheListenerStartsOnceAndAnswersThroughTheSocket) {
  const auto listener = store().agentListener().get();
  ConnectionSetup(*window_).startAgentListener();
  ConnectionSetup(*window_).setAgentSpending(true);
  EXPECT_EQ(store().agentListener().get(), listener);
  ConnectionSetup(*window_).setAgentSpending(false);
  EXPECT_EQ(store().agentListener().get(), listener);

  // The client blocks until the listener replies, and the reply needs this thread to pump the
  // scheduler, so the exchange runs on a thread of its own. Two commands are sent, but only the
  // first gets an answer line.
  auto answer = std::async(std::launch::async, [path = listener->path()] {
    return testing::exchangeRaw(path, {R"({"tagChats":{"tag":"Work","chats":["A"],"present":true}})"
                                       "\n"
                                       R"({"listTools":""})"
                                       "\n"});
  });
  EXPECT_EQ(testing::pumpUntil(fixture_.scheduler, answer), "{\"changedChats\":1}\n");
  auto refused = std::async(std::launch::async, [path = listener->path()] {
    return testing::exchangeRaw(path, {R"({"listTools":""})"
                                       "\n"});
  });
  EXPECT_EQ(testing::pumpUntil(fixture_.scheduler, refused),
            encodeJSON(AskResponse{.error = AgentAsk::disabled()}) + "\n");
}

TEST(AgentLaunch, TheListenerStartsWhateverTheSwitchAndGrantsOnlyWhenItWasOn) {
  struct Case {
    const char* name;
    std::optional<bool> setting;
    bool occupied;
    bool granted;
    const char* notice;
  };
  const Case cases[] = {
      {"never switched", std::nullopt, false, false, ""},
      {"left on", true, false, true, ""},
      {"left off", false, false, false, ""},
      {"socket path taken", true, true, false, "Another file occupies the Quorl socket path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::WorkspaceFixture fixture;
    testing::RuntimeFolder runtime(fixture.folder / "run");
    const std::filesystem::path library = fixture.folder / "library.sqlite3";
    if (c.setting) fixture.library->set("agentSpending", *c.setting);
    if (c.occupied) {
      // An output stream creates a file but no folders, so the socket's folder has to exist first.
      AskSocket::prepareFolder(library);
      std::ofstream(AskSocket::path(library)) << "not a socket";
    }
    auto window = fixture.startOnOneChat();
    ConnectionSetup(*window).startAgentsAtLaunch();
    EXPECT_EQ(window->store().agentListener().get() != nullptr, !c.occupied);
    EXPECT_EQ(window->store().agentSendGrant().get().has_value(), c.granted);
    EXPECT_EQ(window->notice().get(), c.notice);
    // Termination withdraws the grant; the listener stays until the store goes.
    window->prepareForTermination();
    EXPECT_FALSE(window->store().agentSendGrant().get());
  }
  // A library without a file starts nothing and says nothing.
  testing::WorkspaceFixture fixture;
  fixture.library = Library::open(std::nullopt);
  auto window = fixture.start();
  ConnectionSetup(*window).startAgentsAtLaunch();
  EXPECT_FALSE(window->store().agentListener().get());
  EXPECT_EQ(window->notice().get(), "");
  EXPECT_EQ(messageOf([&] { ConnectionSetup(*window).startAgentListener(); }),
            "Agent tools need a library on disk");
}

TEST(AgentSpendingSwitch, TurningOffWithdrawsTheGrantEvenWhenSavingFails) {
  testing::WorkspaceFixture fixture;
  testing::RuntimeFolder runtime(fixture.folder / "run");
  auto window = fixture.startOnOneChat();
  ConnectionSetup(*window).setAgentSpending(true);
  ASSERT_TRUE(window->store().agentSendGrant().get());
  // The trigger stops updates, not inserts, so it relies on the row that switching on has just
  // stored. Being temporary, it lives only as long as this database connection.
  window->store().library().query(
      "CREATE TEMP TRIGGER refuse BEFORE UPDATE ON setting BEGIN SELECT RAISE(ABORT, 'The "
      "library is read-only.'); END",
      {});
  EXPECT_NE(messageOf([&] { ConnectionSetup(*window).setAgentSpending(false); }), "");
  EXPECT_FALSE(window->store().agentSendGrant().get());
  // The stored switch still reads on; only the grant is gone.
  EXPECT_TRUE(window->store().library().setting("agentSpending", false));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
