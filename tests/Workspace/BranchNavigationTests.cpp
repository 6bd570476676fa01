#include "Quorl/Workspace/Workspace.hpp"
#include "QuorlCore/Model/QuotedReplies.hpp"
#include "QuorlCore/Store/ChatStore.hpp"

#include "tests/Workspace/BranchTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using namespace std::chrono_literals;

class BranchNavigationTest : public testing::BranchFixture {
 protected:
  std::string storedCursor() {
    return lib()
        .query("SELECT coalesce(cursor,'') FROM chat WHERE id='T'")
        .at(0)
        .at(0)
        .value_or("");
  }
  TranscriptRequest::Destination destination() {
    return workspace->transcriptRequest().get().destination;
  }
};

TEST_F(BranchNavigationTest, TheReadingPathFollowsRememberedChildrenThatStillHangThere) {
  struct Case {
    const char* remembered; // parent=child pairs, or ""
    const char* path;
  };
  const Case cases[] = {
      {"", "p1 r1a p2 r2"},
      {"p1=r1c", "p1 r1c"},
      {"p1=r1b", "p1 r1b p5"},
      // Gone from the tree, or hanging under another parent: the first child instead.
      {"p1=gone", "p1 r1a p2 r2"},
      {"p1=p2", "p1 r1a p2 r2"},
      {"root=r2", "p1 r1a p2 r2"},
  };
  placeCursor(std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remembered);
    BranchMemory memory;
    if (std::string pair = c.remembered; !pair.empty()) {
      memory.children[pair.substr(0, pair.find('='))] = pair.substr(pair.find('=') + 1);
    }
    workspace->setBranches(memory);
    EXPECT_EQ(path(), c.path);
    // Asked again with nothing changed, the path comes from the cache.
    workspace->navigation().readingNodes();
    EXPECT_FALSE(workspace->navigation().readingPath().walked());
  }
}

TEST_F(BranchNavigationTest, MovingTheCursorRemembersTheBranchAndSavesThePosition) {
  workspace->navigation().moveCursor("r1b", true);
  EXPECT_EQ(cursor(), "r1b");
  EXPECT_EQ(workspace->branches().get().children.at("p1"), "r1b");
  // r1b repeats r1a's run: the run remembers which of the two was shown.
  EXPECT_EQ(workspace->branches().get().runs.at(node("r1b").runSlot()), "r1b");
  EXPECT_EQ(storedCursor(), "r1b");
  EXPECT_EQ(destination(), TranscriptRequest::Destination(TranscriptRequest::Cursor{}));
  EXPECT_EQ(path(), "p1 r1b p5");
  advance(350ms);
  EXPECT_EQ(ChatStore(lib()).storedPlace("T").remembered.at("p1"), "r1b");

  // An id the tree does not hold changes nothing.
  const auto branches = workspace->branches().get();
  const auto request = workspace->transcriptRequest().get().id;
  workspace->navigation().moveCursor("gone", true);
  EXPECT_EQ(cursor(), "r1b");
  EXPECT_EQ(workspace->branches().get(), branches);
  EXPECT_EQ(storedCursor(), "r1b");
  EXPECT_EQ(workspace->transcriptRequest().get().id, request);

  // In the Trash the cursor moves, but nothing is stored.
  moveToTrash("T");
  workspace->navigation().moveCursor("p1", false);
  EXPECT_EQ(cursor(), "p1");
  EXPECT_EQ(storedCursor(), "r1b");
}

TEST_F(BranchNavigationTest, StepsAlongThePathAndAcrossSiblingReplies) {
  struct Case {
    const char* from;
    int delta;
    bool replies;
    const char* cursor;
    const char* picked; // "" for none
    bool scrolledToBottom;
  };
  const Case cases[] = {
      // The last message: the next step scrolls to the bottom and changes nothing else.
      {"r2", +1, false, "r2", "", true},
      {"p2", +1, false, "r2", "", false},
      {"r1a", +1, false, "p2", "p2", false},
      {"p2", -1, false, "r1a", "r1a", false},
      // The first message has nothing before it.
      {"p1", -1, false, "p1", "", false},
      // Sibling replies in the order of their runs: a's run (r1a, r1b), then b's. A reply with
      // more below it becomes the picked turn.
      {"r1a", +1, true, "r1b", "r1b", false},
      {"r1b", +1, true, "r1c", "", false},
      {"r1c", -1, true, "r1b", "r1b", false},
      {"r1c", +1, true, "r1c", "", false},
      {"r1a", -1, true, "r1a", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + (c.replies ? " replies " : " messages ") +
                 std::to_string(c.delta));
    placeCursor(c.from);
    workspace->navigation().dropPickedTurn();
    const auto edges = workspace->navigation().edgeTicket().get();
    workspace->navigation().stepBranch(c.delta, c.replies);
    EXPECT_EQ(cursor(), c.cursor);
    EXPECT_EQ(workspace->navigation().pickedTurn().get().value_or(""), c.picked);
    EXPECT_EQ(workspace->navigation().edgeTicket().get() - edges, c.scrolledToBottom ? 1 : 0);
    EXPECT_TRUE(workspace->navigation().edgeBottom().get());
  }
}

TEST_F(BranchNavigationTest, IsAtLatestTurnOnlyAtTheEndOfThePathWithNothingPicked) {
  placeCursor(std::nullopt);
  EXPECT_TRUE(workspace->navigation().isAtLatestTurn());
  placeCursor("r2");
  EXPECT_TRUE(workspace->navigation().isAtLatestTurn());
  workspace->navigation().setPickedTurn("r2");
  EXPECT_FALSE(workspace->navigation().isAtLatestTurn());
  workspace->navigation().dropPickedTurn();
  placeCursor("p2");
  EXPECT_FALSE(workspace->navigation().isAtLatestTurn());
  workspace->setTree(Tree{});
  EXPECT_FALSE(workspace->navigation().isAtLatestTurn());
}

TEST_F(BranchNavigationTest, AKeyboardSwitchAndBackLandsWhereTheSiblingWasLeft) {
  placeCursor("r1a");
  TranscriptPosition row{.offset = 500, .rowY = 40};
  std::optional<TranscriptBookmark> anchor =
      TranscriptBookmark{.anchor = ReadingAnchor::forMessage("r1a"), .fraction = 0.25};
  testing::install(*workspace, &WindowHooks::positionAtRow,
                   [&](const std::string&) { return std::optional(row); });
  testing::install(*workspace, &WindowHooks::captureBookmark, [&] { return anchor; });

  // First visit to r1c: scroll to the cursor.
  workspace->navigation().selectBranch(node("r1c"), {.select = true});
  EXPECT_EQ(cursor(), "r1c");
  EXPECT_EQ(destination(), TranscriptRequest::Destination(TranscriptRequest::Cursor{}));
  EXPECT_EQ(path(), "p1 r1c");

  // Back to r1a: where it was left, text anchor included.
  row.offset = 900;
  anchor = TranscriptBookmark{.anchor = ReadingAnchor::forMessage("r1c"), .fraction = 0.5};
  workspace->navigation().selectBranch(node("r1a"), {.select = true});
  EXPECT_EQ(cursor(), "r1a");
  TranscriptPosition left{
      .offset = 500,
      .rowY = 40,
      .bookmark = TranscriptBookmark{.anchor = ReadingAnchor::forMessage("r1a"), .fraction = 0.25}};
  EXPECT_EQ(destination(), TranscriptRequest::Destination(left));
  EXPECT_EQ(workspace->navigation().siblingOffsets().at("r1c").bookmark, anchor);
}

TEST_F(BranchNavigationTest, ATabClickKeepsTheClickedRowInPlace) {
  placeCursor("r1a");
  workspace->rememberScroll("T", 320);
  // No transcript measures rows: the last scroll offset stands in.
  workspace->navigation().selectBranch(node("r1c"), {.select = false, .stripY = 120.0});
  TranscriptPosition kept{.offset = 320, .stripY = 120.0, .clickedTab = true};
  EXPECT_EQ(destination(), TranscriptRequest::Destination(kept));
  EXPECT_EQ(workspace->navigation().siblingOffsets().at("r1a"), TranscriptPosition{.offset = 320});

  // A sibling whose level the path does not reach is shown plainly, without a scroll order.
  const auto request = workspace->transcriptRequest().get().id;
  workspace->navigation().selectBranch(node("p5"), {.select = false, .stripY = 80.0});
  EXPECT_EQ(cursor(), "p5");
  EXPECT_EQ(workspace->transcriptRequest().get().id, request);
}

TEST_F(BranchNavigationTest, SwitchingBranchesKeepsAnEditOrAReplyOnTheNewPath) {
  // A reply aimed at p1 stays aimed there: p1 is on every branch.
  placeCursor("r1a");
  workspace->draftTargets().moveDraft(DraftMove::Reply{}, node("p1"), "r1a");
  ASSERT_EQ(target(), DraftTarget::reply("p1"));
  const auto focus = workspace->focusTicket().get();
  workspace->navigation().showBranch(node("r1c"), false);
  EXPECT_EQ(cursor(), "r1c");
  EXPECT_EQ(target(), DraftTarget::reply("p1"));
  EXPECT_EQ(workspace->focusTicket().get(), focus + 1);

  // A reply aimed at a message off the new path follows the branch to its end.
  workspace->draftTargets().moveDraft(DraftMove::Reply{}, node("r2"), "r2");
  workspace->navigation().showBranch(node("r1b"), false);
  EXPECT_EQ(cursor(), "r1b");
  EXPECT_EQ(target(), DraftTarget::reply("p5"));

  // In the Trash only the cursor moves.
  moveToTrash("T");
  workspace->navigation().showBranch(node("r1c"), false);
  EXPECT_EQ(cursor(), "r1c");
  EXPECT_EQ(target(), DraftTarget::reply("p5"));
}

TEST_F(BranchNavigationTest, PickingTurnsByClickAndUndoingADoubleClicksFirstClick) {
  placeCursor("r2");
  workspace->setTranscriptRequest(TranscriptRequest{.id = 99, .matchedText = {"needle"}});

  // The first click of what turns out to be a double click picks p2 and drops the highlights...
  workspace->navigation().pickTurn("p2", {.byClick = true, .firstClick = true});
  EXPECT_EQ(cursor(), "p2");
  EXPECT_EQ(workspace->navigation().pickedTurn().get(), "p2");
  EXPECT_TRUE(workspace->transcriptRequest().get().matchedText.empty());
  // ...and the double click puts everything back.
  workspace->navigation().undoFirstClick("p2");
  EXPECT_EQ(cursor(), "r2");
  EXPECT_EQ(workspace->navigation().pickedTurn().get(), std::nullopt);
  EXPECT_EQ(workspace->transcriptRequest().get().matchedText, std::vector<std::string>{"needle"});
  EXPECT_FALSE(workspace->navigation().firstTextClick());

  // A second click on the picked turn returns to the latest one.
  workspace->navigation().pickTurn("p2", {.byClick = true, .firstClick = false});
  EXPECT_EQ(workspace->navigation().pickedTurn().get(), "p2");
  workspace->navigation().pickTurn("p2", {.byClick = true, .firstClick = false});
  EXPECT_EQ(workspace->navigation().pickedTurn().get(), std::nullopt);
  EXPECT_EQ(cursor(), "r2");

  // A click that only clears a text selection, or lands off the path, does nothing.
  workspace->navigation().setClickClearsText(true);
  workspace->navigation().pickTurn("p1", {.byClick = true, .firstClick = false});
  workspace->navigation().setClickClearsText(false);
  workspace->navigation().pickTurn("r1c", {.byClick = true, .firstClick = false});
  EXPECT_EQ(cursor(), "r2");
  EXPECT_EQ(workspace->navigation().pickedTurn().get(), std::nullopt);
}

TEST_F(BranchNavigationTest, ComparesOnlyTwoDifferentSiblingReplies) {
  using Pair = std::optional<std::pair<std::string, std::string>>;
  struct Case {
    const char* current;
    const char* other;
    Pair expected;
  };
  const Case cases[] = {
      {"r1a", "r1c", Pair{{"r1a", "r1c"}}},
      {"r1a", "r1a", std::nullopt},
      {"p1", "r1a", std::nullopt},
      {"r1a", "r2", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.current) + " " + c.other);
    workspace->setComparison(std::nullopt);
    workspace->navigation().compare(node(c.current), node(c.other));
    EXPECT_EQ(workspace->comparison().get(), c.expected);
  }
  workspace->navigation().focusComposer();
  EXPECT_FALSE(workspace->comparison().get());
}

TEST_F(BranchNavigationTest, TheReplyChecklistStartsWithTheOtherShownReplies) {
  const Message a = node("r1a"), b = node("r1b"), c = node("r1c");
  Message silent = testing::BranchFixture::message("r1d", "p1", Role::assistant, "", a.model);
  // One run: the newest other member with content.
  EXPECT_EQ(workspace->navigation().visibleSiblings(a, {{a, b, silent}}),
            std::set<std::string>{"r1b"});
  EXPECT_EQ(workspace->navigation().visibleSiblings(b, {{a, b}}), std::set<std::string>{"r1a"});
  EXPECT_EQ(workspace->navigation().visibleSiblings(a, {{a}}), std::set<std::string>{});
  // Several runs: the shown member of every other run.
  EXPECT_EQ(workspace->navigation().visibleSiblings(c, {{a, b}, {c}}),
            std::set<std::string>{"r1b"});
  workspace->navigation().moveCursor("r1a", false);
  EXPECT_EQ(workspace->navigation().visibleSiblings(c, {{a, b}, {c}, {}}),
            std::set<std::string>{"r1a"});
  EXPECT_EQ(workspace->navigation().visibleSiblings(a, {{a, b}, {c}}),
            std::set<std::string>{"r1c"});
}

TEST_F(BranchNavigationTest, QuotingRepliesStandsThemInAParagraphAtTheCaret) {
  const std::vector<Message> replies{node("r1a"), node("r1c")};
  const std::string quote = quotedReplies(replies);
  struct Case {
    const char* text;
    std::optional<std::int64_t> caret;
    std::optional<std::int64_t> selection;
    std::string expected;
    // What follows the caret afterwards.
    std::string after = "";
  };
  const Case cases[] = {
      {"", std::nullopt, std::nullopt, quote + "\n\n"},
      {"Compare", std::nullopt, std::nullopt, "Compare\n\n" + quote + "\n\n"},
      {"Compare\n", std::nullopt, std::nullopt, "Compare\n" + quote + "\n\n"},
      // The selection is replaced; a caret beyond the text is taken as its end.
      {"Xold Y", 1, 3, "X\n\n" + quote + "\n\n Y", " Y"},
      {"é", 40, -2, "é\n\n" + quote + "\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Draft start{.text = c.text, .caret = c.caret, .selectionLength = c.selection};
    workspace->setDraft(start);
    workspace->setMode(Mode::normal);
    const auto focus = workspace->focusTicket().get();
    workspace->navigation().quoteReplies(replies);
    const Draft& now = workspace->draft().get();
    EXPECT_EQ(now.text, c.expected);
    EXPECT_EQ(now.caret, static_cast<std::int64_t>(utf16Length(now.text) - utf16Length(c.after)));
    EXPECT_EQ(now.selectionLength, 0);
    EXPECT_EQ(workspace->mode().get(), Mode::insert);
    EXPECT_EQ(workspace->focusTicket().get(), focus + 1);
  }

  // A reply without text, or a chat in the Trash, quotes nothing.
  workspace->setDraft(Draft{});
  Message empty = replies[0];
  empty.text.clear();
  workspace->navigation().quoteReplies({replies[1], empty});
  moveToTrash("T");
  workspace->navigation().quoteReplies(replies);
  EXPECT_EQ(workspace->draft().get().text, "");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
