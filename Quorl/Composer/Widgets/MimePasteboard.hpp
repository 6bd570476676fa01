#pragma once

// Copied or dragged data as the workspace's pasteboard, and the types attachments travel in: the
// file URL list, PNG, TIFF and every picture type Qt's image reader reads, and the caption that a
// copy of attachments carries beside them.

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
// The file URL list, then the picture types: what the composer's text view accepts as
// attachments. Built once.
const QStringList& attachmentPasteboardTypes();
// Whether the data offers any attachment type.
bool offersAttachmentTypes(const QMimeData* data);
// The caption a paste of attachments inserts at the selection.
QString attachmentCaption(const QMimeData* data);
// Counts the changes of the application's clipboard since the first call: a paste's picture is
// read later only while the clipboard still holds what was pasted.
std::int64_t clipboardChangeCount();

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

} // namespace quorl
