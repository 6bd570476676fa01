// Input no model should send, drawn by a passage view: it lays out, paints, selects and copies
// without a crash, and its layout answers exact sizes.

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Passage/PassageStyle.hpp"
#include "Quorl/Passage/Widgets/PassageFonts.hpp"
#include "Quorl/Passage/Widgets/PassageTextView.hpp"
#include "Quorl/Workspace/Preferences.hpp"
#include "QuorlCore/Rendering/Markdown.hpp"

#include <QImage>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// Every block of `markdown` converted as the transcript converts it, joined by line feeds.
StyledPassage convertedBlocks(const std::string& markdown) {
  QtPassageMetrics metrics;
  const Preferences& preferences = Appearance::look().preferences().get();
  const PassageEnvironment environment{preferences, Appearance::look().palette().get(), false,
                                       metrics, nullptr};
  StyledPassage whole;
  for (const MarkdownDocument::Block& block : MarkdownDocument::parse(markdown)) {
    if (!whole.empty()) whole.append(u"\n", whole.attributesAt(whole.length() - 1));
    whole.append(PassageStyle(block, 1, environment)
                     .attributedText(block.value(), std::nullopt, environment));
  }
  return whole;
}

// Characters straight into a passage, as no Markdown parse would leave them.
StyledPassage raw(std::u16string_view text) {
  PassageAttributes attributes;
  attributes.font = PassageFont{FontSpec{"System", 13}};
  StyledPassage passage;
  passage.append(text, attributes);
  return passage;
}

// The highest alpha in a band of the view, drawn into an image.
int inkInBand(PassageTextView& view, int top, int height) {
  QImage image(view.width(), height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  view.render(&image, QPoint(), QRegion(0, top, view.width(), height));
  int most = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) most = std::max(most, qAlpha(image.pixel(x, y)));
  }
  return most;
}

struct Unusual {
  const char* name;
  std::function<StyledPassage()> passage;
  bool wraps = true;
};

TEST(PassageTextViewLimitsTest, UnusualInputLaysOutPaintsSelectsAndCopies) {
  const std::vector<Unusual> cases = {
      {"NULs", [] { return raw(std::u16string(u"a\0b\0\0c", 6) + u"\n\0\n" + u"tail"); }},
      {"NULs through Markdown",
       [] {
         static constexpr char text[] = "before\0after *x\0y*\n\n`\0`";
         return convertedBlocks(std::string(text, sizeof text - 1));
       }},
      {"lone surrogates",
       [] { return raw(u"high \xD800 low \xDC00 swapped \xDC00\xD800 end\xD83D"); }},
      {"a 1 MB line",
       [] {
         std::string line;
         while (line.size() < (1u << 20)) line += "word, another *word* and `code` ";
         return convertedBlocks(line);
       }},
      {"quotes nested 5,000 deep",
       [] { return convertedBlocks(std::string(5000, '>') + " deep\n\n" + "> > > three"); }},
      {"5,000 lines of code",
       [] {
         std::string code = "```c\n";
         for (int i = 0; i < 5000; ++i) code += "int value" + std::to_string(i) + " = 1;\n";
         return convertedBlocks(code + "```\n");
       },
       false},
  };
  for (const Unusual& c : cases) {
    SCOPED_TRACE(c.name);
    PassageTextView view;
    view.setWraps(c.wraps);
    view.setPassage(c.passage());
    const std::size_t length = view.passage().length();
    ASSERT_GT(length, 0u);

    const QSizeF size = view.fittingSize(c.wraps ? std::optional<double>(500) : std::nullopt);
    ASSERT_GE(size.height(), 1);
    // Widgets stop at 16,777,215 points; the tallest case here is far below.
    ASSERT_LT(size.height(), 1e7);
    view.resize(static_cast<int>(std::ceil(size.width())),
                static_cast<int>(std::ceil(size.height())));
    // The same question twice gets the same answer: sizes are exact, not estimates.
    EXPECT_EQ(view.fittingSize(c.wraps ? std::optional<double>(500) : std::nullopt), size);

    // Bands at the top, in the middle and at the bottom; the top one shows ink.
    const int band = std::min(300, view.height());
    EXPECT_GT(inkInBand(view, 0, band), 0);
    inkInBand(view, view.height() / 2, band);
    inkInBand(view, view.height() - band, band);

    // Selected whole, the last line shows the selection too, and a copy writes the text.
    view.setSelectedRange({0, length});
    EXPECT_GT(inkInBand(view, view.height() - band, band), 0);
    std::string copied;
    view.setCopier([&](const std::string& text) { copied = text; });
    EXPECT_TRUE(view.copy());
    EXPECT_EQ(copied, view.passage().copiedText({0, length}));
    EXPECT_FALSE(copied.empty());

    // Hit tests anywhere answer within the text.
    const std::optional<std::size_t> hit = view.characterIndex(QPointF(5, view.height() / 2.0));
    EXPECT_LT(hit.value_or(0), length);
  }
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
