#include "Quorl/Workspace/Workspace.hpp"
#include "QuorlCore/Fields/SharedSettings.hpp"

#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using namespace std::chrono_literals;
using testing::type;

class FurtherWindowsTest : public ::testing::Test, protected testing::WorkspaceFixture {
 protected:
  void SetUp() override { first = startOnThreeChats(); }
  Library& lib() { return first->store().library(); }
  // Moves the first window's cursor without touching its draft.
  void standAt(Workspace& window, const std::string& message) {
    ChatEditor next = window.editor().get();
    next.cursor = message;
    window.setEditor(next);
  }
  static Recipe withModel(const std::string& model) {
    Recipe recipe;
    recipe.models = {model};
    return recipe;
  }

  std::shared_ptr<Workspace> first;
};

TEST_F(FurtherWindowsTest, ANewWindowWithoutAChatCreatesAndShowsANewChat) {
  first->setInspector(false);
  auto window = Workspace::further(*first, std::nullopt);
  const ChatEditor& shown = window->editor().get();
  EXPECT_EQ(shown.chat.title, Chat::untitled);
  EXPECT_FALSE(shown.draftScope);
  EXPECT_TRUE(window->tree().get().empty());
  EXPECT_TRUE(ChatStore(lib()).chat(shown.chat.id));
  EXPECT_FALSE(window->inspector().get());
  EXPECT_EQ(&window->store(), &first->store());
  EXPECT_EQ(first->store().liveSessions().size(), 2u);
}

// Which cursor a second window on a shown chat takes its draft scope from.
TEST_F(FurtherWindowsTest, ASecondWindowOnAShownChatTakesAScopeOfItsOwn) {
  struct Case {
    const char* name;
    bool sourceOnOtherChat;
    std::optional<std::string> message;
    std::string scope;
  };
  for (const Case& c : {
           Case{"the given message", false, "A-p", "A-p/1"},
           Case{"the source's cursor", false, std::nullopt, "A-r/1"},
           Case{"a message the chat lacks falls back", false, "B-p", "A-r/1"},
           Case{"the other window's cursor", true, std::nullopt, "A-r/1"},
       }) {
    SCOPED_TRACE(c.name);
    standAt(*first, "A-r");
    std::shared_ptr<Workspace> source = first;
    if (c.sourceOnOtherChat) source = Workspace::further(*first, "B");
    auto window = Workspace::further(*source, "A", {.message = c.message});
    EXPECT_EQ(window->editor().get().draftScope, c.scope);
    EXPECT_NE(window->editor().get().draftKey(), first->editor().get().draftKey());
  }
}

TEST_F(FurtherWindowsTest, ASecondWindowBorrowsTheShowingWindowsRecipe) {
  // Without a cursor the second window aims at no message: it takes the first window's recipe.
  ChatEditor rooted = first->editor().get();
  rooted.cursor.reset();
  first->setEditor(rooted);
  Draft draft = first->draft().get();
  draft.recipe = withModel("vendor/drafting");
  first->setDraft(draft);
  auto plain = Workspace::further(*first, "A");
  EXPECT_EQ(plain->draft().get().recipe, withModel("vendor/drafting"));

  // A window aimed at a reply takes the recipe that reply ran with.
  Message reply = *first->tree().get().find("A-r");
  reply.model = "vendor/answered";
  first->store().updateMessage(reply, "A");
  auto aimed = Workspace::further(*first, "A", {.message = "A-r"});
  EXPECT_EQ(aimed->editor().get().target, DraftTarget::reply("A-r"));
  EXPECT_EQ(aimed->draft().get().recipe.models, std::vector<std::string>{"vendor/answered"});

  // No other window on the chat: the library's default.
  auto fresh = Workspace::further(*first, "C");
  EXPECT_FALSE(fresh->editor().get().draftScope);
  EXPECT_EQ(fresh->draft().get().recipe, SharedSettings(lib()).defaultRecipe({}));
}

TEST_F(FurtherWindowsTest, ASearchHitOpenedInAWindowUnfoldsThePromptAndHighlightsTerms) {
  // The chat another window shows: the scoped editor already stands at the hit.
  auto scoped = Workspace::further(*first, "A", {.message = "A-p", .matches = {"needle"}});
  EXPECT_EQ(scoped->navigation().pickedTurn().get(), "A-p");
  EXPECT_TRUE(scoped->expandedPrompts().get().contains("A-p"));
  EXPECT_EQ(scoped->transcriptRequest().get().matchedText, std::vector<std::string>{"needle"});
  EXPECT_TRUE(std::holds_alternative<TranscriptRequest::Cursor>(
      scoped->transcriptRequest().get().destination));

  // A chat no window shows: the message's branch is shown and the empty draft follows it.
  auto tab = Workspace::further(*first, "B", {.message = "B-p", .matches = {"needle"}});
  EXPECT_FALSE(tab->editor().get().draftScope);
  EXPECT_EQ(tab->editor().get().cursor, "B-p");
  EXPECT_EQ(tab->editor().get().target, DraftTarget::reply("B-r"));
  EXPECT_EQ(tab->navigation().pickedTurn().get(), "B-p");
  EXPECT_TRUE(tab->expandedPrompts().get().contains("B-p"));
  EXPECT_EQ(tab->transcriptRequest().get().matchedText, std::vector<std::string>{"needle"});

  // A reply with terms is picked but nothing unfolds; a message the chat lacks reveals nothing.
  auto reply = Workspace::further(*first, "C", {.message = "C-r", .matches = {"needle"}});
  EXPECT_EQ(reply->navigation().pickedTurn().get(), "C-r");
  EXPECT_TRUE(reply->expandedPrompts().get().empty());
  tab.reset();
  auto missing = Workspace::further(*first, "B", {.message = "nowhere", .matches = {"needle"}});
  EXPECT_FALSE(missing->navigation().pickedTurn().get());
  EXPECT_TRUE(missing->transcriptRequest().get().matchedText.empty());
}

TEST_F(FurtherWindowsTest, RevealingWithDraftWorkMovesOnlyTheCursor) {
  auto tab = Workspace::further(*first, "B");
  const DraftTarget aim = tab->editor().get().target;
  type(*tab, "half a thought");
  tab->navigation().reveal(*tab->tree().get().find("B-p"), {}, std::nullopt);
  EXPECT_EQ(tab->editor().get().cursor, "B-p");
  EXPECT_EQ(tab->editor().get().target, aim);
  EXPECT_EQ(tab->draft().get().text, "half a thought");
  // The cursor is stored with the chat at once.
  EXPECT_EQ(LocalDrafts(lib()).savedEditor("B").cursor, "B-p");
}

TEST_F(FurtherWindowsTest, AChatGoneFromTheLibraryOpensNoWindow) {
  lib().transaction([&] { ChatStore(lib()).removeConversation("B", false); });
  try {
    Workspace::further(*first, "B");
    ADD_FAILURE() << "opened a deleted chat";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "That chat is no longer in the library");
  }
  EXPECT_EQ(first->store().liveSessions().size(), 1u);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
