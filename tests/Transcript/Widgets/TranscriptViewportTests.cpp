#include "Quorl/Transcript/Widgets/TranscriptViewport.hpp"

#include "Quorl/Passage/Widgets/PassageTextView.hpp"
#include "Quorl/Transcript/Widgets/TranscriptMarker.hpp"

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace quorl {
namespace QUORL_FILE_SCOPE {

StyledPassage styled(std::u16string_view text) {
  PassageAttributes attributes;
  attributes.font = PassageFont{FontSpec{"System", 14}};
  StyledPassage passage;
  passage.append(text, attributes);
  return passage;
}

// A scrolled column of passages with the page marker at its top: a hidden passage high up, a
// short line in a tall box, a long wrapped paragraph and a second message under its strip.
struct Column {
  TranscriptViewport registry;
  QScrollArea area;
  QWidget* content = new QWidget;
  TranscriptMarker* page = nullptr;
  TranscriptMarker* strip = nullptr;
  PassageTextView* hidden = nullptr;
  PassageTextView* shortLine = nullptr;
  PassageTextView* paragraph = nullptr;
  PassageTextView* second = nullptr;

  Column() {
    content->resize(400, 3000);
    page = new TranscriptMarker(&registry, std::nullopt, content);
    hidden = add("M0", {0}, u"hidden text", 20, 40);
    hidden->hide();
    shortLine = add("M1", {0}, u"end", 100, 200);
    std::u16string words;
    for (int i = 0; i < 60; ++i) words += u"word" + std::u16string(1, u'a' + i % 26) + u" ";
    paragraph = add("M1", {1}, words, 400, 0);
    strip = new TranscriptMarker(&registry, "M2", content);
    strip->setGeometry(0, 1160, 300, 20);
    second = add("M2", {0}, u"second message", 1200, 0);
    area.setWidget(content);
    area.setFrameShape(QFrame::NoFrame);
    area.resize(420, 500);
    area.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&area));
  }

  // A passage at a document y; a height of 0 is its own height at 300 pt.
  PassageTextView* add(std::string message, std::vector<int> order, std::u16string_view text, int y,
                       int height) {
    auto* view = new PassageTextView(content);
    view->setWraps(true);
    view->setPassage(styled(text));
    view->setMessageID(std::move(message));
    view->setOrder(std::move(order));
    view->setGeometry(10, y, 300, height > 0 ? height : view->heightForWidth(300));
    return view;
  }
  void scrollTo(int y) { area.verticalScrollBar()->setValue(y); }
  // The top of the line of character `index`, in the viewport.
  double lineTop(PassageTextView* view, std::size_t index) {
    return view->textLayout().spans({index, 1}).front().rect.top() +
           view->mapTo(area.viewport(), QPoint(0, 0)).y();
  }
};

TEST(TranscriptViewportTest, MarkersAreFoundInTheViewportUntilTheyGo) {
  Column column;
  EXPECT_EQ(column.registry.page(), column.page);
  column.scrollTo(1000);
  const std::optional<TranscriptViewport::Found> found = column.registry.offset("M2");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->scrollView, &column.area);
  EXPECT_EQ(found->y, 160);
  EXPECT_EQ(column.registry.offsetOf("M9"), std::nullopt);

  // A marker outside any scroll area has no offset; a deleted one drops out.
  QWidget loose;
  TranscriptMarker elsewhere(&column.registry, "M3", &loose);
  EXPECT_EQ(column.registry.offsetOf("M3"), std::nullopt);
  delete column.strip;
  EXPECT_EQ(column.registry.view("M2"), nullptr);
  EXPECT_EQ(column.registry.offsetOf("M2"), std::nullopt);

  // Clicks pass through a marker to what lies beneath.
  column.strip = new TranscriptMarker(&column.registry, "M2", column.second);
  column.strip->setGeometry(0, 0, 300, 20);
  column.strip->show();
  EXPECT_EQ(column.second->childAt(5, 5), nullptr);
}

TEST(TranscriptViewportTest, TheReadingGlyphIsTheCharacterAtTheReadingLine) {
  Column column;
  // At the top: the short line is the first visible passage below the line (the hidden one
  // above it does not count); it lies below the line, so it is probed 1 pt below its top.
  std::optional<TranscriptBookmark::Glyph> glyph = column.registry.readingGlyph();
  ASSERT_TRUE(glyph);
  EXPECT_EQ(glyph->message, "M1");
  EXPECT_EQ(glyph->order, std::vector<int>{0});
  EXPECT_EQ(glyph->character, column.shortLine->textLayout().insertionIndex(QPointF(5, 1)));
  EXPECT_DOUBLE_EQ(glyph->y, column.lineTop(column.shortLine, glyph->character));

  // The line falls inside the short line's box but below its text: its last character.
  column.scrollTo(150);
  glyph = column.registry.readingGlyph();
  ASSERT_TRUE(glyph);
  EXPECT_EQ(glyph->order, std::vector<int>{0});
  EXPECT_EQ(glyph->character, 2u);

  // Inside the paragraph: the character whose line holds the reading line.
  column.scrollTo(460);
  glyph = column.registry.readingGlyph();
  ASSERT_TRUE(glyph);
  EXPECT_EQ(glyph->order, std::vector<int>{1});
  EXPECT_GT(glyph->character, 0u);
  EXPECT_LE(glyph->y, TranscriptViewport::readingLine);
  const auto line = column.paragraph->textLayout().spans({glyph->character, 1}).front().rect;
  EXPECT_GT(glyph->y + line.height(), TranscriptViewport::readingLine);
  EXPECT_DOUBLE_EQ(glyph->y, column.lineTop(column.paragraph, glyph->character));
}

TEST(TranscriptViewportTest, AGlyphIsLocatedWhereverItsPassageNowStands) {
  Column column;
  column.scrollTo(460);
  const std::optional<TranscriptBookmark::Glyph> glyph = column.registry.readingGlyph();
  ASSERT_TRUE(glyph);
  column.scrollTo(400);
  EXPECT_EQ(column.registry.locate(*glyph), glyph->y + 60);

  // The passage reflows narrower: the character's line moves down.
  column.paragraph->setGeometry(10, 400, 150, column.paragraph->heightForWidth(150));
  const std::optional<double> moved = column.registry.locate(*glyph);
  ASSERT_TRUE(moved);
  EXPECT_GT(*moved, glyph->y + 60);

  TranscriptBookmark::Glyph other = *glyph;
  other.order = {7};
  EXPECT_EQ(column.registry.locate(other), std::nullopt);
  other = *glyph;
  other.character = 100000;
  EXPECT_EQ(column.registry.locate(other), std::nullopt);
}

TEST(TranscriptViewportTest, NothingIsReadWithoutAPageInAScrollArea) {
  TranscriptViewport registry;
  EXPECT_EQ(registry.readingGlyph(), std::nullopt);
  QWidget loose;
  TranscriptMarker page(&registry, std::nullopt, &loose);
  EXPECT_EQ(page.size(), QSize(1, 1));
  EXPECT_TRUE(page.testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(registry.readingGlyph(), std::nullopt);
  EXPECT_EQ(registry.locate({.message = "M1"}), std::nullopt);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
