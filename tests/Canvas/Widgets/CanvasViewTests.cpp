/*
 * Drives a whole CanvasView over a fixture's workspace and checks how its layers share the pane:
 * transcript, bottom bar, notice, drawer, inspector, lightbox and chat preview. Tests change
 * workspace state, let the view react and read geometry and visibility back; clicks and keys go
 * the other way and are checked in the workspace. Some layers move with animations, which the
 * tests finish before they measure. Pane serves the layer tests, while TwoChatPane adds a long and
 * a short chat for the previews.
 */
#include "Quorl/Canvas/Widgets/CanvasView.hpp"

#include "Quorl/Canvas/Widgets/BottomBarView.hpp"
#include "Quorl/Canvas/Widgets/InspectorLayerView.hpp"
#include "Quorl/Canvas/Widgets/LayerMotion.hpp"
#include "Quorl/Canvas/Widgets/LightboxView.hpp"
#include "Quorl/Canvas/Widgets/NoticeView.hpp"
#include "Quorl/Canvas/Widgets/TagsButtonView.hpp"
#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Transcript/Widgets/MessageRowView.hpp"
#include "Quorl/Transcript/Widgets/ModeLineView.hpp"
#include "Quorl/Transcript/Widgets/TranscriptHeaderView.hpp"
#include "Quorl/Transcript/Widgets/TranscriptView.hpp"
#include "QuorlCore/Archive/Attachments.hpp"
#include "tests/Workspace/DrawerTestSupport.hpp"
#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::WorkspaceFixture;

// A widget of a fixed height, standing in for content other views install.
class Block : public QWidget {
 public:
  explicit Block(int height) : height_(height) {}
  QSize sizeHint() const override { return {200, height_}; }
  // A new size hint alone goes unnoticed. updateGeometry tells the parent's layout that the hint
  // changed, which is what the inspector test relies on.
  void setHeight(int height) {
    height_ = height;
    updateGeometry();
  }

 private:
  int height_;
};

// The members are built in this order and destroyed in reverse: the fixture supplies the workspace
// and the view is built on it, so the view must go first. Reordering them would break
// construction.
struct Pane {
  WorkspaceFixture fixture;
  std::shared_ptr<Workspace> workspace = fixture.startOnOneChat();
  CanvasView view{workspace};

  explicit Pane(QSize size = {1000, 700}) {
    view.resize(size);
    view.show();
    // A constructor cannot use the ASSERT macros, since they return from the function, so a window
    // that never appears is reported and the test goes on.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
  }
  // Animations are ended at once instead of waited for; the events handled afterwards carry out
  // the layout and repaint work that their end has queued.
  void settle() {
    for (LayerMotion* motion : view.findChildren<LayerMotion*>()) motion->finish();
    QCoreApplication::processEvents();
  }
  void click(QWidget* target, QPoint at) {
    QTest::mouseClick(target, Qt::LeftButton, {}, at);
    settle();
  }
  void moveToTrash() {
    // This is a copy, so the edit reaches the store, and whoever watches it, only through
    // setPlaces.
    auto places = workspace->store().places().get();
    places["A"].status = ChatStatus::trash;
    workspace->store().setPlaces(places);
  }
};

TEST(CanvasView, HoldsTheTranscriptAboveTheBottomBarAndNeverShrinksBelowItsLeast) {
  Pane pane;
  EXPECT_TRUE(pane.view.transcript().isVisible());
  // QRect::bottom() is the last row inside the rectangle, y + height - 1, so adding 1 gives the
  // row where the next widget must start. The two checks together leave no gap between transcript,
  // bar and pane edge.
  EXPECT_EQ(pane.view.transcript().geometry().bottom() + 1, pane.view.bottomBar().y());
  EXPECT_EQ(pane.view.bottomBar().geometry().bottom() + 1, pane.view.height());
  const Preferences& prefs = pane.workspace->store().prefs().get();
  // The view must feed compute the live preferences and the inspector state. Building the
  // expectation from the same sources keeps this true if a default preference changes.
  EXPECT_EQ(pane.view.column(),
            ReadingColumn::compute({.paneWidth = 1000,
                                    .limitReadingWidth = prefs.limitReadingWidth,
                                    .readingWidth = Appearance::readingWidth(prefs),
                                    .inspectorWidth = prefs.inspectorWidth,
                                    .inspector = pane.workspace->inspector().get()}));

  // Both sides of the request are below the least size, so the view must refuse them and stay at
  // 640 by 410 or more.
  pane.view.resize(300, 200);
  EXPECT_GE(pane.view.width(), 640);
  EXPECT_GE(pane.view.height(), 410);
  EXPECT_EQ(pane.view.minimumSizeHint(), QSize(640, 410));
}

TEST(CanvasView, NoticeAppearsOffersUndoOnlyWithSomethingToUndoAndClearsOnClick) {
  Pane pane;
  NoticeView& notice = pane.view.noticeLine();
  EXPECT_FALSE(notice.isVisible());

  int trashUndos = 0;
  // Only the Trash handler is given, and its counter proves that the button reaches it exactly
  // once.
  pane.view.setNoticeUndo({.undoTrash = [&] { ++trashUndos; }});
  pane.workspace->showNotice("Chat renamed");
  pane.settle();
  ASSERT_TRUE(notice.isVisible());
  EXPECT_EQ(notice.shownText(), "Chat renamed");
  EXPECT_FALSE(notice.offersUndo());
  EXPECT_EQ(notice.y(), NoticeView::outerTop);
  // The pane is 1000 wide, so its middle is 500; one point is allowed for rounding when the
  // capsule's width is odd or even.
  EXPECT_NEAR(notice.geometry().center().x(), 500, 1);

  pane.workspace->showNotice("Moved 1 chat to the Trash");
  // The text alone does not bring the button, as the first notice showed; it is this pending undo
  // that does.
  pane.workspace->setTrashUndo(TrashUndo{.ids = {"A"}});
  pane.settle();
  ASSERT_TRUE(notice.offersUndo());
  auto* undo = notice.findChild<QAbstractButton*>("noticeUndo");
  ASSERT_NE(undo, nullptr);
  // The capsule widens for the button: it never covers the text.
  auto* label = notice.findChild<QLabel*>("noticeText");
  EXPECT_LE(label->geometry().right(), undo->geometry().left());
  EXPECT_EQ(undo->toolTip(), QString::fromUtf8("Undo (⌘Z)"));
  undo->click();
  EXPECT_EQ(trashUndos, 1);

  auto* text = notice.findChild<QLabel*>("noticeText");
  ASSERT_NE(text, nullptr);
  // Plain text keeps markup in a notice, such as a chat title with angle brackets, from being
  // rendered.
  EXPECT_EQ(text->textFormat(), Qt::PlainText);
  // The click lands on the label inside the capsule, not on the capsule itself, and must still
  // clear the notice.
  pane.click(text, text->rect().center());
  EXPECT_EQ(pane.workspace->notice().get(), "");
  EXPECT_FALSE(notice.isVisible());
}

TEST(CanvasView, ALongNoticeIsCutToTwoLines) {
  Pane pane({700, 500});
  std::string text;
  // The sentence has 45 characters with its final space, so 60 copies make 2700, far more than two
  // lines of a 700-point pane can hold.
  for (int i = 0; i < 60; ++i) text += "The library could not be read from the disk. ";
  pane.workspace->showNotice(text);
  pane.settle();
  const QString shown = pane.view.noticeLine().shownText();
  // One line break means two lines; the last one ends in an ellipsis (U+2026).
  EXPECT_EQ(shown.count('\n'), 1);
  EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
  EXPECT_LE(pane.view.noticeLine().width(), 700 - 2 * NoticeView::outerSide);
}

TEST(CanvasView, DrawerKeepsItsLimitsAndTheScrimDismissesIt) {
  Pane pane({1200, 800});
  std::vector<Drawer::Kind> built;
  // The content asks for 2000 points, more than the pane has, so the measured heights come from
  // the drawer's limits and not from the content. The list of kinds records each time content is
  // built.
  pane.view.setDrawerContent([&](const Drawer& drawer, QWidget*) -> QWidget* {
    built.push_back(drawer.kind);
    return new Block(2000);
  });
  DrawerLayerView& layer = pane.view.drawerLayer();

  pane.workspace->setDrawer(Drawer{.kind = Drawer::Kind::chats});
  pane.settle();
  ASSERT_TRUE(layer.isVisible());
  EXPECT_EQ(layer.drawerFrame().width(), 700);
  EXPECT_EQ(layer.drawerFrame().bottom() + 1, 800);
  EXPECT_EQ(layer.content()->height(), 440); // 0.55 of the pane
  // What the drawer takes from the pane is more than its content: 440 + 32 + 16 = 488. The preview
  // tests use this value to find the drawer's top edge.
  EXPECT_EQ(pane.view.pickerHeight().get(), 440 + 32 + 16);
  // The mode line keeps its place but is not seen.
  EXPECT_NE(pane.view.modeLine().graphicsEffect(), nullptr);

  // The drawer is switched without closing the first one, so the new limits must replace the old:
  // 0.85 × 800 = 680.
  pane.workspace->setDrawer(Drawer{.kind = Drawer::Kind::commands});
  pane.settle();
  EXPECT_EQ(layer.drawerFrame().width(), 888);
  EXPECT_EQ(layer.drawerFrame().height(), 680); // 0.85 of the pane, padding included
  // Each kind appears once: settling and laying out must not build the content again.
  EXPECT_EQ(built, (std::vector{Drawer::Kind::chats, Drawer::Kind::commands}));

  // A click inside the drawer leaves it open; a click on the scrim dismisses it.
  pane.click(&layer, layer.drawerFrame().topLeft() + QPoint(4, 4));
  EXPECT_TRUE(pane.workspace->drawer().get().has_value());
  // The point (20, 20) is near the pane's top left corner, clear of a drawer that is 680 of 800
  // points high and 888 of 1200 wide.
  pane.click(&layer, QPoint(20, 20));
  EXPECT_FALSE(pane.workspace->drawer().get().has_value());
  EXPECT_FALSE(layer.isVisible());
  EXPECT_EQ(pane.view.pickerHeight().get(), 0);
  EXPECT_EQ(pane.view.modeLine().graphicsEffect(), nullptr);
}

TEST(CanvasView, BottomBarSwapsTheComposerRowForTheTrashBar) {
  Pane pane;
  auto* composer = new Block(40);
  auto* trash = new Block(30);
  pane.view.setComposer(composer);
  pane.view.setTrashBar(trash);
  BottomBarView& bar = pane.view.bottomBar();
  EXPECT_TRUE(composer->isVisible());
  EXPECT_FALSE(trash->isVisible());
  // The column is computed in doubles while widgets sit on whole points, so the expected value is
  // truncated in the same way as the view's.
  EXPECT_EQ(composer->x(), static_cast<int>(pane.view.column().leading));
  EXPECT_EQ(composer->width(), static_cast<int>(pane.view.column().width));

  // Nothing is settled after this call: the swap must happen as soon as the store's places change.
  pane.moveToTrash();
  EXPECT_TRUE(trash->isVisible());
  EXPECT_FALSE(composer->isVisible());
  EXPECT_FALSE(pane.view.modeLine().isVisible());
  EXPECT_EQ(trash->x(), static_cast<int>(pane.view.column().leading));
  // The bar takes its height from the visible row alone, 30 and not 40, plus 4 points.
  EXPECT_EQ(bar.height(), 30 + 4);

  // A comparison needs neither row, so the bar gives its whole height back, even for a trashed
  // chat.
  pane.workspace->setComparison(std::pair<std::string, std::string>{"x", "y"});
  EXPECT_EQ(bar.height(), 0);
}

TEST(CanvasView, TagsButtonNamesTheTagsOrShowsTheSymbolInANarrowMargin) {
  // A pane of 1400 leaves a margin beside the limited column that is wide enough for a tag's name.
  Pane pane({1400, 700});
  EXPECT_FALSE(pane.view.bottomBar().tagsButton().isVisible());
  TagStore tags(pane.workspace->store().library());
  const ChatTag garden = ChatTag::make("Garden", false, "");
  tags.storeTag(garden);
  tags.storeMembership(true, "A", garden.id);
  // The tag and its membership were written straight to the library, past the workspace's store.
  // Refreshing the index is what brings them to the button.
  pane.workspace->store().refreshTagIndex();

  TagsButtonView& button = pane.view.bottomBar().tagsButton();
  ASSERT_TRUE(button.isVisible());
  EXPECT_EQ(button.label(), TagsButton::Label::names);
  EXPECT_EQ(button.accessibleName(), "Tags: Garden");
  EXPECT_LE(button.width(), 150);
  // right() is the last column inside the button, so 1 leads to its outer edge and 2 more is the
  // gap before the column.
  EXPECT_EQ(button.geometry().right() + 1 + 2, static_cast<int>(pane.view.column().leading));

  // Without the reading-width limit the margin is 32 points: the symbol alone, at most 28 wide.
  Preferences prefs = pane.workspace->store().prefs().get();
  prefs.limitReadingWidth = false;
  // The button chooses its label again on the preference change itself, without a settle.
  pane.workspace->store().setPrefs(prefs);
  EXPECT_EQ(button.label(), TagsButton::Label::symbol);
  EXPECT_LE(button.width(), 28);
  EXPECT_EQ(button.toolTip(), "Garden");
}

TEST(CanvasView, InspectorLayerShowsItsRowsBesideTheColumnButNotForATrashedChat) {
  Pane pane;
  pane.workspace->setInspector(true);
  pane.view.setInspectorRows(new Block(120));
  pane.settle();
  InspectorLayerView& layer = pane.view.inspectorLayer();
  ASSERT_TRUE(layer.isVisible());
  EXPECT_EQ(layer.x(), static_cast<int>(pane.view.column().inspectorLeading));
  EXPECT_EQ(layer.y(), InspectorLayerView::top);
  // The layer wraps its rows: 120 plus the padding above and below. That fits the room, so it need
  // not scroll.
  EXPECT_EQ(layer.height(), 120 + 2 * InspectorLayerView::padding);
  EXPECT_FALSE(layer.scrolls());

  // Taller than the room: it scrolls within the pane.
  pane.view.setInspectorRows(new Block(5000));
  EXPECT_LE(layer.geometry().bottom(), pane.view.bottomBar().y() - InspectorLayerView::bottom);

  // The inspector stays switched on in the workspace; the layer hides because of the chat's place
  // alone.
  pane.moveToTrash();
  pane.settle();
  EXPECT_FALSE(layer.isVisible());
}

// Rows that change their height once placed (they rebuild for a new recipe): the layer follows.
TEST(CanvasView, InspectorLayerFollowsItsRowsWhenTheirHeightChanges) {
  Pane pane;
  pane.workspace->setInspector(true);
  // The pointer is kept because the test changes the height after the view has placed the rows.
  auto* rows = new Block(120);
  pane.view.setInspectorRows(rows);
  pane.settle();
  InspectorLayerView& layer = pane.view.inspectorLayer();
  ASSERT_EQ(layer.height(), 120 + 2 * InspectorLayerView::padding);
  // The rows lay out on one turn of the loop and the layer is placed again on the next.
  rows->setHeight(260);
  pane.settle();
  pane.settle();
  EXPECT_EQ(layer.height(), 260 + 2 * InspectorLayerView::padding);
  EXPECT_FALSE(layer.scrolls());
  // Shrinking is checked too, since a layer that only ever grew would pass the first half.
  rows->setHeight(80);
  pane.settle();
  pane.settle();
  EXPECT_EQ(layer.height(), 80 + 2 * InspectorLayerView::padding);
}

TEST(CanvasView, LightboxFitsThePictureAndClosesOnEscapeOrClick) {
  Pane pane({800, 600});
  // At 3:1 the picture is wider in shape than the 800 × 600 pane, so its width decides the fit:
  // 800 - 48 = 752 wide and about 251 high.
  QImage image(3000, 1000, QImage::Format_RGB32);
  image.fill(Qt::darkGreen);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  const std::string id =
      AttachmentStore(pane.workspace->store().library()).store(std::string(png.data(), png.size()));

  pane.workspace->setLightbox(PicturePreview{.pictures = {id}});
  pane.settle();
  LightboxView& box = pane.view.lightbox();
  ASSERT_TRUE(box.isVisible());
  EXPECT_EQ(box.picture().size(), QSize(3000, 1000));
  EXPECT_TRUE(box.problem().isEmpty());
  EXPECT_TRUE(box.rect().contains(box.pictureFrame()));
  EXPECT_EQ(box.pictureFrame().width(), 800 - 48);

  QTest::keyClick(&box, Qt::Key_Escape);
  pane.settle();
  EXPECT_FALSE(pane.workspace->lightbox().get().has_value());
  EXPECT_FALSE(box.isVisible());

  // A missing picture says so; a click closes the lightbox. The notice stays above it.
  pane.workspace->setLightbox(PicturePreview{.pictures = {"nothing"}});
  pane.workspace->showNotice("Copied");
  pane.settle();
  EXPECT_EQ(box.problem(), "Missing attachment nothing");
  ASSERT_TRUE(pane.view.noticeLine().isVisible());
  // childAt returns the topmost child at that point, which may be a label within the notice, so a
  // descendant counts as well.
  QWidget* top = pane.view.childAt(pane.view.noticeLine().geometry().center());
  EXPECT_TRUE(top == &pane.view.noticeLine() || pane.view.noticeLine().isAncestorOf(top));
  pane.click(&box, QPoint(10, 300));
  EXPECT_FALSE(pane.workspace->lightbox().get().has_value());
}

// A pane on the chat "A", long enough to scroll and ending on a quince, beside the short chat
// "B"; both mention keeping fruit. Its drawers are 200 points of content.
struct TwoChatPane {
  WorkspaceFixture fixture;
  std::shared_ptr<Workspace> workspace = start(fixture);
  CanvasView view{workspace};

  TwoChatPane() {
    view.setDrawerContent([](const Drawer&, QWidget*) -> QWidget* { return new Block(200); });
    view.resize(1000, 700);
    view.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    settle();
  }
  // Static because it runs while the members are still being initialised, before the view exists.
  // The library must be filled before fixture.start(), so that the workspace opens on these chats.
  static std::shared_ptr<Workspace> start(WorkspaceFixture& fixture) {
    testing::addTalk(*fixture.library, "A", "Apples", "Which apples keep?", "Russets keep best.");
    std::string parent = "A-r";
    for (int i = 0; i < 20; ++i) {
      const std::string turn = "A-" + std::to_string(i);
      // Every message hangs under the one before it, which makes a single branch: A-0p under A-r,
      // A-0r under A-0p, A-1p under A-0r, and so on to A-19r.
      ChatStore(*fixture.library)
          .insert(testing::messageNamed(turn + "p", parent, Role::user, RunState::complete,
                                        "And then?"),
                  "A");
      ChatStore(*fixture.library)
          .insert(testing::messageNamed(
                      turn + "r", turn + "p", Role::assistant, RunState::complete,
                      i == 19 ? "A quince lasts the winter."
                              : "An orchard story that runs over several lines of the column, "
                                "told once more so that the chat grows taller than the pane."),
                  "A");
      parent = turn + "r";
    }
    testing::addTalk(*fixture.library, "B", "Berries", "Do blueberries keep?",
                     "Blueberries keep a week.");
    fixture.library->set("last", std::string("A"));
    return fixture.start();
  }
  void settle() {
    // Work done in one round can queue more for the next: a scheduled task starts a motion, whose
    // end posts an event, which may schedule again. Five rounds let such chains run out.
    for (int i = 0; i < 5; ++i) {
      fixture.scheduler.runUntilIdle();
      for (LayerMotion* motion : view.findChildren<LayerMotion*>()) motion->finish();
      QCoreApplication::processEvents();
    }
  }
  void search(const std::string& query) {
    // A drawer that is already open is kept, so a second search does not reopen it.
    if (!workspace->drawer().get()) workspace->drawers().openDrawer({.kind = Drawer::Kind::chats});
    workspace->picker().setQuery(query);
    workspace->search().runSearch({});
    settle();
  }
  void highlight(const std::string& chat) {
    const auto chats = testing::listedChats(*workspace);
    // The row is the chat's position in the list as now shown, counted from 0. The chat must be
    // listed: for a missing one the index would be the list's length.
    workspace->drawers().highlightRow(
        static_cast<int>(std::ranges::find(chats, chat) - chats.begin()));
    settle();
  }
  // The reader wheels up from the end; where the transcript then stands.
  double wheelUp() {
    TranscriptView& main = view.transcript();
    for (int i = 0; i < 3; ++i) {
      // An angle delta of 120 is one notch of a common wheel, and a positive one scrolls towards
      // the start. The event goes to the viewport, where a scroll area receives its wheel input.
      QWheelEvent wheel(QPointF(100, 100), main.viewport()->mapToGlobal(QPointF(100, 100)),
                        QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                        false);
      QCoreApplication::sendEvent(main.viewport(), &wheel);
    }
    settle();
    return main.offset();
  }
};

TEST(CanvasView, APreviewedChatStandsInForTheTranscriptWhichComesBackWhereItWas) {
  TwoChatPane pane;
  CanvasView& view = pane.view;
  std::shared_ptr<Workspace> workspace = pane.workspace;
  const auto settle = [&] { pane.settle(); };
  const auto highlight = [&](const std::string& chat) { pane.highlight(chat); };
  TranscriptView& main = view.transcript();
  TranscriptView& preview = view.previewTranscript();
  EXPECT_FALSE(preview.isVisible());
  ASSERT_GT(main.maxOffset(), 400);
  const double kept = pane.wheelUp();
  // Standing well away from the end matters: a transcript that merely jumped to its end on return
  // would otherwise pass the checks against this offset.
  ASSERT_LT(kept, main.maxOffset() - 100);
  // The mode line hears from the open chat's transcript that its latest output lies below.
  EXPECT_TRUE(view.latestBelow().get());

  pane.search("keep");
  highlight("B");
  ASSERT_TRUE(workspace->picker().preview().get());
  ASSERT_TRUE(preview.isVisible());
  EXPECT_FALSE(main.isVisible());
  EXPECT_TRUE(main.standingBy());
  EXPECT_EQ(main.offset(), kept);
  // The hit's message stands above the drawer, read-only; the open chat's rows are not there.
  const std::string hit = *workspace->picker().preview().get()->hit.message;
  auto* row = dynamic_cast<MessageRowView*>(preview.rowView(hit));
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->isVisible());
  EXPECT_TRUE(row->input().preview);
  // Both messages of chat B contain "keep", so either may be the hit; the expected text follows
  // the one chosen.
  EXPECT_EQ(row->input().node.text,
            hit == "B-p" ? "Do blueberries keep?" : "Blueberries keep a week.");
  EXPECT_LT(row->mapTo(&view, QPoint(0, 0)).y(), view.height() - view.pickerHeight().get());
  // rowView gives null for a message the transcript does not hold, which shows that chat A's rows
  // are absent and not just scrolled away.
  EXPECT_EQ(preview.rowView("A-r"), nullptr);
  // Headed by the previewed chat's title, which a preview never renames.
  auto* header = preview.findChild<TranscriptHeaderView*>();
  ASSERT_NE(header, nullptr);
  ASSERT_TRUE(header->header().heading);
  EXPECT_EQ(header->header().heading->text, "Berries");
  EXPECT_FALSE(header->header().heading->renames);
  EXPECT_TRUE(preview.testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(preview.focusPolicy(), Qt::NoFocus);

  // Another highlight replaces what the preview shows.
  highlight("A");
  ASSERT_EQ(workspace->picker().preview().get()->hit.chat, "A");
  EXPECT_EQ(preview.rowView("B-r"), nullptr);
  EXPECT_NE(preview.rowView(*workspace->picker().preview().get()->hit.message), nullptr);
  EXPECT_EQ(main.offset(), kept);

  // No preview: the open chat's transcript is back where it was.
  workspace->picker().setPreview(std::nullopt);
  settle();
  EXPECT_FALSE(preview.isVisible());
  EXPECT_TRUE(main.isVisible());
  EXPECT_EQ(main.offset(), kept);

  // A click on the scrim while a chat is previewed opens that chat.
  highlight("B");
  ASSERT_TRUE(preview.isVisible());
  // The earlier scrim test had no preview and only closed the drawer; here the same click also
  // changes the open chat.
  QTest::mouseClick(&view.drawerLayer(), Qt::LeftButton, {}, QPoint(20, 20));
  settle();
  EXPECT_EQ(workspace->editor().get().chat.id, "B");
  EXPECT_FALSE(workspace->drawer().get());
  EXPECT_FALSE(preview.isVisible());
  EXPECT_TRUE(main.isVisible());
  EXPECT_NE(main.rowView("B-r"), nullptr);
  // Chat B is short enough to show whole, so the flag must follow the newly opened chat and drop.
  EXPECT_FALSE(view.latestBelow().get());
}

TEST(CanvasView, APreviewKeepsTheMarkedLastMessageAboveTheDrawerUntilTheDrawerCloses) {
  TwoChatPane pane;
  TranscriptView& main = pane.view.transcript();
  TranscriptView& preview = pane.view.previewTranscript();
  const double kept = pane.wheelUp();

  // The hit is the chat's last message: the room kept for the drawer lets it rise above it.
  pane.search("quince");
  // Only the reply of the last turn mentions a quince, so the hit must be A-19r.
  pane.highlight("A");
  ASSERT_TRUE(pane.workspace->picker().preview().get());
  ASSERT_EQ(pane.workspace->picker().preview().get()->cursor, "A-19r");
  QWidget* row = preview.rowView("A-19r");
  ASSERT_NE(row, nullptr);
  ASSERT_TRUE(row->isVisible());
  const double drawerTop = pane.view.height() - pane.view.pickerHeight().get();
  // The row's lower edge is mapped, not its top, so the whole message must clear the drawer.
  EXPECT_LE(row->mapTo(&pane.view, QPoint(0, row->height())).y(), drawerTop);
  // The preview's cover follows its scroll, past the heading.
  EXPECT_EQ(preview.cover().amount().get(), 1);
  EXPECT_TRUE(preview.cover().pastHeading().get());

  // Closing the drawer brings the open chat back where the reader left it, and clears the
  // preview's cover.
  pane.workspace->closeDrawer();
  pane.settle();
  EXPECT_EQ(preview.cover().amount().get(), 0);
  EXPECT_FALSE(preview.cover().pastHeading().get());
  EXPECT_FALSE(preview.isVisible());
  EXPECT_TRUE(main.isVisible());
  EXPECT_EQ(main.offset(), kept);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
