/*
 * Puts copied items on the desktop clipboard and turns picture bytes into PNG through Qt's image
 * reader. Recognition inspects only the header, while conversion decodes the whole picture and
 * encodes it again, giving nothing if either step fails.
 */
#include "Quorl/App/QtPasteboard.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <QUrl>

#include <utility>

namespace quorl {

namespace {

QByteArray wrapped(std::string_view bytes) {
  // The array borrows the bytes without copying them, so the view's storage must outlive it; both
  // callers finish with it before returning.
  return QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::optional<std::string> pngOf(const QImage& image) {
  if (image.isNull()) return std::nullopt;
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) return std::nullopt;
  return png.toStdString();
}

} // namespace

bool QtPictureReader::recognizes(std::string_view header) const {
  QByteArray bytes = wrapped(header);
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  return !QImageReader::imageFormat(&buffer).isEmpty();
}

std::optional<std::string> QtPictureReader::pngData(std::string_view bytes) const {
  QImage image;
  if (!image.loadFromData(wrapped(bytes))) return std::nullopt;
  return pngOf(image);
}

bool QtClipboard::write(const std::vector<Item>& items) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return false;
  auto* data = new QMimeData;
  QList<QUrl> urls;
  for (const Item& item : items) {
    for (const auto& [type, bytes] : item.data) {
      const QString format = QString::fromStdString(type);
      if (type == fileURLType) {
        // One entry may list several URLs, one per line; trimming also removes the carriage return
        // of a CRLF ending, and blank lines add no URL.
        for (const QByteArray& line : QByteArray::fromStdString(bytes).split('\n')) {
          const QByteArray trimmed = line.trimmed();
          if (!trimmed.isEmpty()) urls.append(QUrl::fromEncoded(trimmed));
        }
      } else if (type == textType) {
        if (!data->hasText()) data->setText(QString::fromStdString(bytes));
      } else if (!data->hasFormat(format)) {
        data->setData(format, QByteArray::fromStdString(bytes));
      }
    }
  }
  if (!urls.isEmpty()) data->setUrls(urls);
  // The clipboard takes ownership of the data here, so it is neither deleted nor touched
  // afterwards.
  clipboard->setMimeData(data);
  return true;
}

} // namespace quorl
