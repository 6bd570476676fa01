#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Passage/PassageStyle.hpp"
#include "Quorl/Passage/Widgets/PassageFonts.hpp"
#include "Quorl/Passage/Widgets/PassageTextView.hpp"
#include "Quorl/Workspace/Preferences.hpp"
#include "QuorlCore/Rendering/Markdown.hpp"

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using Role = Palette::Role;

StyledPassage converted(
    std::string_view markdown, const PassageStyle& style = [] {
      PassageStyle s;
      s.font = PassageFont{FontSpec{"System", 14}};
      return s;
    }()) {
  QtPassageMetrics metrics;
  const Preferences& preferences = Appearance::look().preferences().get();
  const PassageEnvironment environment{preferences, Appearance::look().palette().get(), false,
                                       metrics, nullptr};
  return style.attributedText(MarkdownDocument::parse(markdown).front().value(), std::nullopt,
                              environment);
}

QImage rendered(QWidget& widget) {
  QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

// The colour drawn at a point, un-premultiplied.
QColor at(const QImage& image, QPointF point) {
  return image.pixelColor(point.toPoint());
}

// The highest alpha among the pixels of `rect`.
int inkIn(const QImage& image, const QRect& rect) {
  int most = 0;
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right(); ++x)
      most = std::max(most, qAlpha(image.pixel(x, y)));
  }
  return most;
}

struct Window {
  QWidget window;
  PassageTextView* view = new PassageTextView;
  QLineEdit* after = new QLineEdit;

  Window() {
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(view);
    column->addWidget(after);
    window.resize(400, 200);
  }
  void show() {
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
};

TEST(PassageTextViewTest, PillsAndCodeBoxesArePaintedUnderTheirCharacters) {
  PassageTextView view;
  view.resize(400, 60);
  view.setPassage(converted("Note[^n] and `x` here\n\n[^n]: The note."));
  const std::u16string& text = view.passage().text();
  const std::size_t label = text.find(u'1') - 1; // the label's first spacer
  const std::size_t code = text.find(u'x') - 1;  // the code's first spacer

  // Without the message's definitions, a label is plain text: no pill.
  QImage image = rendered(view);
  const auto pillSpans = view.textLayout().spans(UTF16Range{label, 1});
  ASSERT_EQ(pillSpans.size(), 1u);
  // The label's digits are raised by 0.36 em; the pill is centred on them.
  const QPointF inPill(pillSpans[0].rect.center().x(), pillSpans[0].baseline - 14 * 0.36 - 4);
  EXPECT_EQ(qAlpha(image.pixel(inPill.toPoint())), 0);

  view.setHasFootnoteDefinitions(true);
  ASSERT_EQ(view.footnoteRanges().size(), 1u);
  image = rendered(view);
  const QColor pill = at(image, inPill);
  const QColor accent = Appearance::color(Role::accent);
  EXPECT_NEAR(pill.alpha(), 51, 3);
  EXPECT_NEAR(pill.red(), accent.red(), 8);
  EXPECT_NEAR(pill.blue(), accent.blue(), 8);

  // The code's spacer draws no glyph: only the box's ink at 0.075 shows there.
  const auto codeSpans = view.textLayout().spans(UTF16Range{code, 1});
  ASSERT_EQ(codeSpans.size(), 1u);
  const QColor box = at(image, codeSpans[0].rect.center());
  EXPECT_NEAR(box.alpha(), 19, 3);
  // Plain text's gaps stay clear.
  const auto plainSpans = view.textLayout().spans(UTF16Range{text.find(u"and") + 3, 1});
  EXPECT_EQ(qAlpha(image.pixel(plainSpans[0].rect.center().toPoint())), 0);
}

TEST(PassageTextViewTest, TableRulesAreDrawnAboveRowsThatFollowARuledLineFeed) {
  StyledPassage table;
  PassageAttributes cell;
  cell.font = PassageFont{FontSpec{"System", 14}};
  PassageAttributes ruled = cell;
  ruled.tableRule = 1.0;
  table.append(u"head", cell);
  table.append(u"\n", ruled);
  table.append(u"row one", cell);
  table.append(u"\n", cell);
  table.append(u"row two", cell);

  PassageTextView view;
  view.resize(300, 120);
  view.setPassage(table);
  QImage image = rendered(view);
  std::vector<double> tops;
  view.textLayout().forEachLine(0, 120,
                                [&](double top, double, std::size_t) { tops.push_back(top); });
  ASSERT_EQ(tops.size(), 3u);
  const auto ruleRow = [&](const QImage& drawn, double lineTop) {
    return qAlpha(drawn.pixel(290, static_cast<int>(std::floor(lineTop - 4 - 1))));
  };
  // No padding, no rules at all.
  EXPECT_EQ(ruleRow(image, tops[1]), 0);

  view.setTablePadding(4);
  image = rendered(view);
  EXPECT_EQ(ruleRow(image, tops[1]), 255);   // full width, at the rule's opacity
  EXPECT_EQ(ruleRow(image, tops[2]), 0);     // that line feed carries no rule
  EXPECT_EQ(qAlpha(image.pixel(290, 0)), 0); // nor does the first line
}

TEST(PassageTextViewTest, AViewNotYetPlacedHintsTheSizeItWasMeasuredAt) {
  // As a row's layout places its text: measured for the column first, then asked for its hint
  // while its width is still the default one.
  QWidget row;
  auto* view = new PassageTextView(&row);
  std::string text;
  for (int i = 0; i < 20; ++i) text += "A sentence of the reply that wraps in a narrow column. ";
  view->setPassage(converted(text));
  const int height = view->heightForWidth(600);
  EXPECT_EQ(view->sizeHint(), QSize(600, height));
  // Once placed, the hint is for the width it has.
  view->resize(300, 10);
  EXPECT_EQ(view->sizeHint(), QSize(300, view->heightForWidth(300)));
  EXPECT_GT(view->sizeHint().height(), height);
}

TEST(PassageTextViewTest, ArrivingTextFadesInAndEndsOpaque) {
  Window w;
  double clock = 100;
  w.view->setClock([&] { return clock; });
  w.view->setLive(true);
  w.show();
  const StyledPassage first = converted("Streaming words arrive");
  w.view->setPassage(first);
  ASSERT_TRUE(w.view->fading());
  const QRect text(0, 0, 150, 16);
  EXPECT_LT(inkIn(rendered(*w.view), text), 40); // just arrived: all but transparent

  clock += 0.1;
  w.view->step();
  const int part = inkIn(rendered(*w.view), text);
  EXPECT_GT(part, 40);
  EXPECT_LT(part, 250);

  clock += 1;
  w.view->step();
  EXPECT_FALSE(w.view->fading());
  const QImage settled = rendered(*w.view);
  // The same text never live draws the same pixels: the fade left nothing behind.
  PassageTextView plain;
  plain.resize(w.view->size());
  plain.setPassage(first);
  EXPECT_EQ(settled, rendered(plain));

  // A longer text appends in place, keeps the selection, and only the tail fades.
  w.view->setSelectedRange(UTF16Range{0, 4});
  StyledPassage longer = first;
  longer.append(u" and more", first.attributesAt(0));
  w.view->setPassage(longer);
  EXPECT_EQ(w.view->selectedRange(), (UTF16Range{0, 4}));
  ASSERT_EQ(w.view->fading(), true);
  EXPECT_EQ(w.view->passage(), longer);

  // A changed text replaces, dropping the selection; hiding the view stops the fade.
  w.view->setPassage(converted("Something else entirely"));
  EXPECT_EQ(w.view->selectedRange(), (UTF16Range{}));
  w.window.hide();
  EXPECT_FALSE(w.view->fading());
}

TEST(PassageTextViewTest, ReducedMotionAndHiddenViewsShowTextAtOnce) {
  Window w;
  w.view->setLive(true);
  w.view->setReduceMotion(true);
  w.show();
  w.view->setPassage(converted("Shown at once"));
  EXPECT_FALSE(w.view->fading());

  PassageTextView hidden;
  hidden.setLive(true);
  hidden.setPassage(converted("Never shown"));
  EXPECT_FALSE(hidden.fading());
}

TEST(PassageTextViewTest, TabStepsFromLabelToLabelThenLeavesTheView) {
  Window w;
  w.view->setHasFootnoteDefinitions(true);
  w.view->setPassage(converted("One[^a] two[^b].\n\n[^a]: A.\n\n[^b]: B."));
  std::vector<std::pair<int, bool>> opened;
  w.view->setFootnoteOpener([&](const FootnoteMarker& marker, bool pinned) {
    opened.emplace_back(marker.number, pinned);
  });
  w.show();
  ASSERT_EQ(w.view->footnoteRanges().size(), 2u);

  w.view->focusFootnote(0);
  EXPECT_EQ(w.view->focusedNote(), w.view->footnoteRanges()[0]);
  QTest::keyClick(w.view, Qt::Key_Tab);
  EXPECT_EQ(w.view->focusedNote(), w.view->footnoteRanges()[1]);
  EXPECT_EQ(w.view->selectedRange(), w.view->footnoteRanges()[1]);

  QTest::keyClick(w.view, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_TRUE(opened.empty());
  QTest::keyClick(w.view, Qt::Key_Return);
  EXPECT_EQ(opened, (std::vector<std::pair<int, bool>>{{2, true}}));

  QTest::keyClick(w.view, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(w.view->focusedNote(), w.view->footnoteRanges()[0]);
  w.view->focusFootnote(1);
  QTest::keyClick(w.view, Qt::Key_Tab); // past the last label: the next widget
  EXPECT_TRUE(w.after->hasFocus());
  EXPECT_EQ(w.view->focusedNote(), std::nullopt);
}

TEST(PassageTextViewTest, OnlyWebAndMailLinksOpenAndQuorlLinksGoToTheApplication) {
  PassageTextView view;
  view.resize(600, 40);
  std::vector<QString> opened;
  std::vector<QString> forApp;
  view.setLinkOpener([&](const QUrl& url) { opened.push_back(url.toString()); });
  view.setApplicationLinkHandler([&](const QUrl& url) { forApp.push_back(url.toString()); });
  struct Case {
    const char* link;
    bool opens;
    bool app;
  };
  const Case cases[] = {
      {"https://example.com/a", true, false}, {"http://example.com", true, false},
      {"mailto:me@example.com", true, false}, {"javascript:alert(1)", false, false},
      {"file:///etc/passwd", false, false},   {"quorl://chat/1", false, true},
      {"ftp://example.com", false, false}};
  for (const Case& c : cases) {
    opened.clear();
    forApp.clear();
    view.setPassage(converted(std::string("[here](") + c.link + ") then"));
    EXPECT_EQ(view.activateLink(0), c.opens || c.app) << c.link;
    EXPECT_EQ(opened.size(), c.opens ? 1u : 0u) << c.link;
    EXPECT_EQ(forApp.size(), c.app ? 1u : 0u) << c.link;
  }
  // A click on the link's characters opens it; a click on plain text does not.
  opened.clear();
  view.setPassage(converted("[here](https://example.com) then"));
  const auto link = view.textLayout().spans(UTF16Range{1, 1});
  QTest::mouseClick(&view, Qt::LeftButton, {}, link[0].rect.center().toPoint());
  const auto plain = view.textLayout().spans(UTF16Range{6, 1});
  QTest::mouseClick(&view, Qt::LeftButton, {}, plain[0].rect.center().toPoint());
  EXPECT_EQ(opened, (std::vector<QString>{QStringLiteral("https://example.com")}));
}

TEST(PassageTextViewTest, SizesFollowWrappingAndAreAtLeastOnePoint) {
  PassageTextView view;
  EXPECT_EQ(view.fittingSize(200), QSizeF(200, 1)); // empty text
  view.setPassage(converted("A line long enough to wrap at a narrow width, surely."));
  const QSizeF wide = view.fittingSize(2000);
  const QSizeF narrow = view.fittingSize(100);
  EXPECT_EQ(narrow.width(), 100);
  EXPECT_GT(narrow.height(), 2 * wide.height());
  view.setWraps(false);
  const QSizeF natural = view.fittingSize(100);
  EXPECT_GT(natural.width(), 200);
  EXPECT_EQ(natural, view.fittingSize(std::nullopt));
  EXPECT_EQ(natural.height(), wide.height());
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
