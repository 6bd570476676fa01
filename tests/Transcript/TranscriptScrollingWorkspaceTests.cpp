#include "Quorl/Transcript/TranscriptScrolling.hpp"

#include "Quorl/Look/Look.hpp"
#include "Quorl/Workspace/ChatOpener.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "tests/Transcript/TranscriptScrollerDouble.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using A = ReadingAnchor;

ReadingRect rect(double y, double height, double width = 600) {
  return {0, y, width, height};
}

class TranscriptScrollingWorkspaceTest : public ::testing::Test {
 protected:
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
  TranscriptScrolling scrolling{fixture.scheduler, scroller, probe, cover};
};

TEST_F(TranscriptScrollingWorkspaceTest, TheLiveTranscriptKeepsTheWindowsScrollMemory) {
  scrolling.attach(workspace);
  scrolling.appear(scene());
  EXPECT_EQ(scrolling.scene().last->id, "A-r");
  EXPECT_EQ(scrolling.scene().eagerTail, 2u);

  // Scrolled 300 pt: A-r's row crosses the top of the viewport.
  scrolling.geometryChanged({.offset = 300, .width = 600, .height = 500, .contentHeight = 1000});
  scrolling.layoutMeasured({{A::content(), rect(-292, 1000)},
                            {A::column(), rect(-292, 1000, 640)},
                            {A::forMessage("A-p"), rect(-292, 200)},
                            {A::forMessage("A-r"), rect(-92, 800)}},
                           500);
  EXPECT_EQ(workspace->scrolls().at("A"), 300);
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
  EXPECT_DOUBLE_EQ(back->bookmark->fraction, 92.0 / 800);
  EXPECT_EQ(back->bookmark->width, 640);
}

TEST_F(TranscriptScrollingWorkspaceTest, HooksOfAGoneTranscriptAnswerNothing) {
  {
    testing::RecordingScroller gone;
    TranscriptScrolling shortLived{fixture.scheduler, gone, probe, cover};
    shortLived.attach(workspace);
    shortLived.appear(scene());
  }
  ASSERT_TRUE(workspace->hooks().captureBookmark);
  EXPECT_EQ(workspace->hooks().captureBookmark(), std::nullopt);
  EXPECT_EQ(workspace->hooks().positionAtRow("A-r"), std::nullopt);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
