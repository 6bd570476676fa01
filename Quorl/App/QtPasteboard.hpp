#pragma once

// Attachments on the desktop's side: the application's clipboard as the place copies go, and Qt's
// image reader as the picture reader beside the core's. Dragged or copied data as the workspace's
// pasteboard is the composer's (MimePasteboard.hpp), included here for the window's drops.

#include "Quorl/Composer/Widgets/MimePasteboard.hpp"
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
