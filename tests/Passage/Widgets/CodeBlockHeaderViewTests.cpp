/*
 * Puts the bar above a code block through a simulated press and checks what it shows, what it
 * copies and where its button sits. The block takes a ManualScheduler, so the end of the
 * confirmation is reached by advancing virtual time instead of waiting. The header is built on
 * that block, a copier callback and the colours shared below. The last test needs no widget: it
 * draws the two button symbols to images and counts inked pixels in chosen corners.
 */
#include "Quorl/Passage/Widgets/CodeBlockHeaderView.hpp"

#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using namespace std::chrono_literals;

// Alpha of 64 or less counts as empty, which leaves out faint antialiased edges. QRect's bottom()
// and right() are inclusive, hence the <=: {4, 4, 12, 12} covers 4 to 15 both ways. The area must
// lie within the image.
int inkedPixels(const QImage& image, QRect area) {
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) count += qAlpha(image.pixel(x, y)) > 64;
  }
  return count;
}

// The four colours differ, so a label painted with the wrong one fails the palette check.
const CodeHeaderLook look{.font = QFont(),
                          .label = QColor(0x808080),
                          .button = QColor(0x404040),
                          .confirmed = QColor(0x2060c0),
                          .hover = QColor(0xe0e0e0)};

TEST(CodeBlockHeaderView, CopyingConfirmsUntilTheBlockEndsIt) {
  ManualScheduler scheduler;
  CodeBlock block("print(1)\n", std::string("python"), &scheduler);
  std::vector<std::string> written;
  CodeBlockHeaderView header(
      block, [&](const std::string& text) { written.push_back(text); }, look);
  header.resize(400, 30);
  header.show();

  EXPECT_EQ(header.height(), 30);
  EXPECT_EQ(header.languageLabel()->text(), "python");
  EXPECT_TRUE(header.languageLabel()->isVisibleTo(&header));
  EXPECT_EQ(header.languageLabel()->palette().color(QPalette::WindowText), look.label);
  EXPECT_EQ(header.languageLabel()->textFormat(), Qt::PlainText);
  CodeCopyButton* button = header.copyButton();
  EXPECT_EQ(button->accessibleName(), "Copy code");
  EXPECT_EQ(button->text(), "Copy");

  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(written, (std::vector<std::string>{"print(1)\n"}));
  EXPECT_TRUE(button->confirming());
  EXPECT_EQ(button->text(), "Copied");

  scheduler.advance(1400ms);
  EXPECT_FALSE(button->confirming());
  EXPECT_EQ(button->text(), "Copy");
}

TEST(CodeBlockHeaderView, WithoutALanguageTheButtonStaysAtTheTrailingEnd) {
  ManualScheduler scheduler;
  CodeBlock block("x", std::string(""), &scheduler);
  CodeBlockHeaderView header(block, {}, look);
  header.resize(400, 30);
  header.show();
  EXPECT_FALSE(header.languageLabel()->isVisibleTo(&header));
  // right() is the last column inside the button, so one more gives its edge: 394 in a header 400
  // wide.
  EXPECT_EQ(header.copyButton()->geometry().right() + 1, 400 - 6);
  // The button keeps its width when it confirms, so it does not jump.
  const int width = header.copyButton()->sizeHint().width();
  header.copyButton()->setConfirming(true);
  EXPECT_EQ(header.copyButton()->sizeHint().width(), width);
}

TEST(CodeBlockHeaderView, SymbolsAreTwoSquaresAndACheckMark) {
  // 24 points at a ratio of 2 make 48 device pixels a side, and the areas below are in device
  // pixels too.
  const QImage squares = copySymbol(Qt::black, 24, 2);
  const QImage check = checkSymbol(Qt::black, 24, 2);
  ASSERT_EQ(squares.size(), QSize(48, 48));
  EXPECT_EQ(squares.devicePixelRatio(), 2);
  // The square behind shows at the top left, the one in front fills the bottom right; the check
  // mark leaves the top left empty and dips at the bottom.
  EXPECT_GT(inkedPixels(squares, {4, 4, 12, 12}), 0);
  EXPECT_GT(inkedPixels(squares, {36, 36, 10, 10}), 0);
  EXPECT_EQ(inkedPixels(check, {0, 0, 12, 12}), 0);
  EXPECT_GT(inkedPixels(check, {16, 34, 8, 8}), 0);
  EXPECT_NE(squares, check);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
