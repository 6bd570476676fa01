/*
 * Draws the live check's picture and PDF page in memory and tests whether bytes decode as an
 * image; liveMedia() bundles the three functions for the check. The PDF page uses the system font,
 * so the GUI application must exist first.
 */
#include "Quorl/App/LiveCheckMedia.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QFontDatabase>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

namespace quorl {

std::string liveRedSquare() {
  QImage square(96, 96, QImage::Format_ARGB32);
  {
    // The inner scope ends the painter before the image is encoded.
    QPainter painter(&square);
    painter.fillRect(QRect(0, 0, 96, 96), QColor(Qt::red));
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  square.save(&buffer, "PNG");
  return bytes.toStdString();
}

std::string livePdfPage(const std::string& sentence) {
  QByteArray bytes;
  {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    // One point per device unit, so the page's coordinates are the PDF's own.
    writer.setResolution(72);
    // The empty margins keep the painter's origin at the page's corner; a margin would shift the
    // text. With 792 points of height, a baseline at 680 from the bottom lies 112 from the top.
    writer.setPageLayout(QPageLayout(QPageSize(QSizeF(612, 792), QPageSize::Point),
                                     QPageLayout::Portrait, QMarginsF()));
    QPainter painter(&writer);
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(28);
    painter.setFont(font);
    // The painter's origin is the top-left corner: the baseline 680 points up from the bottom.
    painter.drawText(QPointF(72, 792 - 680), QString::fromStdString(sentence));
    // Ending the painter finishes the PDF while the writer and buffer still exist; `bytes`
    // outlives both.
    painter.end();
  }
  return bytes.toStdString();
}

bool liveDecodesPicture(std::string_view bytes) {
  QImage image;
  // No format is named, so Qt detects it from the content.
  return image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                            static_cast<int>(bytes.size())) &&
         !image.isNull();
}

LiveMedia liveMedia() {
  return {.redSquare = liveRedSquare, .pdfPage = livePdfPage, .decodes = liveDecodesPicture};
}

} // namespace quorl
