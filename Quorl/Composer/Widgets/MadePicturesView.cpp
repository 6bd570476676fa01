/*
 * Lays out a reply's pictures in wrapping lines, each with a download button over its corner.
 * `layout` computes the frames for a given width, and the size hints and `place` all use it, so
 * what is measured matches what is shown. Pictures and buttons sit in two lists that share their
 * indexes. When a picture's size changes or the widget is resized, `place` runs again and shows
 * the buttons of pictures that have an image.
 */
#include "Quorl/Composer/Widgets/MadePicturesView.hpp"

#include "Quorl/Composer/AssetStrip.hpp"
#include "Quorl/Composer/Widgets/AssetSymbols.hpp"
#include "Quorl/Composer/Widgets/ThumbnailView.hpp"
#include "Quorl/Workspace/Forks.hpp"
#include "Quorl/Workspace/Workspace.hpp"

#include <QEvent>
#include <QPainter>

#include <algorithm>
#include <exception>

namespace quorl {

namespace {

constexpr int downloadSide = 28;
constexpr int downloadInset = 8;

// White on a translucent black disc, so it reads over any picture.
class MadePictureDownload : public QAbstractButton {
 public:
  explicit MadePictureDownload(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(downloadSide, downloadSide);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Download"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, isDown() ? 180 : 140));
    painter.drawEllipse(QRectF(rect()));
    const double side = 13;
    const QPointF centre = QRectF(rect()).center();
    paintAssetSymbol(painter, QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side),
                     "arrow.down.to.line", Qt::white);
  }
};

} // namespace

MadePicturesView::MadePicturesView(std::shared_ptr<Workspace> workspace,
                                   std::vector<std::string> ids, QWidget* parent)
    : QWidget(parent) {
  for (std::size_t index = 0; index < ids.size(); ++index) {
    const QString position = QString::number(index + 1);
    auto* picture = new ThumbnailView(workspace, AssetStrip::madePictureEdge, this);
    picture->setPicture(ids[index], QStringLiteral("Enlarge image ") + position);
    connect(picture, &ThumbnailView::enlarge, this,
            [workspace, ids, index] { workspace->setLightbox(AssetStrip::preview(ids, index)); });
    auto* download = new MadePictureDownload(this);
    download->setAccessibleName(QStringLiteral("Download image ") + position);
    connect(download, &QAbstractButton::clicked, this, [workspace, id = ids[index]] {
      // An exception must not leave a Qt slot, so a failed save becomes a notice.
      try {
        workspace->forks().saveImage(id);
      } catch (const std::exception& error) {
        workspace->showNotice(error.what());
      }
    });
    pictures_.push_back(picture);
    downloads_.push_back(download);
  }
  place();
}

// Fills lines from left to right. With a width of 700 and a spacing of 10, pictures of 420 by 300,
// 200 by 420 and 100 by 100 go to x 0 and x 430, and the third, which would end at 740, starts a
// new line at y 430, below the tallest of the first two.
std::vector<QRect> MadePicturesView::layout(int width) const {
  std::vector<QRect> frames;
  const int spacing = static_cast<int>(AssetStrip::madePictureSpacing);
  int x = 0;
  int y = 0;
  int lineHeight = 0;
  for (const ThumbnailView* picture : pictures_) {
    QSize size = picture->sizeHint();
    // A column narrower than the picture takes it whole, its shape kept.
    if (width > 0 && size.width() > width) {
      // A 420 by 300 picture in a column of 210 becomes 210 by 150. The floors of 1 prevent a
      // division by zero and a flat picture.
      size = QSize(width, std::max(1, size.height() * width / std::max(1, size.width())));
    }
    // The first picture of a line stays there whatever its width, so no line is left empty.
    if (x > 0 && x + size.width() > width) {
      x = 0;
      y += lineHeight + spacing;
      lineHeight = 0;
    }
    frames.emplace_back(QPoint(x, y), size);
    x += size.width() + spacing;
    lineHeight = std::max(lineHeight, size.height());
  }
  return frames;
}

int MadePicturesView::heightForWidth(int width) const {
  int bottom = 0;
  // `QRect::bottom` is the last row inside the frame, hence the + 1.
  for (const QRect& frame : layout(width)) bottom = std::max(bottom, frame.bottom() + 1);
  return bottom;
}

QSize MadePicturesView::sizeHint() const {
  int right = 0;
  int bottom = 0;
  // The largest width Qt allows stands for no limit, so the preferred size has the pictures side
  // by side.
  for (const QRect& frame : layout(QWIDGETSIZE_MAX)) {
    right = std::max(right, frame.right() + 1);
    bottom = std::max(bottom, frame.bottom() + 1);
  }
  return {right, bottom};
}

void MadePicturesView::place() {
  const std::vector<QRect> frames = layout(width());
  for (std::size_t i = 0; i < pictures_.size(); ++i) {
    pictures_[i]->setGeometry(frames[i]);
    const bool ready = !pictures_[i]->image().isNull();
    downloads_[i]->setVisible(ready);
    // For a 420 by 300 picture at the origin the button goes to 384, 264: the edge less the inset
    // of 8 and the side of 28.
    downloads_[i]->move(frames[i].right() + 1 - downloadInset - downloadSide,
                        frames[i].bottom() + 1 - downloadInset - downloadSide);
    downloads_[i]->raise();
  }
}

bool MadePicturesView::event(QEvent* event) {
  // A picture that arrived has its own size now: the row and whatever holds it measure again.
  if (event->type() == QEvent::LayoutRequest) {
    place();
    updateGeometry();
    return true;
  }
  return QWidget::event(event);
}

void MadePicturesView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

} // namespace quorl
