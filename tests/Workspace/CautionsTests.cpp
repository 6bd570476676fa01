/*
 * Tests what a window warns about before a draft is sent, and how it later finds the cost of a
 * reply that arrived without one. The caution tests put a draft in the window with compose(), read
 * the warnings through texts(), and compare the window's draft with the one saved in the library
 * once a remedy is applied. The charge tests seed a reply that lacks its cost, then let a fake
 * transport answer while the scheduler and advance() move time on. There, the asking passes
 * between windows and the store, depending on which windows show the chat.
 */
#include "Quorl/Shell/ChatWindows.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"

#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using namespace std::chrono_literals;
using testing::messageNamed;

constexpr std::string_view connectionID = "0F8FAD5B-D9CB-469F-A165-70867728950E";
// A custom model's id is "@", the connection's id, a slash and the model's own name. With that
// connection named Box, the cautions call this one "local · Box".
const std::string customModel = "@" + std::string(connectionID) + "/local";

class CautionsTest : public ::testing::Test, public testing::WorkspaceFixture {
 public:
  CautionsTest() { window = startOnOneChat(); }
  // Builds on the current draft, so fields not set here keep their values. Leaving out the options
  // clears the generation settings, which stops a trim set by an earlier step from carrying over
  // into the next draft.
  void compose(std::vector<std::string> models, std::optional<Generation> options = {}) {
    Draft next = window->draft().get();
    next.text = std::string(400, 'x');
    next.recipe.models = std::move(models);
    next.recipe.generation = std::move(options);
    window->setDraft(std::move(next));
  }
  std::vector<std::string> texts() {
    std::vector<std::string> result;
    for (const Caution& caution : window->cautions().sendCautions()) result.push_back(caution.text);
    return result;
  }
  // Reads the draft from the library and not from the window, which tells a saved change from one
  // that only reached the window. A draft must already be stored for chat "A", because the result
  // is dereferenced directly.
  Draft storedDraft() { return *LocalDrafts(window->store().library()).draft("A", "composer"); }

  std::shared_ptr<Workspace> window;
};

TEST_F(CautionsTest, OnlyModelsThatCanBeJudgedGetCautions) {
  const Generation web{.web = true};
  compose({}, web);
  // Web search alone warns of nothing: without a model there is nothing to judge.
  EXPECT_TRUE(texts().empty());
  // Without a catalogue a service model cannot be judged.
  compose({"vendor/a"}, web);
  EXPECT_TRUE(texts().empty());
  // A custom model can, and its label follows the connection as it is now.
  window->store().setConnections({ChatConnection{std::string(connectionID), "Box", "", {}}});
  // One caution for two models: vendor/a still cannot be judged and stays silent beside the custom
  // one.
  compose({"vendor/a", customModel}, web);
  EXPECT_EQ(texts(), std::vector<std::string>{"local · Box will skip web search."});
  // The draft is left alone here. The same connection id under a new name is enough to change the
  // text of the next reading.
  window->store().setConnections({ChatConnection{std::string(connectionID), "Crate", "", {}}});
  EXPECT_EQ(texts(), std::vector<std::string>{"local · Crate will skip web search."});
}

TEST_F(CautionsTest, TheBranchBasisFollowsTheTreeAndTheTarget) {
  ChatEditor aimed = window->editor().get();
  // A reply target branches from the very message it names, so A-r itself is the basis.
  aimed.target = DraftTarget::reply("A-r");
  window->setEditor(aimed);
  const WarningBasis& basis = window->cautions().refreshWarningBasis();
  EXPECT_EQ(basis.parent(), "A-r");
  EXPECT_EQ(basis.revision(), window->tree().get().revision());

  const Message later = messageNamed("A-p2", std::string("A-r"), Role::user);
  ChatStore(window->store().library()).insert(later, "A");
  // The message is already in the library; handing it to the store as well lets the open tree take
  // it up. The refreshed basis must then match the tree's revision as it stands after that.
  window->store().appendMessages({later}, "A");
  EXPECT_EQ(window->cautions().refreshWarningBasis().revision(), window->tree().get().revision());

  aimed.target = DraftTarget::edit("A-p");
  window->setEditor(aimed);
  // For an edit the basis is what stands above the edited message. A-p opens the chat, so there is
  // no parent.
  EXPECT_EQ(window->cautions().refreshWarningBasis().parent(), std::nullopt);
}

TEST_F(CautionsTest, RemediesChangeTheDraftAndCloseTheListWhenNothingIsLeftToShow) {
  // With a catalogue, service models can be judged as well. The 400 characters from compose() are
  // too much for a context length of 10 and fit easily into 1,000,000.
  window->store().setCatalog({CatalogModel{.id = "vendor/small", .context_length = 10},
                              CatalogModel{.id = "vendor/big", .context_length = 1'000'000}});

  // Trimming answers the caution but leaves a note of it: the list stays open.
  compose({"vendor/small"});
  window->cautions().showWarnings(true);
  ASSERT_EQ(window->cautions().sendCautions().size(), 1U);
  window->cautions().applyRemedy(Caution::Remedy::trim(true));
  EXPECT_TRUE(window->cautions().warningsShown().get());
  EXPECT_EQ(window->draft().get().recipe.generation->trim, true);
  EXPECT_EQ(storedDraft().recipe.generation->trim, true);
  EXPECT_EQ(window->cautions().sendCautions().size(), 1U);

  // Leaving out the last model opens the models drawer and closes the list.
  window->cautions().applyRemedy(Caution::Remedy::leaveOut({"vendor/small"}));
  EXPECT_FALSE(window->cautions().warningsShown().get());
  ASSERT_TRUE(window->drawer().get());
  EXPECT_EQ(window->drawer().get()->kind, Drawer::Kind::models);
  EXPECT_TRUE(window->draft().get().recipe.models.empty());
  EXPECT_EQ(storedDraft().recipeSelected, true);

  // A remedy that clears the last caution closes the list, and the rest of the recipe stays.
  window->closeDrawer();
  // This draft starts without the trim, so vendor/small earns its caution again while vendor/big
  // has none. Leaving out the small model therefore clears the list.
  compose({"vendor/small", "vendor/big"});
  window->cautions().showWarnings(true);
  window->cautions().applyRemedy(Caution::Remedy::leaveOut({"vendor/small"}));
  EXPECT_FALSE(window->cautions().warningsShown().get());
  // A model remains this time, so there is no need for the models drawer.
  EXPECT_FALSE(window->drawer().get());
  EXPECT_EQ(window->draft().get().recipe.models, std::vector<std::string>{"vendor/big"});
  EXPECT_EQ(storedDraft().recipe.models, std::vector<std::string>{"vendor/big"});
}

// ---- Late reply costs

class ChargesTest : public ::testing::Test, public testing::WorkspaceFixture {
 public:
  // The reply has a remote id and token usage but no cost, which is the state that makes a window
  // ask. It is inserted before any window starts, and "last" makes start() open on chat "A".
  ChargesTest() {
    addChat(*library, "A", "A");
    Message uncharged = messageNamed("A-u", std::string("A-p"), Role::assistant);
    uncharged.info.remoteID = "gen-1";
    uncharged.info.usage = Usage{.prompt_tokens = 10};
    ChatStore(*library).insert(uncharged, "A");
    library->set("last", std::string("A"));
  }
  // Looks in the window's own tree, so the window must be showing chat "A". Missing usage and
  // missing cost both come back as no value.
  std::optional<double> cost(const Workspace& window) {
    const auto& usage = window.tree().get().find("A-u")->info.usage;
    return usage ? usage->cost : std::nullopt;
  }
};

TEST_F(ChargesTest, AShownChatAsksForItsMissingCostsOnceAndAgainAfterEachWait) {
  auto window = start();
  scheduler.runUntilIdle();
  EXPECT_EQ(transport.asked, std::vector<std::string>{"gen-1"});
  // The first question goes out at once, but the transport has no charge to give yet, so the cost
  // stays open.
  EXPECT_FALSE(cost(*window));

  // A second window on the chat leaves the asking to the first.
  auto other = Workspace::further(*window, "A");
  scheduler.runUntilIdle();
  EXPECT_EQ(transport.asked.size(), 1U);

  transport.charge = Usage{.cost = 0.25};
  const auto revision = window->store().costRevision().get();
  advance(60s);
  EXPECT_EQ(transport.asked.size(), 2U);
  EXPECT_EQ(cost(*window), 0.25);
  // The second window never asked, yet the cost found by the first reaches its tree too.
  EXPECT_EQ(cost(*other), 0.25);
  EXPECT_GT(window->store().costRevision().get(), revision);
  // Nothing is left to ask about.
  advance(900s);
  EXPECT_EQ(transport.asked.size(), 2U);
}

TEST_F(ChargesTest, NoCostIsAskedForWhileTheServiceHasNoKey) {
  transport.isReady = false;
  auto window = start();
  scheduler.runUntilIdle();
  advance(60s);
  // Even the wait after which a retry would come brings no question.
  EXPECT_TRUE(transport.asked.empty());
}

TEST_F(ChargesTest, AClosingWindowHandsItsPendingRecoveryToTheStore) {
  addChat(*library, "B", "B");
  auto window = start();
  scheduler.runUntilIdle();
  // The first question has gone unanswered, so a recovery is pending when the window closes.
  ASSERT_EQ(transport.asked.size(), 1U);
  // A further window on another chat keeps the store alive; none is left on "A".
  auto other = Workspace::further(*window, std::string("B"));
  ChatWindows::detach(*window, false);
  EXPECT_TRUE(window->store().recoversCharges("A"));

  transport.charge = Usage{.cost = 0.25};
  advance(60s);
  EXPECT_EQ(transport.asked.size(), 2U);
  // With no window left on "A", the cost is read from the library, where the store must have saved
  // it.
  const auto stored = ChatStore(other->store().library()).message("A-u");
  EXPECT_EQ(stored->info.usage->cost, 0.25);
  // Finding the cost ends the store's recovery.
  EXPECT_FALSE(other->store().recoversCharges("A"));
}

TEST_F(ChargesTest, AnotherWindowOnTheChatTakesTheRecoveryOverAndAWindowThatLeavesHandsItOn) {
  auto window = start();
  auto other = Workspace::further(*window, std::string("A"));
  scheduler.runUntilIdle();
  ASSERT_EQ(transport.asked.size(), 1U);
  // The store need not step in here, because the other window also shows "A".
  ChatWindows::detach(*window, false);
  scheduler.runUntilIdle();
  // The other window asks at once and goes on with its own waits.
  EXPECT_EQ(transport.asked.size(), 2U);
  EXPECT_FALSE(other->store().recoversCharges("A"));

  // Leaving the chat hands the recovery to the store, which a window opening it again ends.
  testing::openBlank(*other);
  EXPECT_TRUE(other->store().recoversCharges("A"));
  other->opening().showChat(*ChatStore(other->store().library()).chat("A"));
  scheduler.runUntilIdle();
  EXPECT_FALSE(other->store().recoversCharges("A"));
  // The charge is set only now, so the cost can come only from the recovery that the reopened
  // window has taken back.
  transport.charge = Usage{.cost = 0.5};
  advance(60s);
  EXPECT_EQ(cost(*other), 0.5);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
