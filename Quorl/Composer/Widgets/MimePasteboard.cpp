/*
 * Presents Qt mime data, from the clipboard or a drop, as the workspace's pasteboard.
 * `QtPasteboard` lists local files and picture formats when it is built, while picture bytes are
 * read from the mime data when `data` is asked for them. The type lists built here decide which
 * formats count as pictures, and the clipboard's change counter lets a delayed read tell whether
 * the clipboard has moved on.
 */
#include "Quorl/Composer/Widgets/MimePasteboard.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <QUrl>

#include <atomic>
#include <utility>

namespace quorl {

namespace {

// Nothing is returned for a null image or a failed encoding, so a caller gets PNG bytes or no
// value.
std::optional<std::string> pastedPNG(const QImage& image) {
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
      // Qt's reader may name PNG and TIFF too; the check keeps each type in the list once, with
      // those two in front.
      if (!list.contains(name)) list.append(name);
    }
    return list;
  }();
  return types;
}

const QStringList& attachmentPasteboardTypes() {
  static const QStringList types = [] {
    QStringList list{QString::fromLatin1(Clipboard::fileURLType.data(),
                                         static_cast<qsizetype>(Clipboard::fileURLType.size()))};
    list.append(imagePasteboardTypes());
    return list;
  }();
  return types;
}

bool offersAttachmentTypes(const QMimeData* data) {
  // Asks a short-lived pasteboard, so this answer and an actual paste follow the same rule.
  return data && QtPasteboard(data).offersAttachments();
}

QString attachmentCaption(const QMimeData* data) {
  if (!data) return {};
  const QString type = QString::fromLatin1(Clipboard::captionType.data(),
                                           static_cast<qsizetype>(Clipboard::captionType.size()));
  return QString::fromUtf8(data->data(type));
}

std::int64_t clipboardChangeCount() {
  static std::atomic<std::int64_t> changes{0};
  // The first call connects the counter, once for the whole process. Changes before that call are
  // not counted, so it has to come before the moment to compare with.
  static const bool watching = [] {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
      QObject::connect(clipboard, &QClipboard::dataChanged, clipboard, [] { ++changes; });
    }
    return true;
  }();
  (void)watching;
  return changes.load();
}

QtPasteboard::QtPasteboard(const QMimeData* data, std::function<std::int64_t()> changeCount)
    : data_(data), changeCount_(std::move(changeCount)) {
  if (!data) return;
  if (data->hasUrls()) {
    for (const QUrl& url : data->urls()) {
      // Web addresses and other URLs that are not local files are left out.
      if (url.isLocalFile()) files_.emplace_back(url.toLocalFile().toStdString());
    }
  }
  const QStringList& pictures = imagePasteboardTypes();
  const QString qtImage = QString::fromLatin1(qtImageType.data(), qtImageType.size());
  for (const QString& format : data->formats()) {
    // Qt's own image format is accepted just when the data really holds an image.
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
  // Files come first and the picture types share one item after them; `data` depends on this
  // order.
  for (const auto& file : files_) items.push_back(Item{.file = file});
  if (!pictureTypes_.empty()) items.push_back(Item{.pictureTypes = pictureTypes_});
  return items;
}

std::optional<std::string> QtPasteboard::data(std::size_t index, const std::string& type) const {
  // The picture item follows the files: with two files it has index 2. File items carry no bytes
  // here, nor does anything once the mime data is gone.
  if (!data_ || index != files_.size()) return std::nullopt;
  if (type == qtImageType) return pastedPNG(qvariant_cast<QImage>(data_->imageData()));
  const QByteArray bytes = data_->data(QString::fromStdString(type));
  if (bytes.isEmpty()) return std::nullopt;
  return bytes.toStdString();
}

} // namespace quorl
