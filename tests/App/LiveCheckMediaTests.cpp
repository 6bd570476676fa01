#include "Quorl/App/LiveCheckMedia.hpp"

#include <QByteArray>
#include <QImage>

#include <gtest/gtest.h>
#include <poppler-qt6.h>

#include <memory>

namespace quorl {
namespace QUORL_FILE_SCOPE {

TEST(LiveCheckMedia, PageIsLetterSizedWithTheSentenceAtItsPlace) {
  const std::string pdf = livePdfPage("The harbor code is 7421.");
  std::unique_ptr<Poppler::Document> document =
      Poppler::Document::loadFromData(QByteArray(pdf.data(), static_cast<qsizetype>(pdf.size())));
  ASSERT_TRUE(document);
  ASSERT_EQ(document->numPages(), 1);
  std::unique_ptr<Poppler::Page> page = document->page(0);
  EXPECT_EQ(page->pageSizeF(), QSizeF(612, 792));
  EXPECT_EQ(page->text(QRectF()).simplified(), QStringLiteral("The harbor code is 7421."));
  // Points from the top: the baseline 680 points up from the bottom lies within the line's box,
  // near its foot, and the line starts an inch in.
  const auto words = page->textList();
  ASSERT_FALSE(words.empty());
  const QRectF first = words.front()->boundingBox();
  EXPECT_NEAR(first.left(), 72, 3);
  EXPECT_LT(first.top(), 792 - 680);
  EXPECT_GT(first.bottom(), 792 - 680 - 3);
  // A 28-point font's line box: its ascent and descent together, somewhat more than 28 points.
  EXPECT_GT(first.height(), 28);
  EXPECT_LT(first.height(), 28 * 1.6);
}

TEST(LiveCheckMedia, SquareIsAWholeRedPictureAndJunkDoesNotDecode) {
  const std::string png = liveRedSquare();
  EXPECT_TRUE(liveDecodesPicture(png));
  QImage square;
  ASSERT_TRUE(square.loadFromData(QByteArray(png.data(), static_cast<qsizetype>(png.size()))));
  EXPECT_EQ(square.size(), QSize(96, 96));
  for (const QPoint at : {QPoint(0, 0), QPoint(48, 48), QPoint(95, 95)}) {
    EXPECT_EQ(square.pixelColor(at), QColor(Qt::red));
  }
  EXPECT_FALSE(liveDecodesPicture("not a picture"));
  EXPECT_FALSE(liveDecodesPicture(""));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
