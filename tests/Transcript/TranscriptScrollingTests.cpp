/*
 * Tests how the transcript scrolls: following a running reply, placing a sent prompt, holding the
 * reading place over a width change and carrying out requests to go somewhere. The tests feed in
 * scenes, scroll geometry and row rectangles as a view would, then compare the calls noted by a
 * recording scroller. Steps that wait for layout sit in a manual scheduler until a test runs it,
 * so what happens before and after can be told apart. Rectangles are in viewport coordinates, with
 * the content's top at 8 - offset.
 */
#include "Quorl/Transcript/TranscriptScrolling.hpp"

#include "Quorl/Look/Look.hpp"
#include "QuorlCore/Model/Message.hpp"
#include "tests/Store/LibraryTestSupport.hpp"
#include "tests/Transcript/TranscriptScrollerDouble.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::FakeProbe;
using testing::RecordingScroller;
using Calls = std::vector<std::string>;
using A = ReadingAnchor;

ReadingRect rect(double y, double height, double width = 600) {
  return {0, y, width, height};
}

Message plain(std::string id, Role role, std::size_t bytes = 40) {
  return Message{.id = std::move(id), .role = role, .text = std::string(bytes, 'x')};
}

// The path points into the given vector, which must outlive it and not be resized meanwhile.
Tree::Path pathOf(const std::vector<Message>& messages) {
  Tree::Path path;
  for (const Message& m : messages) path.push_back(&m);
  return path;
}

TEST(TranscriptScrollingRulesTest, AnimationsGrowWithTheDistanceUpToACap) {
  // Up to one viewport of distance takes 0.28 s. Three viewports, 1500 / 500, take 0.36 s, and
  // from ten on the cap of 0.46 s holds. The last flag turns animation off, which is no value
  // rather than zero.
  EXPECT_EQ(TranscriptScrolling::animation(500, 500, false), 0.28);
  EXPECT_EQ(TranscriptScrolling::animation(-100, 500, false), 0.28);
  EXPECT_DOUBLE_EQ(*TranscriptScrolling::animation(1500, 500, false), 0.36);
  EXPECT_DOUBLE_EQ(*TranscriptScrolling::animation(5000, 500, false), 0.46);
  EXPECT_DOUBLE_EQ(*TranscriptScrolling::animation(50000, 500, false), 0.46);
  EXPECT_EQ(TranscriptScrolling::animation(1500, 500, true), std::nullopt);
}

TEST(TranscriptScrollingRulesTest, TheEagerTailHoldsTheLastShortPlainMessages) {
  std::vector<Message> twenty;
  for (int i = 0; i < 20; ++i) {
    twenty.push_back(plain("M" + std::to_string(i), i % 2 ? Role::assistant : Role::user));
  }
  std::vector<Message> pictured = twenty;
  pictured[17].info.images = std::vector<std::string>{"pic"};
  std::vector<Message> longOne = twenty;
  longOne[15].text = std::string(256, 'y');
  std::vector<Message> three(twenty.begin(), twenty.begin() + 3);
  std::vector<Message> heavy = twenty;
  for (Message& m : heavy) m.text = std::string(200, 'z');
  const TranscriptRequest::Destination end = TranscriptRequest::End{};
  const TranscriptRequest::Destination strip = TranscriptPosition{.stripY = 40.0};
  struct Case {
    const char* name;
    const std::vector<Message>& messages;
    TranscriptRequest::Destination destination;
    std::optional<std::string> cursor;
    std::size_t tail;
  };
  // Indexes run from 0 to 19. The picture at 17 leaves 18 and 19, hence 2, and the long text at 15
  // leaves 16 to 19, hence 4. Eight heavy messages hold 8 * 200 = 1600 bytes and a ninth is left
  // out. The strip at M15 needs the five messages from there on and takes M14 too, hence 6.
  const Case cases[] = {
      {"twenty short plain messages", twenty, end, std::nullopt, 14},
      {"a picture in the third-last message", pictured, end, std::nullopt, 2},
      {"a long message stops the walk in a long chat", longOne, end, std::nullopt, 4},
      {"the byte budget of a long chat", heavy, end, std::nullopt, 8},
      {"three messages", three, end, std::nullopt, 3},
      {"a strip position at a reply with four after it", twenty, strip, "M15", 6},
      {"a strip position far up falls back to the walk", twenty, strip, "M3", 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TranscriptScrolling::eagerTail(pathOf(c.messages), c.destination, c.cursor), c.tail);
  }
}

class TranscriptScrollingTest : public ::testing::Test {
 protected:
  TranscriptScrollingTest() {
    messages = {plain("P1", Role::user), plain("R1", Role::assistant), plain("P2", Role::user),
                plain("R2", Role::assistant)};
    // Makes R2 the reply to P2, the pair that the sent-prompt tests place.
    messages[3].parent = "P2";
  }

  // A live scene of the four messages with the given request.
  TranscriptScene scene(TranscriptRequest::Destination destination, std::string request = "1") {
    TranscriptScene s;
    s.identity = std::move(request);
    s.chat = "C";
    s.destination = std::move(destination);
    s.cursor = "R2";
    // Copies what it needs from the last message now, so a test that wants a running reply sets
    // messages[3].state before it builds the scene.
    s.last = LastMessage::of(messages.back());
    s.nodeCount = messages.size();
    s.eagerTail = 4;
    s.cursorInTail = true;
    s.treeEmpty = false;
    return s;
  }
  // Runs the opening request's deferred steps and throws away their notes, so a test sees only the
  // calls it causes itself.
  void start(TranscriptRequest::Destination destination = TranscriptRequest::End{}) {
    scrolling.appear(scene(std::move(destination)));
    scheduler.runUntilIdle();
    scroller.take();
  }
  void geometry(double offset, double height = 500, double contentHeight = 3000) {
    scrolling.geometryChanged(
        {.offset = offset, .width = 600, .height = height, .contentHeight = contentHeight});
  }
  // Rows 300 pt high from the content's top, which lies at 8 - offset.
  ReadingFrames rows(double offset, double width = 600) {
    // At offset 0 the rows start at 8, 308, 608 and 908; a larger offset moves them all up by as
    // much.
    const double top = 8 - offset;
    ReadingFrames frames{{A::content(), rect(top, 1200, width)},
                         {A::column(), rect(top, 1200, width)}};
    for (std::size_t i = 0; i < messages.size(); ++i) {
      frames[A::forMessage(messages[i].id)] = rect(top + 300.0 * i, 300, width);
    }
    return frames;
  }

  ManualScheduler scheduler;
  RecordingScroller scroller;
  FakeProbe probe;
  TitlebarCover cover;
  // Takes the four members above by reference, so it has to be declared after them.
  TranscriptScrolling scrolling{scheduler, scroller, probe, cover};
  std::vector<Message> messages;
};

TEST_F(TranscriptScrollingTest, PagesMoveNineTenthsOfTheViewport) {
  start();
  geometry(0);
  // A page is 0.9 * 500 = 450. Going back from 300 would reach -150, and the noted call is already
  // 0: the limit is applied before the scroller is asked.
  scrolling.page(+1);
  geometry(300);
  scrolling.page(-1);
  EXPECT_EQ(scroller.take(), (Calls{"offset 450", "offset 0"}));
}

TEST_F(TranscriptScrollingTest, FollowingAStreamingReplyStopsOnlyWhenTheReaderScrollsUp) {
  messages[3].state = RunState::streaming;
  start();
  scrolling.setScene(scene(TranscriptRequest::End{}));
  geometry(2500);
  scrolling.edge(true);
  EXPECT_EQ(scrolling.metrics().following, "R2");
  scroller.take();

  // The content grows by 100 while the offset stays, which is what a followed reply does as it is
  // written, so the end is brought back into sight.
  geometry(2500, 500, 3100);
  EXPECT_EQ(scroller.take(), (Calls{"row bottom bottom"}));
  geometry(2499);
  geometry(2499, 480);
  EXPECT_EQ(scrolling.metrics().following, "R2") << "1 pt up and a new height keep following";
  // This is 1.5 pt up at an unchanged height, more than the single point let pass above, so
  // following ends and the growth to 3300 brings no scroll.
  geometry(2497.5, 480);
  EXPECT_EQ(scrolling.metrics().following, std::nullopt);
  geometry(2497.5, 480, 3300);
  EXPECT_EQ(scroller.take(), Calls{});
}

// The reply's end shrinks (its last line taken back) under a viewport at the end, which moves up
// with it: the reader did not scroll, and following goes on. Shrinking under a viewport that stays
// clear of the end leaves the rule as it is.
TEST_F(TranscriptScrollingTest, FollowingGoesOnWhenTheContentShrinksUnderTheViewportAtItsEnd) {
  messages[3].state = RunState::streaming;
  start();
  scrolling.setScene(scene(TranscriptRequest::End{}));
  // At the end: offset - 8 + 500 = content height.
  geometry(2508);
  scrolling.edge(true);
  scroller.take();
  // Offset and content both lose 22: 2486 - 8 + 500 = 2978, so the viewport still ends exactly
  // where the content does.
  geometry(2486, 500, 2978);
  EXPECT_EQ(scrolling.metrics().following, "R2");
  geometry(2486, 500, 3100);
  EXPECT_EQ(scroller.take(), (Calls{"row bottom bottom"}));
  geometry(2608, 500, 3100);
  // Up by more than a point, the end still below the viewport: the reader's scroll.
  geometry(2580, 500, 3090);
  EXPECT_EQ(scrolling.metrics().following, std::nullopt);
}

TEST_F(TranscriptScrollingTest, AnEdgeCommandFollowsOnlyARunningReply) {
  start();
  // R2 is not streaming here, so the command scrolls to the end once and leaves nothing to follow.
  scrolling.edge(true);
  EXPECT_EQ(scrolling.metrics().following, std::nullopt);
  EXPECT_EQ(scroller.take(), (Calls{"row bottom bottom"}));
  scrolling.edge(false);
  EXPECT_EQ(scroller.take(), (Calls{"offset 0"}));
}

TEST_F(TranscriptScrollingTest, ASentPromptIsPlacedWithRoomForItsReply) {
  TranscriptScene sent = scene(TranscriptRequest::End{});
  sent.send = "P2";
  scrolling.appear(sent);
  scheduler.runUntilIdle();
  scroller.take();

  // The reply already starts 100 pt down a 600 pt viewport: no scroll.
  ReadingFrames frames{{A::content(), rect(-500, 700)},
                       {A::forMessage("P2"), rect(-40, 140)},
                       {A::forMessage("R2"), rect(100, 60)}};
  // The room is what remains of the viewport below the reply's top, less the 8 pt margin: 600 -
  // 100 - 8 = 492. It becomes the last row's minimum height.
  scrolling.layoutMeasured(frames, 600);
  EXPECT_EQ(scrolling.placed().get(), (TranscriptScrolling::Placed{"P2", 492}));
  EXPECT_EQ(scrolling.lastRowMinimum(), 492);
  EXPECT_EQ(scroller.take(), Calls{});
}

TEST_F(TranscriptScrollingTest, ASentPromptNotLaidOutIsBroughtUpAndPlacedOnTheNextLayout) {
  TranscriptScene sent = scene(TranscriptRequest::End{});
  sent.send = "P2";
  scrolling.appear(sent);
  scheduler.runUntilIdle();
  scroller.take();

  scrolling.layoutMeasured({{A::content(), rect(-100, 600)}}, 600);
  EXPECT_EQ(scroller.take(), (Calls{"row bottom bottom animated 0.28"}));
  EXPECT_EQ(scrolling.lastRowMinimum(), 600) << "the viewport's height until placed";

  // Prompt 300 high: the gap is min(300, 150, 120) + 8 = 128 even though the reply is in sight.
  scrolling.layoutMeasured({{A::content(), rect(-1000, 1600)},
                            {A::forMessage("P2"), rect(0, 300)},
                            {A::forMessage("R2"), rect(300, 60)}},
                           600);
  // The room is 600 - 128 - 8 = 464. The content's top at -1000 means an offset of 1008, and the
  // reply has to move from 300 up to 128, so the scroll goes to 1008 + 172 = 1180.
  EXPECT_EQ(scrolling.placed().get(), (TranscriptScrolling::Placed{"P2", 464}));
  EXPECT_EQ(scroller.take(), (Calls{"offset 1180 animated 0.28"}));
}

TEST_F(TranscriptScrollingTest, AnEdgeCommandLeavesAPlacedReplyThatStillFitsItsRoom) {
  messages[3].state = RunState::streaming;
  TranscriptScene sent = scene(TranscriptRequest::End{});
  sent.send = "P2";
  scrolling.appear(sent);
  scheduler.runUntilIdle();
  ReadingFrames frames{{A::content(), rect(-500, 700)},
                       {A::forMessage("P2"), rect(-40, 140)},
                       {A::forMessage("R2"), rect(100, 60)}};
  scrolling.layoutMeasured(frames, 600);
  scroller.take();

  // The reply ends at 160, well within the 600 pt viewport, so the command has nothing to scroll.
  // It still starts following, since the reply is running.
  scrolling.edge(true);
  EXPECT_EQ(scroller.take(), Calls{}) << "the reply's end is in sight within its room";
  EXPECT_EQ(scrolling.metrics().following, "R2");

  // The reply outgrew its room: the room goes and the end comes into sight.
  frames[A::forMessage("R2")] = rect(100, 520);
  // At 520 the reply is taller than the 492 kept for it. The next edge command then gives the room
  // up, leaving 0, and scrolls to the end.
  scrolling.layoutMeasured(frames, 600);
  scrolling.edge(true);
  EXPECT_EQ(scroller.take(), (Calls{"row bottom bottom"}));
  EXPECT_EQ(scrolling.placed().get(), (TranscriptScrolling::Placed{"P2", 0}));
}

TEST_F(TranscriptScrollingTest, AWidthChangeKeepsTheReadingPlace) {
  start();
  geometry(500);
  // Row R1 runs from -192 to 108: it crosses the top band, 192 of its 300 pt above the top.
  scrolling.layoutMeasured(rows(500), 500);
  scroller.take();
  // Narrower: rows grow to 400 pt and R1 now starts lower down.
  ReadingFrames narrow{{A::content(), rect(-492, 1600, 400)},
                       {A::column(), rect(-492, 1600, 400)},
                       {A::forMessage("P1"), rect(-492, 400, 400)},
                       {A::forMessage("R1"), rect(-92, 400, 400)}};
  scrolling.layoutMeasured(narrow, 500);
  // R1 was 192 of 300 pt in (0.64); now 0.64 of 400 = 256 in: y -92 + 256 = 164.
  EXPECT_EQ(scroller.take(), (Calls{"offset 664"}));
  // The new offset is 500 + 164 = 664. The held place outlasts that scroll, so later layouts can
  // still be corrected against it.
  ASSERT_TRUE(scrolling.reflow());
  EXPECT_EQ(scrolling.reflow()->adjustments, 5);
}

TEST_F(TranscriptScrollingTest, AWidthChangeWithoutRowsFallsBackToTheEndOrTheCursor) {
  start();
  // No frame crosses the top: no place to hold.
  const auto unlaid = [](double width) {
    return ReadingFrames{{A::content(), rect(-2000, 3000, width)},
                         {A::column(), rect(0, 1, width)}};
  };
  // The viewport ends at 2500 - 8 + 500 = 2992 of 3000, close enough to count as being at the end.
  // The layout at 600 wide only sets the width that the next one is compared with.
  geometry(2500, 500, 3000);
  scrolling.layoutMeasured(unlaid(600), 500);
  scroller.take();
  scrolling.layoutMeasured(unlaid(400), 500);
  EXPECT_EQ(scroller.take(), (Calls{"row bottom bottom"}));

  // Far from the end, the same change of width falls back to the cursor's row instead.
  geometry(100, 500, 3000);
  scrolling.layoutMeasured(unlaid(300), 500);
  EXPECT_EQ(scroller.take(), (Calls{"row R2 top"}));
  scrolling.layoutMeasured(unlaid(300), 500);
  EXPECT_EQ(scroller.take(), Calls{}) << "the same width is no change";
}

TEST_F(TranscriptScrollingTest, DeferredStepsRunOnlyWhileTheirRequestStands) {
  start();
  scrolling.setScene(scene(TranscriptRequest::End{}, "2"));
  EXPECT_EQ(scroller.take(), Calls{}) << "an end request waits for the layout pass";
  // Request 3 replaces request 2 before the scheduler has run, so the step that 2 left waiting
  // must find itself out of date. Without that check the end would be asked for twice.
  scrolling.setScene(scene(TranscriptRequest::Cursor{}, "3"));
  scheduler.runUntilIdle();
  // The cursor is in the tail and not laid out: the end, then nothing from request 2.
  EXPECT_EQ(scroller.take(), (Calls{"row bottom bottom"}));
}

TEST_F(TranscriptScrollingTest, ARowPositionHoldsTheCursorRowWhereItStood) {
  start();
  scrolling.layoutMeasured(rows(0), 500);
  scroller.take();
  // With R2 laid out, the row's saved place decides and the saved offset of 40 is not used.
  scrolling.setScene(scene(TranscriptPosition{.offset = 40, .rowY = 20}, "2"));
  scheduler.runUntilIdle();
  // R2 stands at 908: bring 888 to the top.
  EXPECT_EQ(scroller.take(), (Calls{"offset 888"}));
}

TEST_F(TranscriptScrollingTest, AStripPositionSettlesTheClickedRowsStrip) {
  start();
  probe.strips["R2"] = 300;
  scroller.offset_ = 500;
  TranscriptScene clicked =
      scene(TranscriptPosition{.offset = 500, .stripY = 120.0, .clickedTab = true}, "2");
  clicked.eagerTail = 3;
  scrolling.setScene(clicked);
  EXPECT_EQ(scroller.take(), Calls{}) << "the pass starts after the layout pass";
  // The strip reaches its target before the pass starts. The pass measures when it runs, not when
  // the scene is set, so it finds nothing to correct and only waits out its settled ticks.
  probe.strips["R2"] = 120;
  scheduler.runUntilIdle();
  EXPECT_TRUE(scrolling.settling());
  // Long enough for five ticks of 18 ms, while an item in place needs four settled ones.
  scheduler.advance(std::chrono::milliseconds(100));
  EXPECT_FALSE(scrolling.settling());
  EXPECT_EQ(scroller.take(), Calls{});

  // A request taken over while a drawer previews another chat is not carried out.
  TranscriptScene covered = scene(TranscriptRequest::Cursor{}, "3");
  covered.drawerShowsPreview = true;
  scrolling.setScene(covered);
  scheduler.runUntilIdle();
  EXPECT_EQ(scroller.take(), Calls{});
}

TEST_F(TranscriptScrollingTest, AGlyphBookmarkSettlesOnTheGlyph) {
  start();
  double glyphY = 180;
  // The glyph lies at 180 in the document and moves with the offset. The saved offset of 100 shows
  // it at 80, 20 below its saved y of 60, so the pass corrects to 120.
  probe.located = [&] { return std::optional(glyphY - scroller.offset_); };
  const TranscriptBookmark::Glyph glyph{.message = "R1", .order = {0}, .character = 12, .y = 60};
  scrolling.setScene(scene(
      TranscriptPosition{.offset = 100, .bookmark = TranscriptBookmark{.glyph = glyph}}, "2"));
  scheduler.runUntilIdle();
  EXPECT_TRUE(scrolling.settling());
  // Covers one correcting tick and the four settled ones that end the pass.
  scheduler.advance(std::chrono::milliseconds(18 * 5));
  EXPECT_FALSE(scrolling.settling());
  EXPECT_EQ(scroller.take(), (Calls{"offset 100", "offset 120"}));
}

TEST_F(TranscriptScrollingTest, TheCoverAndTheLatestBelowFlagFollowTheOffset) {
  start();
  struct Case {
    double offset;
    double amount;
    bool past;
  };
  // The cover's amount moves in quarters and is full at 7. The heading counts as passed only from
  // 26 on, with 25.9 just short of it.
  const Case cases[] = {{-5, 0, false},   {0, 0, false}, {1, 0.25, false}, {3, 0.5, false},
                        {5, 0.75, false}, {7, 1, false}, {25.9, 1, false}, {26, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    geometry(c.offset);
    EXPECT_EQ(cover.amount().get(), c.amount);
    EXPECT_EQ(cover.pastHeading().get(), c.past);
  }
  // R2's body ends 1100 pt into the content: its end meets the bottom edge at offset 599.
  ReadingFrames frames = rows(0);
  frames[A::replyBody()] = rect(950, 150);
  scrolling.layoutMeasured(frames, 500);
  // The body ends at 950 + 150 = 1100, and 1100 - 500 = 600; the reported offset lies one point
  // before that.
  EXPECT_EQ(scrolling.metrics().offsetShowingOutput, 599);
  geometry(0);
  EXPECT_TRUE(scrolling.latestBelow().get());
  geometry(600);
  EXPECT_FALSE(scrolling.latestBelow().get());
}

TEST_F(TranscriptScrollingTest, AnOpeningFoldKeepsItsRowsTopAndAnEndingOneItsBottom) {
  start();
  scrolling.layoutMeasured(rows(400), 500);
  // P2 starts at 8 - 400 + 600 = 208, and opening holds that top without a scroll.
  scrolling.alignPromptFold("P2", PromptFoldEdge::opening);
  ASSERT_TRUE(scrolling.reflow());
  EXPECT_EQ(scrolling.reflow()->screenY, 208);
  // R1 runs from -92 to 208, so its bottom is held at 208 as fraction 1. Its top is 92 above the
  // viewport, and 400 - 92 = 308 brings it to the edge.
  scrolling.alignPromptFold("R1", PromptFoldEdge::ending);
  EXPECT_EQ(scrolling.reflow()->fraction, 1);
  EXPECT_EQ(scrolling.reflow()->screenY, 208);
  EXPECT_EQ(scroller.take(), (Calls{"offset 308"})) << "the row's top comes to the top edge";
}

TEST_F(TranscriptScrollingTest, TheHooksMeasureTheCurrentPlace) {
  start();
  geometry(400);
  scrolling.layoutMeasured(rows(400), 500);
  probe.strips["R1"] = -70;
  probe.glyph = TranscriptBookmark::Glyph{.message = "R1", .order = {0}, .character = 3, .y = 2};
  EXPECT_EQ(scrolling.positionAtRow("R1"),
            (TranscriptPosition{.offset = 400, .rowY = -92, .stripY = -70}));
  const std::optional<TranscriptBookmark> bookmark = scrolling.captureBookmark();
  ASSERT_TRUE(bookmark);
  // R1 runs from -92 to 208 and crosses the top edge, so it anchors the bookmark. The viewport's
  // middle, 250, falls in P2, which runs from 208 to 508.
  EXPECT_EQ(bookmark->anchor, A::forMessage("R1"));
  EXPECT_EQ(bookmark->glyph, probe.glyph);
  EXPECT_EQ(scrolling.centreMessage().anchor, "P2");
}

TEST_F(TranscriptScrollingTest, APreviewOpensAtItsHitOrWhereTheChatWasLeftOrAtTheEnd) {
  struct Case {
    const char* name;
    std::optional<std::string> hit;
    std::optional<double> remembered;
    Calls calls;
  };
  const Case cases[] = {
      {"never read here", std::nullopt, std::nullopt, {"row bottom bottom", "row bottom bottom"}},
      {"left at 320", std::nullopt, 320, {"offset 320"}},
      {"a hit far up the chat", "P1", std::nullopt, {"row P1 top"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own scroller and scrolling object, so no call or remembered place passes
    // from one preview to the next.
    RecordingScroller own;
    TranscriptScrolling preview{scheduler, own, probe, cover};
    std::vector<Message> many;
    for (int i = 0; i < 30; ++i) many.push_back(plain("M" + std::to_string(i), Role::user, 600));
    many[0].id = "P1";
    // The nodes point into many, which therefore has to live until the scheduler has run the
    // deferred steps.
    preview.appear(TranscriptScene::previewing(
        {.id = "preview",
         .chat = "D",
         .nodes = pathOf(many),
         .cursor = c.hit ? c.hit : std::optional<std::string>("M29"),
         .hitMessage = c.hit,
         .matchedText = c.hit ? std::vector<std::string>{"word"} : std::vector<std::string>{},
         .rememberedOffset = c.remembered,
         .rows = 30},
        false));
    scheduler.runUntilIdle();
    EXPECT_EQ(own.calls, c.calls);
    EXPECT_FALSE(preview.latestBelow().get());
  }
}

TEST_F(TranscriptScrollingTest, ScrollFramesAreTimedOnlyWhileRecording) {
  ::quorl::testing::TemporaryFolder folder;
  PerformanceTrace trace{folder / "Performance"};
  RecordingScroller own;
  TranscriptScrolling traced{scheduler, own, probe, cover, trace};
  int links = 0;
  // Only counts how often a link is asked for; the null result means that no real frame source is
  // attached.
  traced.setFrameLinks([&](ScrollFrameTrace&) -> std::unique_ptr<FrameLink> {
    ++links;
    return nullptr;
  });
  traced.appear(scene(TranscriptRequest::End{}));
  // The first rectangle is the one a movement is measured from.
  const auto scrollTo = [&](double offset) {
    traced.geometryChanged({.offset = offset, .width = 600, .height = 500, .contentHeight = 3000});
  };
  scrollTo(10);
  // A movement while tracing is off must not ask for a frame link.
  scrollTo(20);
  EXPECT_EQ(links, 0);
  trace.configure(true);
  trace.foreground(true);
  // Tracing is now on and in the foreground. Two movements in a row share one link, so the count
  // stops at 1.
  scrollTo(40);
  scrollTo(60);
  EXPECT_EQ(links, 1);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
