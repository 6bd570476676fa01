/*
 * Draws model icons and checks them by their pixels, then checks the style sheet that carries the
 * same icons as masks. A model id is first mapped to an icon name; that name gives a picture, and
 * an id without one gets a fallback drawing. The tests compare whole images, so size, position and
 * colour must agree exactly between the two sides.
 */
#include "Quorl/Transcript/Widgets/ModelIcon.hpp"

#include "QuorlCore/Providers/ModelIconName.hpp"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// Every icon name the model ids can give.
const std::vector<std::string> iconNames = {
    "claude",   "gemini",       "gemma",      "openai",  "meta",      "qwen",    "deepseek",
    "mistral",  "grok",         "kimi",       "zai",     "minimax",   "cohere",  "perplexity",
    "aws",      "nvidia",       "microsoft",  "ai21",    "liquid",    "hunyuan", "ibm",
    "yi",       "anthropic",    "arcee",      "baidu",   "bytedance", "google",  "inception",
    "moonshot", "nousresearch", "openrouter", "stepfun", "tencent",   "venice",  "xai"};

// The model's icon drawn at 24 pixels in opaque black on clear.
QImage drawn(const std::string& model, double side = 24) {
  // At the default side of 24 the icon starts at 4 and leaves 4 clear on every edge: 4 + 24 + 4 =
  // 32.
  QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  paintModelIcon(painter, QRectF(4, 4, side, side), model, Qt::black);
  painter.end();
  return image;
}

int inked(const QImage& image) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    // Counts every pixel with some opacity, so the soft edges of a drawing are included.
    for (int x = 0; x < image.width(); ++x) count += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
  }
  return count;
}

TEST(ModelIconTest, EveryIconNameHasADrawingOfItsOwn) {
  std::set<std::string> seen;
  for (const std::string& name : iconNames) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(modelIconRenderer(name));
    const auto image = modelIconImage(name, 24);
    ASSERT_TRUE(image);
    EXPECT_GT(inked(*image), 20);
    // No two icons are the same picture.
    const QByteArray bits(reinterpret_cast<const char*>(image->constBits()),
                          static_cast<int>(image->sizeInBytes()));
    // insert() reports false when the same bytes are already in the set, which is how two equal
    // pictures are caught.
    EXPECT_TRUE(seen.insert(bits.toStdString()).second);
  }
  EXPECT_FALSE(modelIconRenderer("nobody"));
}

TEST(ModelIconTest, AModelDrawsItsFamilyOrMakerAndAnUnknownOneItsInitialInARing) {
  struct Case {
    std::string model;
    std::string icon;
  };
  // The family wins over the maker, as claude does over anthropic. With no known family the maker
  // counts, as for google, and a known family is found even under an unknown maker, as for meta.
  const std::vector<Case> cases = {{"anthropic/claude-sonnet-4", "claude"},
                                   {"openai/gpt-4o", "openai"},
                                   {"google/palm-2", "google"},
                                   {"@lab/llama3.3-70b", "meta"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    ASSERT_EQ(ModelID::iconName(c.model), c.icon);
    // Places the icon's own picture in the same frame that drawn() uses, so equality shows that
    // the model's drawing is that picture and not the fallback.
    const QImage expected = [&] {
      QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::transparent);
      QPainter painter(&image);
      painter.drawImage(QRectF(4, 4, 24, 24), *modelIconImage(c.icon, 24));
      return image;
    }();
    EXPECT_EQ(drawn(c.model), expected);
  }
  // Neither a family nor a maker: the fallback still marks the model.
  const QImage unknown = drawn("vendor/small-context");
  EXPECT_GT(inked(unknown), 20);
  EXPECT_NE(unknown, drawn("openai/gpt-4o"));
  // The icon keeps to its square, whatever the frame's proportions.
  QImage wide(40, 12, QImage::Format_ARGB32_Premultiplied);
  wide.fill(Qt::transparent);
  QPainter painter(&wide);
  paintModelIcon(painter, QRectF(0, 0, 40, 12), "openai/gpt-4o", Qt::black);
  painter.end();
  // In a frame of 40 by 12 the square is 12 wide and centred, from x = 14 to 25, so the first 14
  // columns must stay clear.
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 14; ++x) EXPECT_EQ(qAlpha(wide.pixel(x, y)), 0) << x << "," << y;
  }
}

TEST(ModelIconTest, TheStyleSheetHasOneRulePerDrawnNameInNameOrder) {
  EXPECT_EQ(modelIconStyleSheet({}), "");
  EXPECT_EQ(modelIconStyleSheet({"nobody"}), "");
  // The names are given out of order and one has no drawing: claude must come first, openai
  // second, and "nobody" must leave no rule.
  const std::string sheet = modelIconStyleSheet({"openai", "claude", "nobody"});
  const auto split = sheet.find('\n');
  ASSERT_NE(split, std::string::npos);
  // One newline separates the two rules and none follows the last.
  EXPECT_EQ(sheet.find('\n', split + 1), std::string::npos);
  const std::string prefix = ".mark.mark-claude { display:inline-block; "
                             "--mask:url(data:image/png;base64,";
  EXPECT_EQ(sheet.substr(0, prefix.size()), prefix);
  // 17 is the length of the selector compared here.
  EXPECT_EQ(sheet.substr(split + 1, 17), ".mark.mark-openai");
  EXPECT_EQ(sheet.substr(split - 4, 4), "); }");
  EXPECT_EQ(sheet.back(), '}');
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
