/*
 * Checks how the transcript's scroll position travels between a window's workspace and the scenes
 * built from it. The first two tests attach a TranscriptScrolling to the workspace, make it
 * appear, feed it hand-written geometry and row frames, and then read back what the workspace
 * remembers or what its hooks answer. The remaining tests need no scroller: they build a
 * ChatPreview, turn it into a scene, and look at which path, selection and destination come out.
 * Remembered branches and offsets live in the workspace, so they have to be set before the scene
 * is built.
 */
#include "Quorl/Transcript/TranscriptScrolling.hpp"

#include "Quorl/Look/Look.hpp"
#include "Quorl/Workspace/ChatOpener.hpp"
#include "Quorl/Workspace/PickerState.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "tests/Transcript/TranscriptScrollerDouble.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using A = ReadingAnchor;

// Frames are measured from the top of the viewport, so a negative y means the row starts above the
// visible area.
ReadingRect rect(double y, double height, double width = 600) {
  return {0, y, width, height};
}

class TranscriptScrollingWorkspaceTest : public ::testing::Test {
 protected:
  // The chat is looked up in the library and dereferenced at once, so the name must be one the
  // library holds.
  void open(const std::string& chat) {
    workspace->opening().openChat(workspace->opening().resolve(ChatDestination{
        ChatDestination::Stored{*ChatStore(workspace->store().library()).chat(chat)}}));
  }
  TranscriptScene scene() { return TranscriptScene::live(*workspace, false, false); }

  testing::WorkspaceFixture fixture;
  std::shared_ptr<Workspace> workspace = fixture.startOnTwoChats();
  testing::RecordingScroller scroller;
  testing::FakeProbe probe;
  TitlebarCover cover;
  // Declared last because its initializer uses the fixture, scroller, probe and cover, and members
  // are initialized in declaration order.
  TranscriptScrolling scrolling{fixture.scheduler, scroller, probe, cover};
};

TEST_F(TranscriptScrollingWorkspaceTest, TheLiveTranscriptKeepsTheWindowsScrollMemory) {
  scrolling.attach(workspace);
  scrolling.appear(scene());
  EXPECT_EQ(scrolling.scene().last->id, "A-r");
  EXPECT_EQ(scrolling.scene().eagerTail, 2u);

  // Scrolled 300 pt: A-r's row crosses the top of the viewport.
  scrolling.geometryChanged({.offset = 300, .width = 600, .height = 500, .contentHeight = 1000});
  // A-p covers -292 to -92 and A-r covers -92 to 708, so A-r is the row lying across y = 0. The
  // column is given 640 while the rows keep 600, which lets the bookmark check below tell whose
  // width was stored.
  scrolling.layoutMeasured({{A::content(), rect(-292, 1000)},
                            {A::column(), rect(-292, 1000, 640)},
                            {A::forMessage("A-p"), rect(-292, 200)},
                            {A::forMessage("A-r"), rect(-92, 800)}},
                           500);
  EXPECT_EQ(workspace->scrolls().at("A"), 300);
  // The strip's place comes from the probe and the row's from the measured layout; different
  // numbers, -80 and -92, show that the hook keeps them apart.
  probe.strips["A-r"] = -80;
  ASSERT_TRUE(workspace->hooks().positionAtRow);
  EXPECT_EQ(workspace->hooks().positionAtRow("A-r"),
            (TranscriptPosition{.offset = 300, .rowY = -92, .stripY = -80}));

  // Leaving the chat keeps its bookmark; coming back asks for that place.
  open("B");
  open("A");
  const auto* back =
      std::get_if<TranscriptPosition>(&workspace->transcriptRequest().get().destination);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->offset, 300);
  ASSERT_TRUE(back->bookmark);
  EXPECT_EQ(back->bookmark->anchor, A::forMessage("A-r"));
  // 92 of A-r's 800 points lie above the viewport's top, a fraction of 0.115. Storing a share of
  // the row along with the column width describes the place independently of the row's height in
  // points.
  EXPECT_DOUBLE_EQ(back->bookmark->fraction, 92.0 / 800);
  EXPECT_EQ(back->bookmark->width, 640);
}

TEST_F(TranscriptScrollingWorkspaceTest, HooksOfAGoneTranscriptAnswerNothing) {
  {
    // Declared before the scrolling object that uses it, so it is destroyed after it. Both end
    // with this block while the workspace and its hooks live on.
    testing::RecordingScroller gone;
    TranscriptScrolling shortLived{fixture.scheduler, gone, probe, cover};
    shortLived.attach(workspace);
    shortLived.appear(scene());
  }
  // The hook is still installed although its transcript is gone; it has to answer with nothing and
  // not reach into the destroyed object.
  ASSERT_TRUE(workspace->hooks().captureBookmark);
  EXPECT_EQ(workspace->hooks().captureBookmark(), std::nullopt);
  EXPECT_EQ(workspace->hooks().positionAtRow("A-r"), std::nullopt);
}

// A prompt with two replies, each followed up: the path forks under the prompt.
std::shared_ptr<const Tree> forkedTree() {
  using testing::messageNamed;
  // r1 is listed before r2, which makes it the prompt's first child and the fallback when nothing
  // else decides.
  return std::make_shared<const Tree>(std::vector<Message>{
      messageNamed("p", std::nullopt, Role::user), messageNamed("r1", "p", Role::assistant),
      messageNamed("r2", "p", Role::assistant), messageNamed("f1", "r1", Role::user),
      messageNamed("f2", "r2", Role::user)});
}

std::vector<std::string> ids(const Tree::Path& nodes) {
  std::vector<std::string> out;
  for (const Message* m : nodes) out.push_back(m->id);
  return out;
}

TEST_F(TranscriptScrollingWorkspaceTest, APreviewWalksItsTreeThroughTheCursorByTheChatsChoices) {
  // B's stored place remembers the second reply; the open chat A's choices are the window's.
  auto places = workspace->store().places().get();
  // This edits a copy; the store sees the change only through setPlaces.
  places["B"].remembered = {{"p", "r2"}};
  workspace->store().setPlaces(places);
  BranchMemory window = workspace->branches().get();
  window.children = {{"p", "r2"}};
  workspace->setBranches(window);
  struct Case {
    std::string chat;
    std::optional<std::string> cursor;
    std::vector<std::string> path;
  };
  // A cursor outranks the remembered choice: B remembers r2, yet a cursor on r1 gives p, r1, f1.
  // The walk goes on below the cursor to the leaf, and a cursor on f1 brings in its parent r1.
  const std::vector<Case> cases = {
      {"B", std::nullopt, {"p", "r2", "f2"}},
      {"B", "r1", {"p", "r1", "f1"}},
      {"B", "f1", {"p", "r1", "f1"}},
      {"A", std::nullopt, {"p", "r2", "f2"}},
      // A chat with no place takes the first child.
      {"C", std::nullopt, {"p", "r1", "f1"}},
  };
  for (const Case& c : cases) {
    const ChatPreview shown{
        .id = "x", .hit = SearchHit{.chat = c.chat}, .tree = forkedTree(), .cursor = c.cursor};
    EXPECT_EQ(ids(TranscriptScene::previewOf(*workspace, shown).nodes), c.path)
        << c.chat << " through " << c.cursor.value_or("nothing");
  }
}

TEST_F(TranscriptScrollingWorkspaceTest, APreviewOpensAtItsHitElseWhereTheWindowLeftTheChat) {
  workspace->rememberScroll("B", 420);
  ChatPreview shown{.id = "v1",
                    .hit = SearchHit{.chat = "B", .message = "r2", .matchedText = {"pear"}},
                    .tree = forkedTree(),
                    .cursor = "r2"};
  workspace->picker().setQuery("pear");
  TranscriptScene scene =
      TranscriptScene::previewing(TranscriptScene::previewOf(*workspace, shown), false);
  EXPECT_TRUE(scene.preview);
  EXPECT_EQ(scene.identity, "v1");
  EXPECT_TRUE(std::holds_alternative<TranscriptRequest::Cursor>(scene.destination));
  EXPECT_EQ(scene.selectedMessage, "r2");
  EXPECT_EQ(scene.matchedText, std::vector<std::string>{"pear"});
  // The path p, r2, f2 has three messages; the expected five equals the size of the whole forked
  // tree.
  EXPECT_EQ(scene.rows, 5);
  EXPECT_EQ(scene.last->id, "f2");

  // A hit on the chat itself: the offset the window remembers, else the end.
  shown.hit = SearchHit{.chat = "B"};
  workspace->picker().setQuery("");
  scene = TranscriptScene::previewing(TranscriptScene::previewOf(*workspace, shown), false);
  // This points into the scene, so it must not be read after the scene is assigned again below.
  const auto* position = std::get_if<TranscriptPosition>(&scene.destination);
  ASSERT_TRUE(position);
  EXPECT_EQ(position->offset, 420);
  EXPECT_EQ(scene.selectedMessage, std::nullopt);
  // No offset was remembered for C, unlike the 420 stored for B, so the end is the fallback.
  shown.hit = SearchHit{.chat = "C"};
  scene = TranscriptScene::previewing(TranscriptScene::previewOf(*workspace, shown), false);
  EXPECT_TRUE(std::holds_alternative<TranscriptRequest::End>(scene.destination));

  // A preview whose tree did not come shows nothing.
  shown.tree.reset();
  EXPECT_TRUE(TranscriptScene::previewOf(*workspace, shown).nodes.empty());
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
