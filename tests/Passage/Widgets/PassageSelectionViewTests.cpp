/*
 * Drives passage text views with synthetic mouse and key events to check a selection shared by
 * several of them, and checks search marks inside one view. A fixture stacks three views over a
 * common surface and gives all of them one selection group, so a drag begun in one view or in a
 * gap can reach the others. Character positions are turned into points through each view's own
 * text layout, then mapped into the coordinates of the widget that receives the event. Copied text
 * lands in a vector of the fixture. The surface must be shown before points are computed and
 * events sent.
 */
#include "Quorl/Passage/FormulaImages.hpp"
#include "Quorl/Passage/PassageSelection.hpp"
#include "Quorl/Passage/Widgets/PassageText.hpp"
#include "Quorl/Passage/Widgets/PassageTextView.hpp"
#include "Quorl/Passage/Widgets/PassageWhitespace.hpp"
#include "Quorl/Passage/Widgets/SearchablePassageView.hpp"

#include "tests/Workspace/WorkspaceTestSupport.hpp"

#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// The shared base attributes: the formula run copies them and adds only its attachment, and the
// search test builds its expected text from them too.
PassageAttributes plain() {
  PassageAttributes attributes;
  attributes.font = PassageFont{FontSpec{"System", 14}};
  return attributes;
}

StyledPassage styled(std::u16string_view text) {
  StyledPassage passage;
  passage.append(text, plain());
  return passage;
}

// Three passages in a column over the gap surface, the second holding a formula.
struct ThreePassages {
  // Declared before the surface, so it is destroyed after it and the group outlives the views the
  // surface owns.
  std::shared_ptr<PassageSelection> group = std::make_shared<PassageSelection>();
  PassageWhitespace surface;
  // Plain pointers: adding a view to the column makes it a child of the surface, which deletes it.
  std::vector<PassageTextView*> views;
  std::vector<std::string> copied;

  // Without a workspace the views get an expired pointer, which is enough for tests that only
  // select and copy. Tests of picking and quoting pass a real one.
  explicit ThreePassages(std::weak_ptr<Workspace> workspace = {}) {
    surface.setGroup(group);
    auto* column = new QVBoxLayout(&surface);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(24);
    StyledPassage second = styled(u"middle ");
    PassageAttributes formula = plain();
    // The formula takes one UTF-16 unit in the text, so the second passage is 7 + 1 + 4 = 12 units
    // long, while copying writes the longer source in its place.
    auto image = std::make_shared<FormulaImage>();
    image->source = "\\frac{a}{b}";
    image->width = 12;
    image->height = 12;
    formula.attachment = image;
    second.append(std::u16string(1, kAttachmentCharacter), formula);
    second.append(u" end", plain());
    const StyledPassage texts[] = {styled(u"alpha beta gamma"), second,
                                   styled(u"delta epsilon zeta")};
    for (int i = 0; i < 3; ++i) {
      auto* view = new PassageTextView;
      // The second number of the order is the place in the column. The separator belongs to the
      // passage it stands before: the third one's "\n--\n" shows up between passages two and three
      // in the copied text.
      PassageText{.text = texts[i],
                  .group = group,
                  .order = {0, i},
                  .workspace = workspace,
                  .messageID = "A-r",
                  .separator = i == 2 ? std::string("\n--\n") : std::string("\n\n")}
          .update(*view);
      // The lambda holds this, so the fixture has to stay where it was built for as long as its
      // views can copy.
      view->setCopier([this](const std::string& text) { copied.push_back(text); });
      column->addWidget(view);
      views.push_back(view);
    }
    column->addStretch();
    surface.resize(400, 300);
    surface.show();
    // EXPECT rather than ASSERT, because a fatal assertion returns from its function and cannot be
    // used in a constructor.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&surface));
  }

  // A point in the first quarter of character `index` of passage `view` (a caret put there goes
  // before the character), in that view's coordinates.
  QPointF at(int view, std::size_t index) const {
    // One character should give exactly one span. The early return below keeps an empty result
    // from reaching front(), after the failure is already recorded.
    const auto spans = views[view]->textLayout().spans(UTF16Range{index, 1});
    EXPECT_EQ(spans.size(), 1u);
    if (spans.empty()) return {};
    const QRectF rect = spans.front().rect;
    return {rect.left() + rect.width() / 4, rect.center().y()};
  }
  // A point of one view in another's coordinates.
  QPointF in(QWidget* target, int view, QPointF point) const {
    // Goes through the surface, the common ancestor of all views. The result may lie outside the
    // target's own rectangle, just as a drag that has left the pressed widget reports it.
    return target->mapFrom(&surface, views[view]->mapTo(&surface, point));
  }
};

// Delivers straight to the target, as Qt does for the widget that took the press, wherever the
// pointer is. A move names no button of its own and only lists those held; a release names the
// left button but no longer lists it as held.
void send(QWidget* target, QEvent::Type type, QPointF point, Qt::MouseButtons held) {
  const QPointF global = target->mapToGlobal(point);
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, point, point, global, button, held, Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

TEST(PassageSelectionViewTest, ADragAcrossThreePassagesCopiesTailMiddleAndHeadWithFormulas) {
  ThreePassages p;
  PassageTextView* first = p.views[0];
  QTest::mousePress(first, Qt::LeftButton, {}, p.at(0, 6).toPoint()); // "b|eta"
  ASSERT_TRUE(first->mouseSelection());
  // The moves keep going to the first view although the points lie over the second and third.
  send(first, QEvent::MouseMove, p.in(first, 1, p.at(1, 2)), Qt::LeftButton);
  send(first, QEvent::MouseMove, p.in(first, 2, p.at(2, 3)), Qt::LeftButton);
  send(first, QEvent::MouseButtonRelease, p.in(first, 2, p.at(2, 3)), Qt::NoButton);
  EXPECT_FALSE(first->mouseSelection());

  // The focused passage shows its share as its selection, the others as highlights.
  EXPECT_EQ(first->selectedRange(), (UTF16Range{6, 10}));
  // The middle passage is covered whole, all 12 units, though the pointer only touched its
  // character 2.
  EXPECT_EQ(p.views[1]->dragRange(), (UTF16Range{0, p.views[1]->passage().length()}));
  EXPECT_EQ(p.views[1]->selectedRange(), (UTF16Range{}));
  EXPECT_EQ(p.views[2]->dragRange(), (UTF16Range{0, 3}));

  EXPECT_TRUE(first->canCopy());
  // The key goes to the first view alone, yet the text gathers every share in column order.
  QTest::keyClick(first, Qt::Key_C, Qt::ControlModifier);
  ASSERT_EQ(p.copied.size(), 1u);
  EXPECT_EQ(p.copied.front(), "beta gamma\n\nmiddle \\frac{a}{b} end\n--\ndel");

  // A fresh press clears every share.
  QTest::mouseClick(p.views[1], Qt::LeftButton, {}, p.at(1, 1).toPoint());
  for (PassageTextView* view : p.views) EXPECT_EQ(view->memberSelection().length, 0u);
  EXPECT_FALSE(p.views[1]->canCopy());
}

// A press elsewhere in the window (a button beside the passages that takes no focus) lets go of
// the whole selection;
// a press in another window keeps it.
TEST(PassageSelectionViewTest, APressElsewhereInTheWindowClearsEveryShare) {
  ThreePassages p;
  auto* button = new QPushButton(QStringLiteral("Elsewhere"), &p.surface);
  // Taking no focus, the button cannot clear the selection through a focus change; the press
  // itself has to do it.
  button->setFocusPolicy(Qt::NoFocus);
  button->setGeometry(300, 260, 90, 30);
  // A child added to a parent already on screen stays hidden until it is shown.
  button->show();
  QWidget other;
  other.resize(100, 100);
  other.show();
  const auto selectAcross = [&] {
    PassageTextView* first = p.views[0];
    // The other window may have taken the focus in between, so each round sets it anew. A failed
    // ASSERT in here leaves only the lambda, not the test.
    first->setFocus();
    QTest::mousePress(first, Qt::LeftButton, {}, p.at(0, 6).toPoint());
    send(first, QEvent::MouseMove, p.in(first, 2, p.at(2, 3)), Qt::LeftButton);
    send(first, QEvent::MouseButtonRelease, p.in(first, 2, p.at(2, 3)), Qt::NoButton);
    ASSERT_EQ(QApplication::focusWidget(), first);
    ASSERT_EQ(p.views[2]->dragRange(), (UTF16Range{0, 3}));
  };

  selectAcross();
  QTest::mousePress(&other, Qt::LeftButton, {}, QPoint(50, 50));
  EXPECT_EQ(p.views[2]->dragRange(), (UTF16Range{0, 3}));
  QTest::mouseRelease(&other, Qt::LeftButton, {}, QPoint(50, 50));

  selectAcross();
  QTest::mousePress(button, Qt::LeftButton, {}, QPoint(10, 10));
  for (PassageTextView* view : p.views) {
    EXPECT_EQ(view->memberSelection().length, 0u);
    EXPECT_FALSE(view->dragRange());
  }
  QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(10, 10));
}

TEST(PassageSelectionViewTest, APressInAGapStartsInTheNearerPassageAndDragsFromThere) {
  ThreePassages p;
  const QRect one = p.views[0]->geometry();
  const QRect two = p.views[1]->geometry();
  // With more than 10 between the two, a point 3 above the second passage is over 7 away from the
  // first.
  ASSERT_GT(two.top() - one.bottom(), 10);
  // Just above the second passage: nearer to it than to the first.
  const QPointF gap(50, two.top() - 3);
  QTest::mousePress(&p.surface, Qt::LeftButton, {}, gap.toPoint());
  ASSERT_EQ(p.surface.origin(), p.views[1]);
  EXPECT_TRUE(p.views[1]->mouseSelection());
  // The surface took the press, so it also receives the moves, in its own coordinates.
  const QPointF end = p.in(&p.surface, 2, p.at(2, 5));
  send(&p.surface, QEvent::MouseMove, end, Qt::LeftButton);
  send(&p.surface, QEvent::MouseButtonRelease, end, Qt::NoButton);
  EXPECT_EQ(p.surface.origin(), nullptr);
  EXPECT_EQ(p.views[0]->memberSelection().length, 0u);
  // The drag starts above the passage, so its share begins at 0 and runs to its end.
  EXPECT_EQ(p.views[1]->memberSelection(), (UTF16Range{0, p.views[1]->passage().length()}));
  EXPECT_EQ(p.views[2]->memberSelection(), (UTF16Range{0, 5}));
  ASSERT_TRUE(p.views[1]->copy());
  // The middle passage opens the copy, so its own separator is left out.
  EXPECT_EQ(p.copied.back(), "middle \\frac{a}{b} end\n--\ndelta");
}

TEST(PassageSelectionViewTest, ADoubleClickSelectsAWordAndATripleClickItsParagraph) {
  ThreePassages p;
  PassageTextView* view = p.views[2];
  const QPointF point = p.at(2, 8); // in "epsilon"
  // Sends ordinary presses, never a double-click event, so the view has to count clicks from the
  // timestamps. Presses 50 apart build up from caret to word to paragraph; the later gap of 99,900
  // starts over.
  const auto press = [&](ulong timestamp) {
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent event(type, point, point, view->mapToGlobal(point), Qt::LeftButton,
                        type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                        Qt::NoModifier);
      event.setTimestamp(timestamp);
      QApplication::sendEvent(view, &event);
    }
  };
  press(100000);
  EXPECT_EQ(view->selectedRange(), (UTF16Range{8, 0}));
  press(100050);
  // "delta " takes units 0 to 5, so "epsilon" begins at 6 and is 7 long; the whole paragraph is
  // 18.
  EXPECT_EQ(view->selectedRange(), (UTF16Range{6, 7}));
  press(100100);
  EXPECT_EQ(view->selectedRange(), (UTF16Range{0, 18}));
  EXPECT_EQ(view->mouseSelection(), std::nullopt);
  press(200000); // long after: a single click again
  EXPECT_EQ(view->selectedRange().length, 0u);
}

TEST(PassageSelectionViewTest, ClicksMoveTheCursorAndTheMenuSelectsAWordToQuote) {
  testing::WorkspaceFixture fixture;
  const std::shared_ptr<Workspace> workspace = fixture.startOnOneChat();
  ThreePassages p(workspace);
  // Read before the click, so the checks can tell the single step up from whatever value the start
  // left. The view keeps the number from before that step.
  const std::int64_t ticket = workspace->focusTicket().get();

  // A plain click on text picks the message and gives the composer its focus back.
  QTest::mouseClick(p.views[0], Qt::LeftButton, {}, p.at(0, 2).toPoint());
  EXPECT_EQ(workspace->navigation().pickedTurn().get(), std::optional<std::string>("A-r"));
  EXPECT_EQ(workspace->focusTicket().get(), ticket + 1);
  EXPECT_EQ(p.views[0]->heldSince(), ticket);

  // A right press on a word outside the selection selects that word and offers the items.
  p.views[1]->showSelection({0, 3});
  // Character 13 is the first "m" of "gamma", which covers units 11 to 15. The share in the second
  // passage is dropped, as the new word lies outside it.
  std::unique_ptr<QMenu> menu(p.views[0]->passageMenu(p.at(0, 13)));
  ASSERT_TRUE(menu);
  QStringList titles;
  for (QAction* action : menu->actions()) titles << action->text();
  EXPECT_EQ(titles, (QStringList{"Look Up", "Search with Google", "", "Copy", "Quote"}));
  EXPECT_EQ(p.views[0]->selectedRange(), (UTF16Range{11, 5}));
  EXPECT_EQ(p.views[1]->memberSelection().length, 0u);
  // The separator with its empty title counts as an action, which puts "Quote" at index 4.
  menu->actions()[4]->trigger();
  EXPECT_NE(workspace->draft().get().text.find("gamma"), std::string::npos);

  // Past the last character there is no menu.
  EXPECT_EQ(p.views[0]->passageMenu(QPointF(p.views[0]->width() - 2, 4)), nullptr);
}

TEST(SearchablePassageViewTest, EveryHitIsMarkedAndTheSelectionStays) {
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* searchable = new SearchablePassageView;
  column->addWidget(searchable);
  window.resize(300, 200);
  const std::u16string text = u"R\u00e9sum\u00e9 one.\nAnother line, then resume again.";
  searchable->setPassage(PassageText{
      .text = styled(text), .group = std::make_shared<PassageSelection>(), .order = {3}});
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  searchable->view().setSelectedRange({0, 3});
  std::vector<QRectF> reported;
  QObject::connect(searchable, &SearchablePassageView::matchChanged,
                   [&](const QRectF& strip) { reported.push_back(strip); });

  // Matching ignores case and accents: "RESUME" finds both "Résumé" at 0 and "resume" at 31. Each
  // accented letter is a single unit here, so both marks are 6 long.
  searchable->setSearch({"RESUME", "line"}, std::nullopt);
  std::vector<UTF16Range> marked;
  const StyledPassage& shown = searchable->view().passage();
  // Marks are read back as runs with a background, in text order and not in the order of the
  // terms.
  for (const StyledPassage::Run& run : shown.runs()) {
    if (shown.attributes(run).background) marked.push_back({run.begin, run.length()});
  }
  EXPECT_EQ(marked, (std::vector<UTF16Range>{{0, 6}, {20, 4}, {31, 6}}));
  EXPECT_EQ(searchable->firstMatch(), 0u);
  EXPECT_EQ(searchable->view().selectedRange(), (UTF16Range{0, 3}));
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported.front().top(), searchable->matchStrip()->top());
  EXPECT_GT(reported.front().height(), 0);

  // A term only on the second line moves the strip down.
  searchable->setSearch({"another"}, std::nullopt);
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_GT(reported.back().top(), reported.front().top());

  // Terms gone: the plain text is back, the selection still there.
  searchable->setSearch({}, std::nullopt);
  EXPECT_EQ(searchable->view().passage(), styled(text));
  EXPECT_EQ(searchable->firstMatch(), std::nullopt);
  EXPECT_EQ(searchable->view().selectedRange(), (UTF16Range{0, 3}));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
