/*
 * Builds message rows on a real workspace with fake ports and checks their height, their parts and
 * how they follow the window's state. A row takes a MessageRowInput for what it shows and a
 * Context for the workspace, the scheduler and optional hooks. Tests replace those hooks to
 * capture callbacks and call them directly in place of a pacer or a folded view. Control runs both
 * ways: changes in the window alter the row, and clicks on the row change the window.
 */
#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Passage/Widgets/MarkdownTextView.hpp"
#include "Quorl/Transcript/Widgets/MessageActionsView.hpp"
#include "Quorl/Transcript/Widgets/MessageDisclosureView.hpp"
#include "Quorl/Transcript/Widgets/MessageHeaderView.hpp"
#include "Quorl/Transcript/Widgets/MessageHitRegionView.hpp"
#include "Quorl/Transcript/Widgets/MessageRowView.hpp"
#include "Quorl/Transcript/Widgets/ReasoningView.hpp"
#include "QuorlCore/Rendering/PromptExcerpt.hpp"

#include "tests/Workspace/PortFakes.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// Starts each test on one chat, whose prompt "A-p" and reply "A-r" the tests copy, alter and show
// in rows of their own.
class MessageRowViewTest : public ::testing::Test {
 protected:
  MessageRowViewTest() { window = fixture.startOnOneChat(); }

  MessageRowView::Context context() {
    return MessageRowView::Context{.workspace = window, .scheduler = &fixture.scheduler};
  }
  // Returns a copy, so a test can change it without touching the tree. The id must exist, since
  // the result of find() is dereferenced unchecked.
  Message stored(const std::string& id) { return *window->tree().get().find(id); }
  MessageRowInput rowFor(Message node, double width = 628) {
    MessageRowInput row{.node = node, .width = width};
    // The node is its own only sibling, so a row has no alternatives unless a test adds them.
    row.siblings = {node};
    return row;
  }
  static std::string paragraphs(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
      text += "A paragraph of a long reply that wraps across the reading column more than once "
              "when it is narrow.\n\n";
    }
    return text;
  }

  // Declared before the window so that it is destroyed after it. Contexts also point at its
  // scheduler, and the rows using them are locals that go before both.
  testing::WorkspaceFixture fixture;
  std::shared_ptr<Workspace> window;
};

TEST_F(MessageRowViewTest, RowsMeasureTheirHeightWithoutBeingShown) {
  Message reply = stored("A-r");
  reply.text = paragraphs(2);
  MessageRowView shortRow(rowFor(reply), context());
  reply.text = paragraphs(8);
  MessageRowView longRow(rowFor(reply), context());
  const int shortHeight = shortRow.heightForWidth(628);
  EXPECT_FALSE(shortRow.isVisible());
  EXPECT_GT(shortHeight, 26 + 26);
  EXPECT_GT(longRow.heightForWidth(628), shortHeight + 100);
  // Narrower rows wrap into more lines.
  const int wide = longRow.heightForWidth(628);
  const int narrow = longRow.heightForWidth(300);
  EXPECT_GT(narrow, wide);
  // Measuring at 300 must leave nothing behind: asking for 628 again gives the first answer, and
  // the size hint agrees with it.
  EXPECT_EQ(longRow.heightForWidth(628), wide);
  EXPECT_EQ(longRow.sizeHint().height(), wide);
  // Nothing hidden is built for a row that was only measured.
  EXPECT_EQ(longRow.actionsBar(), nullptr);
  EXPECT_EQ(longRow.header()->reasoning()->passage(), nullptr);
}

TEST_F(MessageRowViewTest, AStreamingReplyOnlyFeedsItsTextAndAPacerDecidesWhatShows) {
  std::vector<std::pair<std::string, bool>> fed;
  MessageRowView::Show revealed;
  MessageRowView::Context paced = context();
  // The row hands over the function that shows text and gets back the one it feeds. The test keeps
  // both ends, so it alone decides when text appears.
  paced.reveal = [&](MessageRowView::Show show) {
    revealed = show;
    return [&](std::string text, bool writing) { fed.emplace_back(std::move(text), writing); };
  };
  Message reply = stored("A-r");
  reply.state = RunState::streaming;
  reply.text = "First words";
  MessageRowView row(rowFor(reply), paced);
  // Building the row already feeds the text once, before any setMessage().
  ASSERT_EQ(fed.size(), 1u);
  EXPECT_EQ(fed.back(), (std::pair<std::string, bool>{"First words", true}));
  // Nothing is shown until the pacer shows it.
  const int empty = row.heightForWidth(628);
  EXPECT_FALSE(row.body()->isVisibleTo(&row));

  MessageHeaderView* header = row.header();
  MarkdownTextView* body = row.body();
  // Builds the bar now, while the message still reads "First words", so the copy below can show
  // that the bar is not tied to that older text.
  MessageActionsView* actions = row.ensureActions();
  reply.text = "First words and more of them";
  row.setMessage(reply);
  EXPECT_EQ(fed.back().first, "First words and more of them");
  // These compare addresses: an update during streaming must keep the same views, not build equal
  // ones.
  EXPECT_EQ(row.header(), header);
  EXPECT_EQ(row.body(), body);
  EXPECT_EQ(row.actionsBar(), actions);
  // The bar acts on the message as it is now.
  auto clipboard = std::make_shared<testing::FakeClipboard>();
  testing::install(*window, &WindowHooks::clipboard,
                   std::static_pointer_cast<Clipboard>(clipboard));
  // The first button copies the message. It must give the longer text set after the bar was built.
  actions->buttons().front()->click();
  EXPECT_EQ(clipboard->data(Clipboard::textType), "First words and more of them");

  // Plays the pacer's part. Only this call makes the body grow; the feeds before it left the
  // height alone.
  revealed(paragraphs(3), true);
  EXPECT_GT(row.heightForWidth(628), empty + 40);

  // The run ends as stopped: the header gains its word, the body keeps its view.
  reply.state = RunState::stopped;
  row.setMessage(reply);
  // The final feed says that writing has ended, which tells the pacer no more text will come.
  EXPECT_EQ(fed.back().second, false);
  EXPECT_EQ(row.body(), body);
  ASSERT_NE(row.header(), nullptr);
  EXPECT_EQ(row.header()->header().stateWord, "stopped");
}

TEST_F(MessageRowViewTest, TheWaitingNoticeAndStopFollowTheRunQueue) {
  // The retry adds a new reply under "A-p", and running the scheduler lets it start. The newest
  // child is therefore the running one.
  window->sending().retry(stored("A-r"));
  fixture.scheduler.runUntilIdle();
  const Message running = window->tree().get().children("A-p").back();
  ASSERT_TRUE(isActive(running.state));
  MessageRowView row(rowFor(running), context());
  // While this window's own run is in the queue there is nothing to explain, so the header has no
  // notice.
  EXPECT_EQ(row.header()->header().waiting, std::nullopt);
  EXPECT_EQ(row.facts().hasRun, true);
  // The run ends here while the row still shows the message as running: from now on only
  // another device can be running it.
  fixture.finishStreams();
  // No setMessage() is called here: the row has to notice the end of the run by itself.
  EXPECT_EQ(row.facts().hasRun, false);
  EXPECT_EQ(row.header()->header().waiting, "Running on another device");
}

TEST_F(MessageRowViewTest, ReasoningOpensIntoAPassageBuiltOnDemand) {
  Message reply = stored("A-r");
  reply.info.reasoning = paragraphs(2);
  MessageRowView row(rowFor(reply), context());
  ReasoningSectionView* reasoning = row.header()->reasoning();
  ASSERT_NE(reasoning->toggle(), nullptr);
  EXPECT_EQ(reasoning->toggle()->accessibleDescription(), "Collapsed");
  // The closed height is the baseline: opening must add more than 30, and closing must return to
  // exactly this value.
  const int closed = row.heightForWidth(628);
  QTest::mouseClick(reasoning->toggle(), Qt::LeftButton);
  ASSERT_NE(reasoning->passage(), nullptr);
  EXPECT_EQ(reasoning->toggle()->accessibleDescription(), "Expanded");
  EXPECT_GT(row.heightForWidth(628), closed + 30);
  reasoning->setOpen(false);
  EXPECT_EQ(row.heightForWidth(628), closed);

  // Reasoning without text: the label alone, with its tooltip.
  Message encrypted = stored("A-r");
  // The details say that reasoning took place but carry no readable text, so there is nothing to
  // open and no toggle is made.
  encrypted.info.details =
      std::vector<JSONObject>{JSONObject{{"type", "reasoning.encrypted"}, {"data", "opaque"}}};
  MessageRowView plain(rowFor(encrypted), context());
  EXPECT_EQ(plain.header()->reasoning()->line().label, "Reasoning · no summary");
  EXPECT_EQ(plain.header()->reasoning()->toggle(), nullptr);
}

TEST_F(MessageRowViewTest, ThePromptsTimeLineAndActionsShowWithThePointer) {
  Message prompt = stored("A-p");
  prompt.info.created = Date::now();
  MessageRowInput input = rowFor(prompt);
  MessageRowView row(input, context());
  row.resize(628, row.heightForWidth(628));
  row.show();
  // Unlike a row that was only measured, a shown row has its bar and time line at once. They exist
  // but stay unseen until the pointer is over the row.
  ASSERT_NE(row.actionsBar(), nullptr);
  ASSERT_NE(row.timeText(), nullptr);
  EXPECT_FALSE(row.timeText()->isVisible());
  EXPECT_FALSE(row.actionsBar()->buttons().front()->shown());
  row.setOver(true);
  EXPECT_TRUE(row.timeText()->isVisible());
  EXPECT_TRUE(row.actionsBar()->buttons().front()->shown());
  row.setOver(false);
  // Keyboard focus on a button keeps them showing.
  row.actionsBar()->buttons().front()->setFocus();
  QApplication::processEvents();
  // A widget has focus only in an active window, which some test platforms do not grant, so the
  // check runs only when focus arrived.
  if (row.actionsBar()->buttons().front()->hasFocus()) {
    EXPECT_TRUE(row.showsActions());
  }

  // Only this flag differs from the row above. The first prompt shows its time without the
  // pointer.
  input.isFirstPrompt = true;
  MessageRowView first(input, context());
  first.resize(628, first.heightForWidth(628));
  first.show();
  EXPECT_TRUE(first.timeText()->isVisible());
  EXPECT_EQ(first.accessibleName(), "You");
}

TEST_F(MessageRowViewTest, TheInfoPopoverFollowsTheWindowAndClosingClearsIt) {
  MessageRowView row(rowFor(stored("A-r")), context());
  row.resize(628, row.heightForWidth(628));
  row.show();
  ASSERT_NE(row.actionsBar(), nullptr);
  EXPECT_EQ(row.actionsBar()->infoPopover(), nullptr);
  // The popover is opened through the window's state, not by a click: the row whose message has
  // this id responds.
  window->setInfoFor("A-r");
  ASSERT_NE(row.actionsBar()->infoPopover(), nullptr);
  // The pointer is away, but the open popover keeps the actions showing so that it does not lose
  // the button it belongs to.
  row.setOver(false);
  EXPECT_TRUE(row.showsActions());
  row.actionsBar()->infoPopover()->close();
  QApplication::processEvents();
  // Closing has to write back to the window. Otherwise the window would still name "A-r" while
  // nothing is open.
  EXPECT_EQ(window->infoFor().get(), std::nullopt);
  EXPECT_FALSE(row.facts().showsInfo);
  // Shown under the pointer: only the pointer keeps the actions now.
  row.setOver(false);
  EXPECT_FALSE(row.showsActions());
}

TEST_F(MessageRowViewTest, ALongPromptFoldsThroughItsSeamAndOpensWithTheWindow) {
  std::vector<std::pair<std::string, MessageRow::FoldEdge>> aligned;
  MessageRowView::Context folding = context();
  std::function<void()> expand;
  std::function<void()> collapse;
  // Stands in for the folded view. It keeps the callback for the test to call and gives the label
  // a fixed height of 40, so the folded row has a known size. The parent owns the label.
  folding.foldedPrompt = [&](const PromptExcerpt&, double, const std::string&,
                             std::function<void()> open, QWidget* parent) {
    expand = std::move(open);
    auto* folded = new QLabel("folded", parent);
    folded->setFixedHeight(40);
    return folded;
  };
  folding.foldButton = [&](std::function<void()> close, QWidget* parent) {
    collapse = std::move(close);
    return new QLabel("fold", parent);
  };
  // Records each request to align the scroll position, so the edge and the count can be checked.
  folding.alignPromptFold = [&](const std::string& id, MessageRow::FoldEdge edge) {
    aligned.emplace_back(id, edge);
  };
  Message prompt = stored("A-p");
  std::string lines;
  for (int i = 0; i < 40; ++i) lines += "line " + std::to_string(i) + "\n";
  prompt.text = lines;
  MessageRowView row(rowFor(prompt), folding);
  ASSERT_NE(row.foldedPrompt(), nullptr);
  // The two forms exclude each other: folded there is no button, expanded there is no folded view.
  EXPECT_EQ(row.foldButton(), nullptr);
  const int folded = row.heightForWidth(628);

  // Expanding is stored in the window by message id, and the row rebuilds from that state.
  expand();
  ASSERT_EQ(aligned.size(), 1u);
  EXPECT_EQ(aligned.back().second, MessageRow::FoldEdge::opening);
  EXPECT_TRUE(window->expandedPrompts().get().contains("A-p"));
  EXPECT_EQ(row.foldedPrompt(), nullptr);
  ASSERT_NE(row.foldButton(), nullptr);
  // The forty lines of text replace a label 40 high, so the row grows by far more than 200.
  EXPECT_GT(row.heightForWidth(628), folded + 200);

  collapse();
  // Opening aligns to one edge and collapsing to the other.
  EXPECT_EQ(aligned.back().second, MessageRow::FoldEdge::ending);
  EXPECT_FALSE(window->expandedPrompts().get().contains("A-p"));
  EXPECT_NE(row.foldedPrompt(), nullptr);

  // A short prompt never folds.
  MessageRowView plain(rowFor(stored("A-p")), folding);
  EXPECT_EQ(plain.foldedPrompt(), nullptr);
}

TEST_F(MessageRowViewTest, SourcesAndErrorsStandUnderTheText) {
  Message reply = stored("A-r");
  reply.state = RunState::failed;
  reply.error = "The service refused the request.";
  reply.info.sources = std::vector<Source>{{.url = "https://www.example.com", .title = "Example"},
                                           {.url = "::nope"}};
  MessageRowView row(rowFor(reply), context());
  ASSERT_NE(row.sources(), nullptr);
  // The second source has no title and an address that does not parse, yet it is still counted.
  EXPECT_EQ(row.sources()->button()->text(), "Sources · 2");
  // The list is built on the first opening, so a closed row carries only the button.
  EXPECT_EQ(row.sources()->content(), nullptr);
  ASSERT_NE(row.errorLine(), nullptr);
  EXPECT_EQ(row.errorLine()->accessibleName(), "The service refused the request.");
  const int closed = row.heightForWidth(628);
  QTest::mouseClick(row.sources()->button(), Qt::LeftButton);
  ASSERT_NE(row.sources()->content(), nullptr);
  EXPECT_GT(row.heightForWidth(628), closed);
  EXPECT_EQ(row.header()->header().stateWord, "failed");
}

TEST_F(MessageRowViewTest, ClickingTheCardPicksTheTurnAndAgainReturns) {
  MessageRowView row(rowFor(stored("A-p")), context());
  row.resize(628, row.heightForWidth(628));
  row.show();
  const QPoint inCard = row.cardRect().center();
  // The click is sent to the row itself, 5 inside the card's left edge, whatever child lies at
  // that point.
  QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(row.cardRect().left() + 5, inCard.y()));
  EXPECT_EQ(window->navigation().pickedTurn().get(), "A-p");
  // The same click again clears the pick, so a second press works as a toggle.
  QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(row.cardRect().left() + 5, inCard.y()));
  EXPECT_EQ(window->navigation().pickedTurn().get(), std::nullopt);
}

TEST_F(MessageRowViewTest, ARouterPressOutsideRowsReturnsToTheLatestTurn) {
  // The surface and the router meet only through this object. It is declared before the frame,
  // which owns the surface, so it outlives both.
  MessageRegions regions;
  QWidget frame;
  frame.resize(600, 400);
  auto* surface = new MessageHitRegionView(regions, &frame);
  surface->setGeometry(0, 0, 600, 400);
  // Splits the surface at y = 100: the click at 50 falls on "A-p" and changes nothing, the one at
  // 300 falls on no row and clears the pick.
  surface->setLocate([](HitPoint p) -> std::optional<std::string> {
    if (p.y < 100) return "A-p";
    return std::nullopt;
  });
  frame.show();
  window->navigation().pickTurn("A-p");
  MessageHitRegionView::routeClick(frame.mapToGlobal(QPoint(50, 50)), &frame, *window, regions);
  EXPECT_EQ(window->navigation().pickedTurn().get(), "A-p");
  MessageHitRegionView::routeClick(frame.mapToGlobal(QPoint(50, 300)), &frame, *window, regions);
  EXPECT_EQ(window->navigation().pickedTurn().get(), std::nullopt);
}

TEST_F(MessageRowViewTest, CardsDrawInTheLightAndDarkPalettes) {
  Message prompt = stored("A-p");
  prompt.text = "How do **tides** work?";
  prompt.info.created = Date::now();
  Message reply = stored("A-r");
  reply.text = "Tides come from the *moon's* pull on the oceans.\n\n- Spring tides\n- Neap tides";
  reply.info.reasoning = "The user asks about tides. Explain gravity briefly.";
  reply.info.sources = std::vector<Source>{{.url = "https://www.noaa.gov/tides", .title = "NOAA"},
                                           {.url = "https://en.wikipedia.org/wiki/Tide"}};
  reply.state = RunState::failed;
  reply.error = "The connection closed before the reply finished.";
  Message second = reply;
  second.id = "other";
  // Appearance is shared by the whole process, so the starting preferences are kept and applied
  // again after the loop.
  const Preferences base = window->store().prefs().get();
  for (const ThemeAppearance appearance : {ThemeAppearance::light, ThemeAppearance::dark}) {
    Preferences prefs = base;
    prefs.appearance = appearance;
    Appearance::apply(prefs);
    MessageRowInput promptRow = rowFor(prompt, 560);
    promptRow.isFirstPrompt = true;
    promptRow.selected = true;
    MessageRowView top(promptRow, context());
    Message pictured = prompt;
    pictured.id = "pictured";
    pictured.text = "What is in this picture?";
    pictured.info.images = std::vector<std::string>{"picture"};
    pictured.instruction = Instruction{.id = "i", .name = "Terse", .body = "Be brief."};
    MessageRowInput picturedRow = rowFor(pictured, 560);
    picturedRow.forks = {Chat{.id = "f1", .title = "Fork one"}, Chat{.id = "f2", .title = "Two"}};
    MessageRowView beside(picturedRow, context());
    MessageRowInput replyRow = rowFor(reply, 560);
    // Two siblings with different ids give the reply an alternative version.
    replyRow.siblings = {reply, second};
    MessageRowView bottom(replyRow, context());
    for (MessageRowView* row : {&top, &bottom, &beside}) {
      row->setAutoFillBackground(true);
      row->resize(560, row->heightForWidth(560));
      row->show();
    }
    // Taken before the sections open, as the height to compare with.
    QImage closed = bottom.grab().toImage();
    bottom.header()->reasoning()->setOpen(true);
    bottom.sources()->setExpanded(true);
    // No layout holds these rows, so the test must give the row its new height before it is drawn
    // again.
    bottom.resize(560, bottom.heightForWidth(560));
    QApplication::processEvents();
    const QImage promptImage = top.grab().toImage();
    const QImage replyImage = bottom.grab().toImage();
    // The prompt's card is filled with the panel colour; the reply's is not.
    const QColor panel = Appearance::color(Palette::Role::panel);
    // Samples 4 inside the card's left edge at mid-height, where the plain fill is expected rather
    // than text.
    const QPoint inside(top.cardRect().left() + 4, top.cardRect().center().y());
    EXPECT_EQ(QColor(promptImage.pixel(inside)).name(), panel.name());
    EXPECT_GT(replyImage.height(), closed.height());
    // The picture stands beside the short prompt, under its header.
    ASSERT_NE(beside.header(), nullptr);
    EXPECT_EQ(beside.header()->header().forks, "2 forks");
    EXPECT_EQ(beside.assets(), nullptr);
    // Pictures are written for looking at by eye only when this variable is set; nothing is
    // compared with them.
    if (qEnvironmentVariableIsSet("QUORL_ROW_PICTURES")) {
      const QString name = appearance == ThemeAppearance::dark ? "dark" : "light";
      promptImage.save("/tmp/row-prompt-" + name + ".png");
      closed.save("/tmp/row-reply-closed-" + name + ".png");
      replyImage.save("/tmp/row-reply-open-" + name + ".png");
      beside.grab().toImage().save("/tmp/row-prompt-header-" + name + ".png");
    }
  }
  Appearance::apply(base);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
