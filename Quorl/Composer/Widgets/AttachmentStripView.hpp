#pragma once

// A row of attachments (`AssetStrip`) in a horizontal scroll area: a chip per file, then a
// thumbnail per picture. Built for the composer it follows the window's draft and offers removing
// files and pictures, moving a picture one place earlier and dragging it to another place; built
// for a message it shows the attachments it is given, read only. Every edit goes through the
// draft's one attachment transaction, and a refused edit becomes the window's notice.

#include "Quorl/Composer/AssetStrip.hpp"
#include "Quorl/Composer/FilePreviewButton.hpp"
#include "Quorl/Look/Widgets/SharedViews.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <QScrollArea>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QHBoxLayout;
class QWheelEvent;

namespace quorl {

class SymbolButton;
class ThumbnailView;
class Workspace;

// A file's button: its kind's symbol (a download symbol while its bytes are missing) and its
// name cut in the middle; a press previews the file.
class FilePreviewButtonView : public HoverButton {
  Q_OBJECT

 public:
  FilePreviewButtonView(std::shared_ptr<Workspace> workspace, Attachment file,
                        QWidget* parent = nullptr);
  const FilePreviewButton& model() const { return model_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();
  QString shownName() const;

  std::shared_ptr<Workspace> workspace_;
  FilePreviewButton model_;
  ScopedConnection watch_;
};

// A file in the strip: its preview button and, while editing, its remove control, on the raised
// rounded background.
class FileChipView : public QWidget {
  Q_OBJECT

 public:
  FileChipView(std::shared_ptr<Workspace> workspace, AssetStrip::FileChip chip,
               QWidget* parent = nullptr);
  const AssetStrip::FileChip& chip() const { return chip_; }
  FilePreviewButtonView& button() const { return *button_; }
  // None for a message's strip.
  SymbolButton* removeButton() const { return remove_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  std::shared_ptr<Workspace> workspace_;
  AssetStrip::FileChip chip_;
  FilePreviewButtonView* button_;
  SymbolButton* remove_ = nullptr;
};

// A picture in the strip: its thumbnail and, while editing, the remove and move controls.
class PictureCellView : public QWidget {
  Q_OBJECT

 public:
  PictureCellView(std::shared_ptr<Workspace> workspace, AssetStrip::PictureCell cell,
                  std::vector<std::string> ids, QWidget* parent = nullptr);
  const AssetStrip::PictureCell& cell() const { return cell_; }
  ThumbnailView& thumbnail() const { return *thumbnail_; }
  SymbolButton* removeButton() const { return remove_; }
  SymbolButton* moveButton() const { return move_; }

 private:
  AssetStrip::PictureCell cell_;
  ThumbnailView* thumbnail_;
  SymbolButton* remove_ = nullptr;
  SymbolButton* move_ = nullptr;
};

class AttachmentStripView : public QScrollArea {
  Q_OBJECT

 public:
  // The composer's strip: the window's draft, editable.
  explicit AttachmentStripView(std::shared_ptr<Workspace> workspace, QWidget* parent = nullptr);
  // A message's strip: the attachments it is given, read only.
  AttachmentStripView(std::shared_ptr<Workspace> workspace, std::vector<std::string> pictures,
                      std::vector<Attachment> files, QWidget* parent = nullptr);

  bool isEditing() const { return editing_; }
  const std::vector<std::string>& pictures() const { return pictures_; }
  const std::vector<Attachment>& files() const { return files_; }
  std::vector<FileChipView*> chips() const;
  std::vector<PictureCellView*> cells() const;
  // Drops the picture at `from` where the strip's row has `x` (in the row's coordinates).
  void dropPicture(std::size_t from, int x);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Either direction of a wheel or a swipe moves the strip sideways.
  void wheelEvent(QWheelEvent* event) override;

 private:
  void follow();
  void showItems(std::vector<std::string> pictures, std::vector<Attachment> files);
  void rebuild();
  int firstCellX() const;

  std::shared_ptr<Workspace> workspace_;
  bool editing_;
  std::vector<std::string> pictures_;
  std::vector<Attachment> files_;
  QWidget* row_;
  QHBoxLayout* layout_;
  // The picture being dragged, and where the press began.
  std::optional<std::size_t> dragging_;
  QPoint pressedAt_;
  bool moved_ = false;
  ScopedConnection watch_;
};

} // namespace quorl
