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

const QStringList& imagePasteboardTypes() {
  static const QStringList types = [] {
    QStringList list{QStringLiteral("image/png"), QStringLiteral("image/tiff")};
    for (const QByteArray& type : QImageReader::supportedMimeTypes()) {
      const QString name = QString::fromLatin1(type);
      if (!list.contains(name)) list.append(name);
    }
    return list;
  }();
  return types;
}

QtPasteboard::QtPasteboard(const QMimeData* data, std::function<std::int64_t()> changeCount)
    : data_(data), changeCount_(std::move(changeCount)) {
  if (!data) return;
  if (data->hasUrls()) {
    for (const QUrl& url : data->urls()) {
      if (url.isLocalFile()) files_.emplace_back(url.toLocalFile().toStdString());
    }
  }
  const QStringList& pictures = imagePasteboardTypes();
  const QString qtImage = QString::fromLatin1(qtImageType.data(), qtImageType.size());
  for (const QString& format : data->formats()) {
    if (pictures.contains(format) || (format == qtImage && data->hasImage())) {
      pictureTypes_.push_back(format.toStdString());
    }
  }
}

std::int64_t QtPasteboard::changeCount() const {
  return changeCount_ ? changeCount_() : 0;
}

bool QtPasteboard::offersAttachments() const {
  return !files_.empty() || !pictureTypes_.empty();
}

std::vector<Pasteboard::Item> QtPasteboard::items() const {
  std::vector<Item> items;
  for (const auto& file : files_) items.push_back(Item{.file = file});
  if (!pictureTypes_.empty()) items.push_back(Item{.pictureTypes = pictureTypes_});
  return items;
}

std::optional<std::string> QtPasteboard::data(std::size_t index, const std::string& type) const {
  if (!data_ || index != files_.size()) return std::nullopt;
  if (type == qtImageType) return pngOf(qvariant_cast<QImage>(data_->imageData()));
  const QByteArray bytes = data_->data(QString::fromStdString(type));
  if (bytes.isEmpty()) return std::nullopt;
  return bytes.toStdString();
}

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
  clipboard->setMimeData(data);
  return true;
}

} // namespace quorl
