#pragma once

// Attachments on the desktop's side: dragged or copied data as the workspace's pasteboard, the
// application's clipboard as the place copies go, and Qt's image reader as the picture reader
// beside the core's.

#include "Quorl/Workspace/Ports.hpp"

#include <QPointer>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QMimeData;

namespace quorl {

// The picture types attachments take, as MIME types: PNG, then TIFF, then every other type Qt's
// image reader reads. Built once.
const QStringList& imagePasteboardTypes();

// Mime data as items: one per local file its URLs name, then one for its picture data, whose
// types are those of the data's formats that are picture types, in the data's order. The data
// is read while it lives; a drop's data lives only as long as the drop.
class QtPasteboard final : public Pasteboard {
 public:
  // Qt's own form of a picture set in mime data, offered here as PNG bytes.
  static constexpr std::string_view qtImageType = "application/x-qt-image";

  // `changeCount` gives the clipboard's count of changes; a drag's data never changes, so without
  // one the count stays 0.
  explicit QtPasteboard(const QMimeData* data, std::function<std::int64_t()> changeCount = {});

  std::int64_t changeCount() const override;
  bool offersAttachments() const override;
  std::vector<Item> items() const override;
  std::optional<std::string> data(std::size_t index, const std::string& type) const override;

 private:
  QPointer<const QMimeData> data_;
  std::function<std::int64_t()> changeCount_;
  std::vector<std::filesystem::path> files_;
  std::vector<std::string> pictureTypes_;
};

// The application's clipboard. The desktop's clipboard holds one item: the items are written as
// one, each type taken from the first item that offers it, and every item's file URLs joined in
// one URL list.
class QtClipboard final : public Clipboard {
 public:
  bool write(const std::vector<Item>& items) override;
};

// QImageReader and QImage, which read formats libvips leaves out (BMP, TIFF, ICO, ...).
class QtPictureReader final : public PictureReader {
 public:
  bool recognizes(std::string_view header) const override;
  std::optional<std::string> pngData(std::string_view bytes) const override;
};

} // namespace quorl
