#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Passage/Widgets/PassageLayout.hpp"

#include "Quorl/Workspace/Preferences.hpp"

#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QTextLayout>

#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// `length` characters of words in one paragraph, in runs of plain, bold and underlined text.
StyledPassage words(std::size_t length) {
  PassageAttributes plain;
  plain.font = PassageFont{FontSpec{"System", 13}};
  PassageAttributes bold = plain;
  bold.font.bold = true;
  PassageAttributes underlined = plain;
  underlined.underline = true;
  const PassageAttributes* sets[] = {&plain, &bold, &underlined};
  const std::u16string piece = u"lorem ipsum dolor sit amet, ";
  StyledPassage passage;
  for (std::size_t i = 0; passage.length() < length; ++i) {
    passage.append(std::u16string_view(piece).substr(0, length - passage.length()), *sets[i % 3]);
  }
  return passage;
}

// The band [top, top + height) of `layout` drawn `width` wide.
QImage band(const PassageLayout& layout, double width, double top, double height) {
  QImage image(static_cast<int>(width), static_cast<int>(std::ceil(height)),
               QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.translate(0, -top);
  layout.draw(painter, QRectF(0, top, width, height), {});
  return image;
}

// A paragraph too long to keep its glyphs is drawn and hit line by line; each line must look and
// answer as the same characters laid out in a paragraph short enough to be shaped whole.
TEST(PassageLayoutTest, ALongParagraphsLinesDrawAndHitAsAShortOnes) {
  constexpr double kWidth = 420;
  PassageLayout whole;
  whole.setPassage(words(9000));
  const double height = whole.layout(kWidth).height();

  // A line past the middle: the tail from its first character breaks into the same lines.
  const UTF16Range line = whole.charactersBetween(height * 0.7, height * 0.7);
  const std::vector<PassageLayout::Span> lineSpans = whole.spans({line.location, 1});
  ASSERT_EQ(lineSpans.size(), 1u);
  const double top = lineSpans[0].rect.top();
  const double lineHeight = lineSpans[0].rect.height();
  PassageLayout tail;
  tail.setPassage(whole.passage().tail(line.location));
  tail.layout(kWidth);
  ASSERT_LT(tail.passage().length(), 4000u);
  // The rows wholly inside the line, at the same fraction of a pixel below its top.
  const double rows = std::floor(lineHeight) - 1;
  EXPECT_EQ(band(whole, kWidth, std::ceil(top), rows),
            band(tail, kWidth, std::ceil(top) - top, rows));

  // Character by character, a span's middle hits its character, and a caret at a line's left
  // edge goes before its first character.
  for (std::size_t i = line.location; i < line.location + line.length; i += 7) {
    const std::vector<PassageLayout::Span> spans = whole.spans({i, 1});
    const std::vector<PassageLayout::Span> tails = tail.spans({i - line.location, 1});
    ASSERT_EQ(spans.size(), 1u) << i;
    ASSERT_EQ(tails.size(), 1u) << i;
    EXPECT_EQ(spans[0].rect.translated(0, -top), tails[0].rect) << i;
    if (spans[0].rect.width() > 0 && whole.passage().text()[i] != u' ') {
      EXPECT_EQ(whole.characterIndex(spans[0].rect.center()), i);
    }
  }
  EXPECT_EQ(whole.insertionIndex(QPointF(0, top + lineHeight / 2)), line.location);
  EXPECT_EQ(whole.insertionIndex(QPointF(0, height + 50)), whole.passage().length());

  // A selection's colours reach the line's own layout.
  PassageLayout::Overlay selected{{line.location, 10}, {}};
  selected.format.setBackground(Qt::red);
  QImage image(static_cast<int>(kWidth), static_cast<int>(lineHeight),
               QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    painter.translate(0, -top);
    whole.draw(painter, QRectF(0, top, kWidth, lineHeight), {selected});
  }
  // The line's top row, above every glyph.
  EXPECT_EQ(image.pixelColor(2, 0), QColor(Qt::red));
  EXPECT_EQ(image.pixelColor(static_cast<int>(kWidth) - 2, 0), QColor(Qt::white));
}

// A streamed paragraph grows a few words at a time and is laid out again from its last line on:
// after every growth it must break, draw and answer as the same text laid out whole.
TEST(PassageLayoutTest, AGrowingParagraphLaysOutAsTheWholeText) {
  constexpr double kWidth = 300;
  const auto styled = [](std::size_t length, bool indented) {
    StyledPassage passage = words(length);
    if (indented) {
      passage.update(0, passage.length(), [](PassageAttributes& a) {
        a.paragraph.firstLineHeadIndent = 12;
        a.paragraph.headIndent = 24;
        a.paragraph.lineSpacing = 3;
      });
    }
    return passage;
  };
  for (const bool indented : {false, true}) {
    SCOPED_TRACE(indented ? "indented and spaced" : "plain");
    PassageLayout grown;
    grown.setPassage(styled(90, indented));
    grown.layout(kWidth);
    // Steps of a few characters, cutting words: a last word may move to a new line.
    for (std::size_t length = 90; length < 1400;) {
      const std::size_t next = length + 7 + length % 23;
      grown.append(styled(next, indented).tail(length));
      length = next;
      PassageLayout whole;
      whole.setPassage(styled(length, indented));
      const QSizeF size = whole.layout(kWidth);
      const std::size_t laidBefore = grown.linesLaidOut();
      ASSERT_EQ(grown.layout(kWidth), size) << length;
      // Only the last line and what follows it were laid out again.
      EXPECT_LE(grown.linesLaidOut() - laidBefore, 2u) << length;
      std::vector<std::tuple<double, double, std::size_t>> wholeLines, grownLines;
      whole.forEachLine(0, size.height(), [&](double top, double height, std::size_t first) {
        wholeLines.emplace_back(top, height, first);
      });
      grown.forEachLine(0, size.height(), [&](double top, double height, std::size_t first) {
        grownLines.emplace_back(top, height, first);
      });
      ASSERT_EQ(grownLines, wholeLines) << length;
      if (length % 5 != 0) continue;
      // Now and then: the pixels, and what points and ranges answer.
      EXPECT_EQ(band(grown, kWidth, 0, size.height()), band(whole, kWidth, 0, size.height()))
          << length;
      for (std::size_t i = 0; i < length; i += 37) {
        const std::vector<PassageLayout::Span> spans = whole.spans({i, 5});
        ASSERT_EQ(grown.spans({i, 5}).size(), spans.size()) << i;
        for (std::size_t k = 0; k < spans.size(); ++k) {
          EXPECT_EQ(grown.spans({i, 5})[k].rect, spans[k].rect) << i;
        }
        // A character's middle (a space ending a line is not drawn, as in any long paragraph).
        if (whole.passage().text()[i] == u' ') continue;
        const std::vector<PassageLayout::Span> one = whole.spans({i, 1});
        ASSERT_EQ(one.size(), 1u) << i;
        const QPointF point = one[0].rect.center();
        EXPECT_EQ(grown.characterIndex(point), whole.characterIndex(point)) << i;
        EXPECT_EQ(grown.insertionIndex(point), whole.insertionIndex(point)) << i;
      }
    }
  }
}

// How many pixels of `image` are exactly `color`.
int pixelsOf(const QImage& image, QColor color) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) count += image.pixelColor(x, y) == color;
  }
  return count;
}

// Paragraphs of one run are drawn without formats, in a colour the layout sets itself: each in
// its own, whatever the painter held before, and the painter's pen is left as it was.
// Line spacing lies between lines: a passage ends at its last line, so the gap below it is the
// gap in front of the next block alone, as between the blocks joined in one text.
TEST(PassageLayoutTest, APassageEndsAtItsLastLine) {
  StyledPassage spaced = words(2000);
  spaced.update(0, spaced.length(), [](PassageAttributes& a) { a.paragraph.lineSpacing = 6; });
  StyledPassage tight = words(2000);
  PassageLayout a;
  a.setPassage(spaced);
  PassageLayout b;
  b.setPassage(tight);
  const double spacedHeight = a.layout(300).height();
  const double tightHeight = b.layout(300).height();
  const std::vector<PassageLayout::Span> last = b.spans({b.passage().length() - 1, 1});
  ASSERT_EQ(last.size(), 1u);
  EXPECT_DOUBLE_EQ(tightHeight, last[0].rect.bottom());
  const double lineCount = std::round(tightHeight / last[0].rect.height());
  ASSERT_GT(lineCount, 2);
  EXPECT_DOUBLE_EQ(spacedHeight - tightHeight, 6 * (lineCount - 1));
}

// Red, blue and struck red text in one large font.
struct Looks {
  PassageAttributes red, blue, struck;
};
Looks looks() {
  Looks l;
  l.red.font = PassageFont{FontSpec{"System", 30}, true};
  l.red.foreground = PassageColor::rgb(RGB::fromHex(0xFF0000));
  l.blue = l.red;
  l.blue.foreground = PassageColor::rgb(RGB::fromHex(0x0000FF));
  l.struck = l.red;
  l.struck.strikethrough = true;
  return l;
}

TEST(PassageLayoutTest, PlainParagraphsDrawInTheirOwnColours) {
  const auto [red, blue, struck] = looks();
  StyledPassage passage;
  passage.append(u"MMMM\n", red);
  passage.append(u"MMMM\n", blue);
  // The most of a paragraph goes in without a format, drawn in the pen: here the blue text after a
  // struck red word, and a long paragraph's lines, each laid out alone.
  passage.append(u"M ", struck);
  passage.append(u"MMMM\n", blue);
  passage.append(u"M ", struck);
  while (passage.length() < 6000) passage.append(u"MMMM ", blue);
  PassageLayout layout;
  layout.setPassage(std::move(passage));
  const QSizeF size = layout.layout(300);
  const std::vector<PassageLayout::Span> lines[] = {layout.spans({0, 4}), layout.spans({5, 4}),
                                                    layout.spans({10, 6}), layout.spans({17, 1}),
                                                    layout.spans({5990, 4})};

  QImage image(300, static_cast<int>(std::ceil(size.height())), QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setPen(Qt::green);
  layout.draw(painter, QRectF(QPointF(0, 0), size), {});
  EXPECT_EQ(painter.pen().color(), QColor(Qt::green));
  painter.end();
  EXPECT_EQ(pixelsOf(image, Qt::green), 0);
  const auto part = [&](const PassageLayout::Span& span) {
    return image.copy(span.rect.toAlignedRect());
  };
  const auto expect = [&](const PassageLayout::Span& span, QColor color, QColor absent) {
    EXPECT_GT(pixelsOf(part(span), color), 20) << span.rect.y();
    EXPECT_EQ(pixelsOf(part(span), absent), 0) << span.rect.y();
  };
  expect(lines[0].front(), Qt::red, Qt::blue);
  expect(lines[1].front(), Qt::blue, Qt::red);
  // The struck word's own line, then the blue after it.
  ASSERT_EQ(lines[2].size(), 1u);
  const QRectF word = layout.spans({10, 1}).front().rect;
  EXPECT_GT(pixelsOf(image.copy(word.toAlignedRect()), Qt::red), 20);
  EXPECT_EQ(pixelsOf(image.copy(word.toAlignedRect()), Qt::blue), 0);
  expect(layout.spans({12, 4}).front(), Qt::blue, Qt::red);
  expect(lines[3].front(), Qt::red, Qt::blue);
  expect(lines[4].front(), Qt::blue, Qt::red);
}

// What Qt is handed is a paragraph at a time: its text without the line feed, the unformatted
// characters in the pen of the look that holds most of them, a format range for each other look.
TEST(PassageLayoutTest, QtIsHandedEachParagraphWithItsPenAndRanges) {
  const auto [red, blue, struck] = looks();
  StyledPassage passage;
  passage.append(u"red\n", red);
  passage.append(u"x ", struck);
  passage.append(u"blue words", blue);
  PassageLayout layout;
  layout.setPassage(std::move(passage));
  const std::vector<PassageLayout::QtParagraph> handed = layout.qtParagraphs();
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed[0].text, "red");
  EXPECT_EQ(handed[0].pen, QColor(Qt::red));
  EXPECT_TRUE(handed[0].formats.isEmpty());
  EXPECT_EQ(handed[1].text, "x blue words");
  EXPECT_EQ(handed[1].pen, QColor(Qt::blue));
  ASSERT_EQ(handed[1].formats.size(), 1);
  EXPECT_EQ(handed[1].formats[0].start, 0);
  EXPECT_EQ(handed[1].formats[0].length, 2);
  EXPECT_TRUE(handed[1].formats[0].format.fontStrikeOut());
}

// A run's lean format (the font properties its face sets, the rest taken from the layout's font)
// must shape as its full one wherever `leanFits` lets a layout use it: the same glyphs, at the
// same places, from the same font.
TEST(PassageLayoutTest, LeanFormatsShapeAsFullOnes) {
  const Preferences& preferences = Appearance::look().preferences().get();
  const auto reading = [&](double size, FontWeight weight) {
    return PassageFont{Appearance::readingFont(preferences, size, weight)};
  };
  PassageFont bold = reading(13, FontWeight::regular);
  bold.bold = true;
  PassageFont italic = reading(13, FontWeight::regular);
  italic.italic = true;
  const PassageFont fonts[] = {
      reading(13, FontWeight::regular),
      bold,
      italic,
      reading(18, FontWeight::bold),
      reading(11.5, FontWeight::regular),
      PassageFont{Appearance::codeFont(preferences, 13)},
      PassageFont{FontSpec{std::string(Appearance::systemFamily), 10, FontWeight::semibold}, false,
                  false, true},
      PassageFont{FontSpec{std::string(Appearance::systemMonoFamily), 12}},
      PassageFont{FontSpec{"DejaVu Serif", 14}, false, true}};
  const QString text = QStringLiteral("Hamburgefonstiv fi ffl 0123 -> <= WAVE");
  const auto shaped = [&](const QFont& font, const QTextCharFormat& format) {
    QTextLayout layout(text, font);
    layout.setFormats({QTextLayout::FormatRange{0, static_cast<int>(text.size()), format}});
    layout.beginLayout();
    layout.createLine().setLineWidth(2000);
    layout.endLayout();
    return layout.glyphRuns();
  };
  int fits = 0;
  for (const PassageFont& base : fonts) {
    const QFont layoutFont = PassageFormats::shared().face(base);
    for (const PassageFont& font : fonts) {
      PassageAttributes attributes;
      attributes.font = font;
      attributes.underline = &font == &fonts[1];
      attributes.kern = &font == &fonts[2] ? 1.5 : 0;
      const PassageFormats::Formats formats =
          PassageFormats::shared().format(attributes, Appearance::look().palette().get(), false);
      if (!formats.leanFits(layoutFont)) continue;
      ++fits;
      const QList<QGlyphRun> lean = shaped(layoutFont, formats.lean);
      const QList<QGlyphRun> full = shaped(layoutFont, formats.full);
      ASSERT_EQ(lean.size(), full.size());
      for (qsizetype i = 0; i < lean.size(); ++i) {
        EXPECT_EQ(lean[i].glyphIndexes(), full[i].glyphIndexes());
        EXPECT_EQ(lean[i].positions(), full[i].positions());
        EXPECT_EQ(lean[i].rawFont().familyName(), full[i].rawFont().familyName());
        EXPECT_EQ(lean[i].rawFont().styleName(), full[i].rawFont().styleName());
        EXPECT_EQ(lean[i].rawFont().pixelSize(), full[i].rawFont().pixelSize());
        EXPECT_EQ(lean[i].underline(), full[i].underline());
      }
    }
  }
  // The reading faces name the same properties: a paragraph's runs mostly take the lean format.
  EXPECT_GE(fits, 40);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
