/*
 * Checks the box around a block of code: its width between the column and the limit, where the
 * code and header sit in it, what is shown against what is copied, and which changes keep the
 * header. The tests go through the Block fixture, which owns the scheduler, the record of copies
 * and the view, and sizes the view to its own hint after each new block. Measurements depend on
 * the font, so expected widths are derived from the code view's natural width. Calling set() again
 * on the same fixture stands for an update, such as code still streaming in.
 */
#include "Quorl/Passage/Widgets/CodeBlockView.hpp"

#include "Quorl/Passage/PassageSelection.hpp"
#include "Quorl/Passage/Widgets/CodeBlockHeaderView.hpp"
#include "Quorl/Passage/Widgets/PassageOverflowView.hpp"
#include "Quorl/Passage/Widgets/PassageTextView.hpp"
#include "Quorl/Passage/Widgets/SearchablePassageView.hpp"

#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using namespace std::chrono_literals;

// The view is declared last and so destroyed first, while the scheduler, the record of copies and
// the host it was given still exist.
struct Block {
  ManualScheduler scheduler;
  std::vector<std::string> copied;
  PassageHost host{.group = std::make_shared<PassageSelection>(), .messageID = "M"};
  CodeBlockView view;

  Block() {
    view.setScheduler(&scheduler);
    // The callback captures this, so a Block has to stay where it was built.
    view.setCopier([this](const std::string& text) { copied.push_back(text); });
  }
  // The 7 is the block's place among the message's passages and comes back as the code view's
  // order. Nothing lays the view out here, so it is resized to its hint before geometry is read.
  void set(const std::string& code, std::optional<std::string> language = std::string("python"),
           double column = 300, double max = 600) {
    view.setBlock(code, std::move(language), 7, column, max, host);
    view.resize(view.sizeHint());
    view.show();
  }
  // The code's natural width inside the box's insets.
  int codeWidth() const { return view.code()->view().sizeHint().width() + 24; }
};

TEST(CodeBlockView, TheBoxGrowsWithTheCodeFromTheColumnToTheLimitThenScrolls) {
  struct Case {
    const char* name;
    int characters;
    bool scrolls;
  };
  for (const Case c : {Case{"narrow", 10, false}, Case{"wider than the column", 45, false},
                       Case{"wider than the limit", 200, true}}) {
    Block block;
    // The quotes and the assignment add 6 characters to the run of letters, so the middle case
    // shows 51.
    block.set("x = \"" + std::string(static_cast<std::size_t>(c.characters), 'a') + "\"\n");
    const int natural = block.codeWidth();
    // A natural width of 200 gives 300, one of 450 stays 450, and one of 1400 gives 600 and has to
    // scroll.
    const int expected = std::clamp(natural, 300, 600);
    EXPECT_EQ(block.view.sizeHint().width(), expected) << c.name;
    EXPECT_EQ(block.view.overflow()->width(), expected) << c.name;
    EXPECT_EQ(block.view.overflow()->scrolling(), c.scrolls) << c.name;
    EXPECT_EQ(block.view.overflow()->fading(), c.scrolls) << c.name;
    // The code sits 12 in from the left, under the 30-point header, with 12 below it.
    const QPoint origin = block.view.code()->mapTo(&block.view, QPoint());
    EXPECT_EQ(origin, QPoint(12, 30)) << c.name;
    EXPECT_EQ(block.view.sizeHint().height(), 30 + block.view.code()->height() + 12) << c.name;
    EXPECT_EQ(block.view.header()->geometry(), QRect(0, 0, expected, 30)) << c.name;
  }
  // Between the column and the limit the box is exactly as wide as the inset code.
  Block block;
  // The clamp above would also accept a box at the column's width, so this first makes sure the
  // code is wider than 300.
  block.set("x = \"" + std::string(45, 'a') + "\"");
  EXPECT_GT(block.codeWidth(), 300);
  EXPECT_EQ(block.view.width(), block.codeWidth());
}

TEST(CodeBlockView, AFinalLineFeedIsNotShownButIsCopied) {
  Block withFeed;
  withFeed.set("a = 1\nb = 2\n");
  Block without;
  without.set("a = 1\nb = 2");
  const PassageTextView& text = withFeed.view.code()->view();
  EXPECT_EQ(text.passage().text(), u"a = 1\nb = 2");
  // Equal sizes show that the final line feed adds no empty line to the box.
  EXPECT_EQ(withFeed.view.sizeHint(), without.view.sizeHint());
  // The code passage joins the message's group: no wrapping, a blank line before it.
  EXPECT_EQ(text.group(), withFeed.host.group.get());
  EXPECT_EQ(text.order(), std::vector<int>{7});
  EXPECT_EQ(text.separator(), "\n\n");
  EXPECT_FALSE(text.textLayout().wraps());

  CodeCopyButton* button = withFeed.view.header()->copyButton();
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(withFeed.copied, std::vector<std::string>{"a = 1\nb = 2\n"});
  EXPECT_TRUE(button->confirming());
  // More code while streaming keeps the confirmation and the header; it ends 1.4 s after the
  // press.
  CodeBlockHeaderView* header = withFeed.view.header();
  withFeed.set("a = 1\nb = 2\nc = 3\n");
  EXPECT_EQ(withFeed.view.header(), header);
  EXPECT_TRUE(button->confirming());
  // No virtual time has passed since the press, so the whole 1.4 s is still to run although the
  // code changed in between.
  withFeed.scheduler.advance(1400ms);
  EXPECT_FALSE(button->confirming());
  // The header was kept, so this press shows that it copies the current code and not the code it
  // was made with.
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(withFeed.copied.back(), "a = 1\nb = 2\nc = 3\n");
}

TEST(CodeBlockView, WithoutALanguageTheHeaderHasNoLabel) {
  // A missing language and an empty one have to look the same.
  for (const std::optional<std::string>& language :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    Block block;
    block.set("plain text", language);
    EXPECT_FALSE(block.view.header()->languageLabel()->isVisibleTo(&block.view));
    EXPECT_EQ(block.view.header()->copyButton()->geometry().right() + 1, block.view.width() - 6);
  }
  Block block;
  block.set("fn main() {}", std::string("rust"));
  EXPECT_TRUE(block.view.header()->languageLabel()->isVisibleTo(&block.view));
  EXPECT_EQ(block.view.header()->languageLabel()->text(), "rust");
}

TEST(CodeBlockView, EqualArgumentsChangeNothingAndNewWidthsResize) {
  Block block;
  block.set("let x = 1", std::string("swift"));
  CodeBlockHeaderView* header = block.view.header();
  block.set("let x = 1", std::string("swift"));
  EXPECT_EQ(block.view.header(), header);
  // The code is narrower than the column, so the box takes the column's 300, and 420 once the
  // column grows.
  EXPECT_EQ(block.view.sizeHint().width(), 300);
  block.set("let x = 1", std::string("swift"), 420, 600);
  EXPECT_EQ(block.view.sizeHint().width(), 420);
  // A new language makes the header anew.
  block.set("let x = 1", std::string("rust"), 420, 600);
  EXPECT_NE(block.view.header(), header);
  EXPECT_EQ(block.view.header()->languageLabel()->text(), "rust");
}

TEST(CodeBlockView, FiveThousandLinesBuildAndScroll) {
  std::string code;
  for (int i = 0; i < 5000; ++i) {
    // The trailing comments run from 0 to 89 letters, so line widths vary. The last line has 4999
    // % 90 = 49 of them, which is why the shown text ends in an x once its final line feed is
    // dropped.
    code += "let value" + std::to_string(i) + " = compute(" + std::to_string(i) + ") // " +
            std::string(static_cast<std::size_t>(i % 90), 'x') + "\n";
  }
  Block block;
  block.set(code, std::string("swift"));
  EXPECT_EQ(block.view.code()->view().passage().text().back(), u'x');
  // Ten points a line is a loose lower bound that does not depend on the font.
  EXPECT_GT(block.view.sizeHint().height(), 5000 * 10);
  EXPECT_EQ(block.view.width(), 600);
  EXPECT_TRUE(block.view.overflow()->scrolling());
  QImage image(block.view.width(), 400, QImage::Format_ARGB32_Premultiplied);
  // Paints the top 400 rows of a very tall view. Nothing is compared: the step passes by
  // finishing.
  block.view.render(&image, QPoint(), QRegion(0, 0, block.view.width(), 400));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
