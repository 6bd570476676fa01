#include "Quorl/App/Quitting.hpp"

#include "Quorl/Workspace/ExternalDrafts.hpp"

#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using namespace std::chrono_literals;

// The chat "A" in the first window, with an outside editor.
class QuittingTest : public ::testing::Test, public testing::WorkspaceFixture {
 public:
  QuittingTest() {
    externalDrafts = testing::privateExternalDrafts(scheduler, folder.path());
    workspace = startOnOneChat();
  }
  Library& lib() { return workspace->store().library(); }
  RunQueue& runs() { return workspace->store().runQueue(); }
  // Sends a prompt and leaves its reply streaming "Half".
  std::string streamHalfAReply() {
    Draft next = workspace->draft().get();
    next.text = "Tell me";
    next.recipe.models = {"vendor/a"};
    workspace->setDraft(std::move(next));
    workspace->sending().send();
    scheduler.runUntilIdle();
    EXPECT_EQ(transport.streams.size(), 1u);
    transport.send(*transport.streams.at(0), testing::FakeTransport::text("Half"));
    scheduler.runUntilIdle();
    EXPECT_EQ(runs().running(), 1u);
    for (const auto& message : ChatStore(lib()).messages("A")) {
      if (message.state == RunState::streaming) return message.id;
    }
    ADD_FAILURE() << "no streaming reply";
    return "";
  }
  // Every write of a message fails until healed, as a full disk would.
  void failWrites() {
    lib().script("CREATE TEMP TRIGGER IF NOT EXISTS failing_write BEFORE UPDATE ON main.message "
                 "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END;");
  }
  void healWrites() { lib().script("DROP TRIGGER IF EXISTS temp.failing_write;"); }
  Message stored(const std::string& id) {
    for (const auto& message : ChatStore(lib()).messages("A")) {
      if (message.id == id) return message;
    }
    ADD_FAILURE() << "no message " << id;
    return {};
  }

  // The composer's draft opened in an outside editor, whose file then holds `text`.
  void editOutside(const std::string& text) {
    testing::writeFile(workspace->store().externalDrafts().draft(*workspace)->file(), text);
  }

  std::shared_ptr<Workspace> workspace;
};

TEST_F(QuittingTest, AReplyWhoseInterruptCannotBeWrittenStopsTheQuitAndStaysHeld) {
  const std::string reply = streamHalfAReply();
  ASSERT_EQ(stored(reply).state, RunState::streaming);
  failWrites();

  // The failure reaches the question at quit: nothing was written, so the reply must stay.
  EXPECT_EQ(testing::messageOf([&] { saveBeforeQuit(workspace->store()); }), "disk I/O error");
  ASSERT_EQ(runs().held().count(reply), 1u);
  EXPECT_EQ(runs().held().at(reply).state, RunState::interrupted);
  EXPECT_EQ(runs().held().at(reply).text, "Half");

  // "Keep Open": once the disk takes writes again, the held reply reaches the library.
  healWrites();
  advance(2500ms);
  EXPECT_TRUE(runs().held().empty());
  EXPECT_EQ(stored(reply).state, RunState::interrupted);
  EXPECT_EQ(stored(reply).text, "Half");
  EXPECT_NO_THROW(saveBeforeQuit(workspace->store()));
}

TEST_F(QuittingTest, ReadsTheOutsideEditorsTextIntoTheWindowsDraft) {
  testing::type(*workspace, "typed here");
  editOutside("edited outside");
  saveBeforeQuit(workspace->store());
  EXPECT_EQ(workspace->draft().get().text, "edited outside");
  EXPECT_EQ(testing::storedText(lib(), "A"), "edited outside");
  EXPECT_FALSE(workspace->draftSaving().draftSavePending());
}

TEST_F(QuittingTest, AnOutsideDraftThatCannotBeReadStopsTheQuit) {
  editOutside("\xff\xfe");
  EXPECT_EQ(testing::messageOf([&] { saveBeforeQuit(workspace->store()); }),
            "Couldn’t read the external draft: it isn’t UTF-8 text.");
}

TEST_F(QuittingTest, TheLastWindowQuitsUnlessTheMenuBarItemKeepsTheApplication) {
  EXPECT_TRUE(quitsAfterLastWindowClosed(nullptr));
  Preferences prefs = workspace->store().prefs().get();
  prefs.menuBar = false;
  workspace->store().setPrefs(prefs);
  EXPECT_TRUE(quitsAfterLastWindowClosed(workspace.get()));
  prefs.menuBar = true;
  workspace->store().setPrefs(prefs);
  EXPECT_FALSE(quitsAfterLastWindowClosed(workspace.get()));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
