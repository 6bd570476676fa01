#include "Quorl/Transcript/Widgets/TranscriptView.hpp"

#include "Quorl/Passage/Widgets/MarkdownSectionsView.hpp"
#include "Quorl/Passage/Widgets/MarkdownTextView.hpp"
#include "Quorl/Passage/Widgets/PassageTextView.hpp"
#include "Quorl/Transcript/Widgets/CloudOfferView.hpp"
#include "Quorl/Transcript/Widgets/MessageHitRegionView.hpp"
#include "Quorl/Transcript/Widgets/MessageRowView.hpp"
#include "Quorl/Transcript/Widgets/TranscriptHeaderView.hpp"

#include "Quorl/Workspace/BranchNavigation.hpp"
#include "Quorl/Workspace/ChatOpener.hpp"
#include "QuorlCore/Store/ChatDestination.hpp"
#include "tests/Workspace/CloudTestSupport.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QPaintEvent>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::WorkspaceFixture;

// A chat of `turns` prompts and replies, each reply a few paragraphs of varying length.
Tree longChat(std::size_t turns, std::size_t replyParagraphs = 3) {
  std::vector<Message> messages;
  std::optional<std::string> parent;
  for (std::size_t i = 0; i < turns; ++i) {
    Message prompt{.id = "p" + std::to_string(i),
                   .parent = parent,
                   .role = Role::user,
                   .text = "Question " + std::to_string(i) + " about the weather?"};
    std::string text;
    for (std::size_t k = 0; k < replyParagraphs + i % 4; ++k)
      text += "A paragraph of the reply that runs long enough to wrap over more than one line "
              "of the reading column, number " +
              std::to_string(k) + ".\n\n";
    Message reply{
        .id = "r" + std::to_string(i), .parent = prompt.id, .role = Role::assistant, .text = text};
    parent = reply.id;
    messages.push_back(std::move(prompt));
    messages.push_back(std::move(reply));
  }
  return Tree(std::move(messages));
}

struct Stage {
  WorkspaceFixture fixture;
  std::shared_ptr<Workspace> workspace = fixture.startOnOneChat();
  TranscriptView view{workspace, fixture.scheduler};

  explicit Stage(std::size_t turns) {
    view.resize(800, 600);
    view.show();
    workspace->setTree(longChat(turns));
    // As a chat opens at its end.
    workspace->navigation().scrollToEdge(true);
    settle();
  }
  // Deferred steps and reveals run on the workspace's scheduler.
  void settle() {
    for (int i = 0; i < 10; ++i) fixture.advance(std::chrono::milliseconds(100));
  }
  // The message row at the top of the viewport and where its top stands.
  std::pair<std::string, int> topRow() const {
    std::pair<std::string, int> best{"", 1 << 30};
    for (std::size_t i = 1; i + 1 < view.stack().size(); ++i) {
      QWidget* row = view.rowView(view.stack().row(i).id);
      if (!row || !row->isVisible() || row->geometry().bottom() < 0) continue;
      if (row->y() < best.second) best = {view.stack().row(i).id, row->y()};
    }
    return best;
  }
};

TEST(TranscriptView, OpensALongChatAtItsEndWithOnlyTheRowsNearTheViewport) {
  Stage stage(1000);
  const RowStack& stack = stage.view.stack();
  ASSERT_EQ(stack.size(), 2002u);
  EXPECT_LT(stage.view.realizedRows(), 40u);
  EXPECT_EQ(stage.view.verticalScrollBar()->value(), stage.view.verticalScrollBar()->maximum());
  // The last reply ends above the spacer at the viewport's bottom edge.
  QWidget* last = stage.view.rowView("r999");
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->geometry().bottom() + 1 + 8, stage.view.viewport()->height());

  stage.view.scrollToOffset(0);
  stage.settle();
  EXPECT_LT(stage.view.realizedRows(), 40u + 48u);
  ASSERT_NE(stage.view.rowView("p0"), nullptr);
  EXPECT_TRUE(stage.view.rowView("p0")->isVisible());
}

TEST(TranscriptView, MeasuringRowsAboveTheReaderDoesNotMoveWhatTheyRead) {
  Stage stage(600);
  // Far from both ends, where every row above is still an estimate.
  stage.view.scrollToOffset(stage.view.stack().height() / 2);
  const auto [id, y] = stage.topRow();
  ASSERT_FALSE(id.empty());
  const std::size_t index = *stage.view.stack().indexOf(id);
  const auto shownAt = [&] { return stage.view.stack().top(index) + 8 - stage.view.offset(); };
  ASSERT_EQ(std::lround(shownAt()), y);
  const double before = shownAt();
  // Scrolling up builds and measures rows above; the row read before moves down by exactly the
  // distance scrolled, and the rows now on screen stand where their heights put them.
  for (int step = 0; step < 10; ++step) stage.view.scrollToOffset(stage.view.offset() - 150);
  EXPECT_DOUBLE_EQ(shownAt(), before + 1500);
  const auto [nowTop, nowY] = stage.topRow();
  const std::size_t now = *stage.view.stack().indexOf(nowTop);
  EXPECT_EQ(nowY, std::lround(stage.view.stack().top(now) + 8 - stage.view.offset()));
  EXPECT_LT(stage.view.stack().measuredCount(), 120u);
}

TEST(TranscriptView, IdleTimeBuildsTheRowsAheadOfAScrollWithoutMovingTheReader) {
  for (const int direction : {-1, 1}) {
    Stage stage(600);
    stage.view.scrollToOffset(stage.view.stack().height() / 2);
    stage.view.scrollToOffset(stage.view.offset() + 120 * direction);
    const double h = stage.view.viewport()->height();
    // Whether every row within a viewport beyond the visible area, on the scroll's side, has a
    // measured view.
    const auto builtAhead = [&] {
      const RowStack& stack = stage.view.stack();
      const double top = stage.view.offset() - 8;
      const double from = direction < 0 ? top - h : top + h;
      const double to = direction < 0 ? top : top + 2 * h;
      for (std::size_t i = *stack.indexAt(from); i < stack.size() && stack.top(i) < to; ++i)
        if (!stack.row(i).measured || !stage.view.rowView(stack.row(i).id)) return false;
      return true;
    };
    EXPECT_FALSE(builtAhead()) << direction;
    const auto before = stage.topRow();
    for (int i = 0; i < 200; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(builtAhead()) << direction;
    EXPECT_EQ(stage.topRow(), before) << direction;
  }
}

TEST(TranscriptView, AStreamingReplyIsFollowedFromTheEndUntilTheReaderScrollsUp) {
  Stage stage(50);
  const auto grow = [&](const std::string& more) {
    Message reply = *stage.workspace->tree().get().find("r49");
    reply.text += more;
    reply.state = RunState::streaming;
    Tree tree = stage.workspace->tree().get();
    tree.update(reply);
    stage.workspace->setTree(std::move(tree));
    stage.settle();
  };
  grow("");
  // The end key while the last reply runs follows it.
  stage.workspace->navigation().scrollToEdge(true);
  stage.settle();
  for (int chunk = 0; chunk < 5; ++chunk) {
    grow("More text arrives in a chunk of the stream, line " + std::to_string(chunk) + ".\n\n");
    QWidget* last = stage.view.rowView("r49");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(stage.view.offset(), stage.view.maxOffset()) << chunk;
  }
  // Reading from higher up stops following: growth leaves the reader where they are.
  stage.view.scrollToOffset(stage.view.offset() - 400);
  const auto before = stage.topRow();
  grow("Another paragraph.\n\n");
  EXPECT_EQ(stage.topRow(), before);
  EXPECT_LT(stage.view.offset(), stage.view.maxOffset());
}

// A streamed reply repaints only what changed in it, and after every step the screen shows what
// painting the whole window anew shows: nothing of an earlier step is left standing.
TEST(TranscriptView, AGrowingReplyRepaintsOnlyWhatChangedAndLeavesNothingStale) {
  WorkspaceFixture fixture;
  std::shared_ptr<Workspace> workspace = fixture.startOnOneChat();
  TranscriptView view{workspace, fixture.scheduler};
  view.resize(800, 900);
  view.show();
  const Message prompt{.id = "p", .role = Role::user, .text = "Tell me a story."};
  Message reply{.id = "r", .parent = prompt.id, .role = Role::assistant};
  const auto flush = [] {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents();
    }
  };
  const auto show = [&](std::string text, RunState state = RunState::streaming) {
    reply.text = std::move(text);
    reply.state = state;
    workspace->setTree(Tree({prompt, reply}));
    // The reveal catches up.
    for (int i = 0; i < 10; ++i) fixture.advance(std::chrono::milliseconds(100));
    flush();
  };
  const auto screenIsWhole = [&] {
    const QImage screen =
        view.screen()->grabWindow(view.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage whole = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    return screen.size() == whole.size() && screen == whole;
  };

  std::string text = "Once upon a time";
  for (int w = 0; w < 90; ++w) text += " word" + std::to_string(w);
  show(text);
  auto* row = view.rowView("r");
  ASSERT_NE(row, nullptr);
  const QList<PassageTextView*> texts = row->findChildren<PassageTextView*>();
  ASSERT_EQ(texts.size(), 1);
  PassageTextView* passage = texts.front();
  ASSERT_GT(passage->height(), 100);
  EXPECT_TRUE(screenIsWhole());

  // Words appended to the paragraph repaint its last lines, not the paragraph.
  struct PaintedRows : QObject {
    int top = 1 << 30;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint)
        top = std::min(top, static_cast<QPaintEvent*>(event)->rect().top());
      return false;
    }
  } painted;
  passage->installEventFilter(&painted);
  text += " and then the story went on for a while";
  show(text);
  passage->removeEventFilter(&painted);
  EXPECT_GT(painted.top, passage->height() / 2);
  EXPECT_TRUE(screenIsWhole());

  // Each step: a partial word, the word taken back (a shorter text), a new paragraph, emphasis
  // that restyles what came before, a list, a quote with its bar, a rule, a formula, code and a
  // table that grow, and the end.
  const std::string blocks =
      text + " with a dragon.\n\nA second paragraph **begins here** and ends.\n\n- one\n- two" +
      "\n\n> A quoted line that grows longer\n\n---\n\nThe end, where $e^{i\\pi}";
  const std::vector<std::string> steps = {
      text + " with a drag",
      text + " with a ",
      text + " with a dragon.\n\nA second paragraph **begins",
      text + " with a dragon.\n\nA second paragraph **begins here** and ends.",
      text + " with a dragon.\n\nA second paragraph **begins here** and ends.\n\n- one\n- two",
      text + " with a dragon.\n\nA second paragraph **begins here** and ends.\n\n- one\n- two" +
          "\n\n> A quoted line that grows",
      text + " with a dragon.\n\nA second paragraph **begins here** and ends.\n\n- one\n- two" +
          "\n\n> A quoted line that grows, word after word, until it runs onto a second line of" +
          " the column and then onto a third, its bar growing beside it all the way down",
      text + " with a dragon.\n\nA second paragraph **begins here** and ends.\n\n- one\n- two" +
          "\n\n> A quoted line that grows longer\n\n---\n\nThe end.",
      blocks,
      blocks + " + 1 = 0$ holds.\n\n```c\nint main(void) {",
      blocks + " + 1 = 0$ holds.\n\n```c\nint main(void) {\n  return 0;\n}\n```\n\n| a | b |",
      blocks + " + 1 = 0$ holds.\n\n```c\nint main(void) {\n  return 0;\n}\n```\n\n| a | b |" +
          "\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n\nAfter the table.",
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // Near the end the reply is picked: its outline grows with it. (Picked, the row repaints
    // whole as it grows, which would hide what the steps before check.)
    if (i + 2 == steps.size()) workspace->navigation().pickTurn("r");
    show(steps[i]);
    EXPECT_TRUE(screenIsWhole()) << i;
  }
  show(steps.back(), RunState::complete);
  EXPECT_TRUE(screenIsWhole());
  // Narrower: every line wraps anew.
  view.resize(640, 900);
  fixture.advance(std::chrono::milliseconds(100));
  flush();
  EXPECT_TRUE(screenIsWhole());
}

TEST(TranscriptView, AnimatedScrollsGlideToTheirTargetAndGiveWayToTheReader) {
  Stage stage(200);
  const double start = stage.view.offset();
  const double target = start - 3000;
  stage.view.scrollToOffset(target, 0.28);
  EXPECT_EQ(stage.view.offset(), start) << "nothing moves before the first frame";
  stage.fixture.advance(std::chrono::milliseconds(140));
  const double midway = stage.view.offset();
  EXPECT_LT(midway, start - 600);
  EXPECT_GT(midway, target + 600);
  stage.fixture.advance(std::chrono::milliseconds(200));
  EXPECT_DOUBLE_EQ(stage.view.offset(), target);

  // A row's edge, though the rows on the way are only estimates when the glide starts: it lands
  // on the row's measured top.
  stage.view.scrollToRow("p20", RowEdge::top, 0.46);
  stage.fixture.advance(std::chrono::milliseconds(600));
  const std::size_t row = *stage.view.stack().indexOf("p20");
  EXPECT_NEAR(stage.view.offset(), stage.view.stack().top(row) + 8, 0.5);
  EXPECT_EQ(stage.view.rowView("p20")->y(), 0);

  // The reader's wheel ends a glide where it stands.
  stage.view.scrollToOffset(stage.view.maxOffset(), 0.46);
  stage.fixture.advance(std::chrono::milliseconds(100));
  QWheelEvent wheel(QPointF(100, 100), stage.view.viewport()->mapToGlobal(QPointF(100, 100)),
                    QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                    false);
  QCoreApplication::sendEvent(stage.view.viewport(), &wheel);
  const double stopped = stage.view.offset();
  stage.fixture.advance(std::chrono::milliseconds(600));
  EXPECT_EQ(stage.view.offset(), stopped);
  EXPECT_LT(stopped, stage.view.maxOffset());

  // A hidden transcript does not animate: it ends where it was going.
  stage.view.scrollToOffset(1000, 0.28);
  stage.view.hide();
  EXPECT_EQ(stage.view.offset(), 1000);
}

TEST(TranscriptView, APressBesideTheRowsReturnsToTheLatestTurnAndOneOnARowDoesNot) {
  Stage stage(20);
  // The end of a row's card lies in the viewport; beside the reading column there is no message.
  QWidget* row = stage.view.rowView("r19");
  ASSERT_NE(row, nullptr);
  const QPoint onRow = row->mapToGlobal(QPoint(row->width() / 2, 2 + row->height() / 2));
  const QPoint beside = stage.view.viewport()->mapToGlobal(QPoint(4, row->y() + 4));
  const auto press = [&](QPoint at) {
    MessageHitRegionView::routeClick(at, stage.view.window(), *stage.workspace,
                                     TranscriptView::regions());
  };
  stage.workspace->navigation().pickTurn("p18");
  ASSERT_EQ(stage.workspace->navigation().pickedTurn().get(), "p18");
  press(onRow);
  EXPECT_EQ(stage.workspace->navigation().pickedTurn().get(), "p18");
  press(beside);
  EXPECT_EQ(stage.workspace->navigation().pickedTurn().get(), std::nullopt);
}

TEST(TranscriptView, TheForkMessageCarriesTheForkedHereLineWhileAMessageFollowsIt) {
  Stage stage(3);
  WorkspaceStore& store = stage.workspace->store();
  const std::string chat = stage.workspace->editor().get().chat.id;
  Place place = stage.workspace->placeOrDefault(chat);
  place.origin = Origin{.chat = "elsewhere", .message = "r1"};
  store.setPlace(chat, place);
  stage.workspace->setTree(longChat(3));
  stage.view.scrollToOffset(0);
  EXPECT_NE(qobject_cast<ForkPointView*>(stage.view.rowView("r1")), nullptr);
  EXPECT_EQ(qobject_cast<ForkPointView*>(stage.view.rowView("r0")), nullptr);
  // At the end of the path there is nothing to mark.
  place.origin->message = "r2";
  store.setPlace(chat, place);
  stage.workspace->setTree(longChat(3));
  stage.view.scrollToOffset(0);
  EXPECT_EQ(qobject_cast<ForkPointView*>(stage.view.rowView("r2")), nullptr);
  EXPECT_EQ(qobject_cast<ForkPointView*>(stage.view.rowView("r1")), nullptr);
}

// A prompt and a reply of about 300 KB of paragraphs whose lengths vary, so that estimates are off.
struct LongReplyStage {
  WorkspaceFixture fixture;
  std::shared_ptr<Workspace> workspace = fixture.startOnOneChat();
  TranscriptView view{workspace, fixture.scheduler};

  LongReplyStage() {
    view.resize(800, 600);
    view.show();
    std::string text;
    for (int i = 0; i < 800; ++i) {
      for (int w = 0; w < 5 + (i * 37) % 80; ++w) text += "word" + std::to_string(w) + " ";
      text += i % 9 == 0 ? "\n" : "\n\n";
    }
    Message prompt{.id = "p", .role = Role::user, .text = "Tell me everything."};
    Message reply{.id = "r", .parent = prompt.id, .role = Role::assistant, .text = text};
    workspace->setTree(Tree({prompt, reply}));
    workspace->navigation().scrollToEdge(true);
    settle();
    // Into the middle of the reply.
    const std::size_t row = *view.stack().indexOf("r");
    view.scrollToOffset(view.stack().top(row) + view.stack().row(row).height / 2);
    settle();
  }
  void settle() {
    for (int i = 0; i < 10; ++i) fixture.advance(std::chrono::milliseconds(100));
  }
  const MarkdownSectionsView& sections() const {
    return static_cast<MessageRowView*>(view.rowView("r"))->body()->sections();
  }
  // The built section at the viewport's top, its gap included: its index and its y in the
  // viewport.
  std::optional<std::pair<std::size_t, int>> topSection() const {
    const auto& views = sections().sectionViews();
    const int top = sections().mapTo(view.viewport(), QPoint()).y();
    for (std::size_t i = 0; i < views.size(); ++i) {
      const QRect rect = sections().sectionRect(i).translated(0, top);
      if (views[i] && rect.top() <= 0 && rect.bottom() >= 0) return std::pair(i, rect.top());
    }
    return std::nullopt;
  }
};

TEST(TranscriptView, ReadingInsideALongReplyStaysPutAsTheSectionsAboveAreMeasured) {
  LongReplyStage stage;
  const auto read = stage.topSection();
  ASSERT_TRUE(read);
  const QPointer<QWidget> section = stage.sections().sectionViews()[read->first];
  const int before = section->mapTo(stage.view.viewport(), QPoint()).y();
  const std::size_t row = *stage.view.stack().indexOf("r");
  const double height = stage.view.stack().row(row).height;
  // Scrolling up measures sections above that were estimates: the reply's height changes, and
  // the text read before moves down by exactly the distance scrolled.
  for (int step = 0; step < 10; ++step) stage.view.scrollToOffset(stage.view.offset() - 150);
  EXPECT_NE(stage.view.stack().row(row).height, height);
  ASSERT_TRUE(section);
  EXPECT_NEAR(section->mapTo(stage.view.viewport(), QPoint()).y(), before + 1500, 1);
}

// The view's scheduler, but with work for other threads held until `release`, as a worker that
// has not finished yet leaves it.
class HeldBackground final : public Scheduler {
 public:
  explicit HeldBackground(ManualScheduler& main) : main_(main) {}
  void post(std::function<void()> work) override { main_.post(std::move(work)); }
  Cancellable after(Duration delay, std::function<void()> work) override {
    return main_.after(delay, std::move(work));
  }
  void background(std::function<void()> work) override { held_.push_back(std::move(work)); }
  Instant now() const override { return main_.now(); }
  std::size_t held() const { return held_.size(); }
  void release() {
    std::vector<std::function<void()>> held = std::move(held_);
    held_.clear();
    for (auto& work : held) work();
  }

 private:
  ManualScheduler& main_;
  std::vector<std::function<void()>> held_;
};

// A transcript on a chat of one prompt and a long reply, opened at its end; with `held`, the
// workers' share waits for `worker.release()`, else it runs in place on the main queue.
struct LongReplyScene {
  explicit LongReplyScene(const std::string& text, bool held = true)
      : workspace(fixture.startOnOneChat()), worker(fixture.scheduler),
        view(workspace, held ? static_cast<Scheduler&>(worker) : fixture.scheduler) {
    view.resize(800, 600);
    view.show();
    Message prompt{.id = "p", .role = Role::user, .text = "Tell me everything."};
    Message reply{.id = "r", .parent = prompt.id, .role = Role::assistant, .text = text};
    workspace->setTree(Tree({prompt, reply}));
    workspace->navigation().scrollToEdge(true);
  }
  // Deferred steps, and the layout requests rows post, as the event loop delivers them.
  void settle() {
    for (int i = 0; i < 10; ++i) {
      fixture.advance(std::chrono::milliseconds(100));
      QCoreApplication::sendPostedEvents();
    }
  }
  MarkdownTextView& body() { return *static_cast<MessageRowView*>(view.rowView("r"))->body(); }

  WorkspaceFixture fixture;
  std::shared_ptr<Workspace> workspace;
  HeldBackground worker;
  TranscriptView view;
};

TEST(TranscriptView, AReplyOfMegabytesOpensAtItsEndBeforeItsParseAndStaysThere) {
  std::string text;
  for (int i = 0; text.size() < MarkdownTextView::backgroundBytes; ++i)
    text += "Paragraph " + std::to_string(i) + " of a reply too long to parse at once.\n\n";
  text += "The last words.";
  LongReplyScene scene(text);
  TranscriptView& view = scene.view;
  // The last words stand in sight at the bottom of the view, shown from the reply's end alone.
  const auto lastInSight = [&] {
    const QWidget* last = scene.body().sections().sectionViews().back();
    if (!last) return false;
    const QRect rect = QRect(last->mapTo(view.viewport(), QPoint()), last->size());
    return rect.bottom() <= view.viewport()->height() && rect.bottom() > 0 &&
           view.verticalScrollBar()->value() == view.verticalScrollBar()->maximum();
  };
  scene.settle();
  MarkdownTextView& body = scene.body();
  ASSERT_TRUE(body.parsing());
  EXPECT_EQ(scene.worker.held(), 1U);
  EXPECT_EQ(body.sections().blocks().back().value().text(), "The last words.");
  EXPECT_TRUE(lastInSight());
  // The whole parse comes back: the reply grows above the reader, who stays at its end.
  scene.worker.release();
  scene.settle();
  EXPECT_FALSE(body.parsing());
  EXPECT_GT(body.sections().blocks().size(), 1000U);
  EXPECT_TRUE(lastInSight());
}

// A reply with no place to cut it (one line of megabytes) shows its last words as plain text while
// its worker parses. Once the parse is back the reply stands whole, the reader still at its end,
// and the part of it in sight is drawn, whether the parse comes back after the rows are placed or
// while they are.
TEST(TranscriptView, AReplyOfOneHugeLineShowsOnceItsParseIsBack) {
  std::string text;
  for (int w = 0; text.size() < MarkdownTextView::backgroundBytes; ++w)
    text += "w" + std::to_string(w) + " ";
  text += "end.";
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "parse after the rows are placed" : "parse while they are placed");
    // A text of its own each time: the first parse stays in the document cache.
    LongReplyScene scene(held ? text : "Again: " + text, held);
    scene.settle();
    MarkdownTextView& body = scene.body();
    const QWidget* viewport = scene.view.viewport();
    const QScrollBar& bar = *scene.view.verticalScrollBar();
    if (held) {
      ASSERT_TRUE(body.parsing());
      ASSERT_EQ(body.sections().blocks().size(), 1U);
      EXPECT_TRUE(body.sections().blocks().back().value().text().ends_with(" end."));
      EXPECT_LE(body.sections().blocks().back().value().size(), MarkdownTextView::previewBytes);
      scene.worker.release();
      scene.settle();
      // The reply grew above the reader, who stays at its end.
      EXPECT_GT(bar.value(), 10 * viewport->height());
      EXPECT_EQ(bar.value(), bar.maximum());
    }
    EXPECT_FALSE(body.parsing());
    EXPECT_GT(body.height(), 10 * viewport->height());
    // Whatever of the body stands in sight is built.
    const int bodyTop = body.mapTo(viewport, QPoint()).y();
    const int from = std::max(0, -bodyTop);
    const int to = std::min(viewport->height(), bodyTop + body.height()) - bodyTop;
    ASSERT_LT(from, to);
    int covered = 0;
    for (const QWidget* section : body.sections().sectionViews()) {
      if (!section) continue;
      const int y = section->mapTo(&body, QPoint()).y();
      covered += std::max(0, std::min(to, y + section->height()) - std::max(from, y));
    }
    EXPECT_EQ(covered, to - from);
  }
}

TEST(TranscriptView, TheConnectionSetupButtonOpensSettingsOnConnections) {
  WorkspaceFixture fixture;
  std::shared_ptr<Workspace> workspace = fixture.startOnOneChat();
  int opened = 0;
  testing::install(*workspace, &WindowHooks::showSettings,
                   std::function<void()>([&] { ++opened; }));
  TranscriptHeaderView header(workspace);
  auto* setup = header.findChild<QAbstractButton*>("connectionSetup");
  ASSERT_TRUE(setup);
  setup->click();
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(workspace->settingsPage().get(), SettingsPage::openRouter);
}

TEST(TranscriptView, AnEmptyChatOffersTheCloudPromptInPlaceOfItsHeading) {
  WorkspaceFixture fixture;
  std::shared_ptr<Workspace> workspace = fixture.startOnOneChat();
  TranscriptView view{workspace, fixture.scheduler};
  view.resize(800, 600);
  view.show();
  for (int i = 0; i < 10; ++i) fixture.advance(std::chrono::milliseconds(100));
  workspace->opening().openChat(
      workspace->opening().resolve(ChatDestination{ChatDestination::Blank{}}));
  for (int i = 0; i < 10; ++i) fixture.advance(std::chrono::milliseconds(100));
  testing::FakeCloud cloud;
  const CloudSnapshot::Offer restore{CloudSnapshot::Offer::Action::restore, 0, false, "user-1"};
  cloud.state = {.offer = restore, .prompt = restore};
  view.setCloud(cloud.binding());
  QCoreApplication::processEvents();
  auto* header = view.findChild<TranscriptHeaderView*>();
  ASSERT_TRUE(header && header->cloudOffer());
  EXPECT_TRUE(header->cloudOffer()->isVisibleTo(header));
  EXPECT_TRUE(header->isVisible());
  EXPECT_FALSE(header->header().heading) << "no heading while the offer shows";
  // The header's row is as tall as the offer it now holds.
  EXPECT_GE(view.stack().row(0).height, header->cloudOffer()->heightForWidth(360));
  EXPECT_LE(header->cloudOffer()->width(), CloudOfferContent::maximumWidth);
  // Every line of the offer gets the height it needs.
  EXPECT_GE(header->cloudOffer()->height(), header->cloudOffer()->heightForWidth(360));

  // Linked elsewhere: the prompt goes and "New chat" comes back.
  cloud.set({.linked = true, .status = "Connected to iCloud", .wasEnabled = true});
  QCoreApplication::processEvents();
  ASSERT_TRUE(header->header().heading);
  EXPECT_EQ(header->header().heading->text, "New chat");

  // A chat with messages never shows it.
  cloud.set({.offer = restore, .prompt = restore});
  workspace->setTree(longChat(1));
  QCoreApplication::processEvents();
  EXPECT_TRUE(header->cloudOffer()->isHidden());
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
