/*
 * Folds a long prompt into a head, a bar and a tail, and checks their stacking, the selection they
 * share and the click that asks to expand. The excerpt is made first from the text and the fold's
 * limits, then handed to the view. The drag is built from raw mouse events because it starts in
 * one text view and ends in another. A second test covers the bar's wording by itself.
 */
#include "Quorl/Passage/PassageSelection.hpp"
#include "Quorl/Passage/Widgets/MarkdownSectionsView.hpp"
#include "Quorl/Passage/Widgets/PassageTextView.hpp"
#include "Quorl/Transcript/PromptFold.hpp"
#include "Quorl/Transcript/Widgets/FoldedPromptView.hpp"
#include "Quorl/Transcript/Widgets/PromptFoldButton.hpp"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// Thirty paragraphs are enough to fold. The footnote's reference and definition come last, so they
// test that definitions reach the shared selection.
std::string longPrompt() {
  std::string text;
  for (int i = 1; i <= 30; ++i) text += "line" + std::to_string(i) + " words\n\n";
  return text + "See this.[^n]\n\n[^n]: A note.\n";
}

void send(QWidget* target, QEvent::Type type, QPointF point, Qt::MouseButtons held) {
  // A move event names no button of its own; the buttons still down go in `held`, which is empty
  // for the release.
  const QMouseEvent event(type, point, point, target->mapToGlobal(point),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                          Qt::NoModifier);
  QApplication::sendEvent(target, const_cast<QMouseEvent*>(&event));
}

TEST(FoldedPromptView, ShowsHeadBarAndTailInOneSelectionAndExpandsOnClick) {
  const std::optional<PromptExcerpt> excerpt = PromptExcerpt::make(
      longPrompt(), 80, PromptFold::threshold, PromptFold::headLines, PromptFold::tailLines);
  ASSERT_TRUE(excerpt);
  FoldedPromptView view;
  int expanded = 0;
  view.setExpand([&] { ++expanded; });
  view.setExcerpt(*excerpt, 400, "p-1", {});
  view.resize(view.sizeHint());
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

  EXPECT_EQ(view.selection()->definitions(), excerpt->definitions);
  EXPECT_FALSE(view.selection()->definitions().empty());
  PromptFoldButton& bar = view.bar();
  EXPECT_EQ(bar.text().toStdString(), PromptFold::label(excerpt->hiddenLines));
  EXPECT_EQ(bar.accessibleName(), "Show full message");
  // Head, bar and tail stack 5 apart.
  EXPECT_EQ(bar.y(), view.head().height() + 5);
  // QRect::bottom() is the last row inside the bar, so 1 steps past it and 5 is the gap.
  EXPECT_EQ(view.tail().y(), bar.geometry().bottom() + 1 + 5);
  EXPECT_EQ(view.sizeHint().height(), view.tail().geometry().bottom() + 1);

  // A drag from the head into the tail selects across the bar.
  const auto heads = view.head().findChildren<PassageTextView*>();
  const auto tails = view.tail().findChildren<PassageTextView*>();
  ASSERT_FALSE(heads.empty());
  ASSERT_FALSE(tails.empty());
  PassageTextView* first = heads.front();
  PassageTextView* last = tails.back();
  QTest::mousePress(first, Qt::LeftButton, {}, QPoint(1, 3));
  // The end point lies near the lower right corner of the last text view but is given in the first
  // one's coordinates, because the view that took the press also gets the moves and the release.
  const QPointF end =
      first->mapFrom(&view, last->mapTo(&view, QPointF(last->width() - 1, last->height() - 2)));
  send(first, QEvent::MouseMove, end, Qt::LeftButton);
  send(first, QEvent::MouseButtonRelease, end, Qt::NoButton);
  const std::string selected = view.selection()->text();
  EXPECT_NE(selected.find("line1 words"), std::string::npos) << selected;
  EXPECT_NE(selected.find("See this"), std::string::npos) << selected;
  // The trailing space keeps the match to that one line. It sits in the folded part, so the
  // selection holds only what the head and tail show.
  EXPECT_EQ(selected.find("line12 "), std::string::npos) << selected;

  QTest::mouseClick(&bar, Qt::LeftButton);
  EXPECT_EQ(expanded, 1);
}

TEST(PromptFoldButton, OneHiddenLineAndTheExpandedForm) {
  PromptFoldButton bar;
  bar.setFold(false, 1);
  EXPECT_EQ(bar.text(), "1 more line");
  EXPECT_EQ(bar.accessibleDescription(), "1 hidden lines");
  bar.setFold(true, 1);
  EXPECT_EQ(bar.text(), "Collapse");
  EXPECT_EQ(bar.accessibleName(), "Collapse");
  EXPECT_EQ(bar.accessibleDescription(), "Expanded");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
