#pragma once

// The picture viewer over the pane: while the window's lightbox holds pictures, the one in front
// over a dimmed backdrop, fitted to the free space at first, zoomed by the wheel, a pinch or a
// double click, scrolled or dragged while larger than the space, paged by the arrow keys or a
// horizontal two-finger swipe, with a bar that names the position and the zoom. A click outside
// the picture or Escape closes it. A picture that can't be read shows its sentence in its place.
// The arithmetic is `ZoomableImage`'s.

#include "Quorl/Canvas/ZoomableImage.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <QImage>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

namespace quorl {

class LayerMotion;
class Workspace;

class LightboxView : public QWidget {
  Q_OBJECT

 public:
  // The object name of the picture's own area, which the window's press monitor looks for.
  static constexpr const char* pictureName = "pictureViewer";

  explicit LightboxView(std::shared_ptr<Workspace> workspace, QWidget* parent = nullptr);

  const QImage& picture() const { return picture_; }
  // The picture's frame in the layer, as laid out now.
  QRect pictureFrame() const;
  // Why the picture is missing; empty when it shows.
  const QString& problem() const { return problem_; }
  LayerMotion& motion() const { return *motion_; }
  const ZoomableImage& viewer() const { return viewer_; }
  // The bar's texts: the position (empty with one picture) and the zoom.
  QString positionText() const;
  QString zoomText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void refresh();
  void load(const std::string& id);
  void relayout();
  void step(int delta);
  QRectF space() const;
  ZoomableImage::Point inSpace(QPointF point) const;
  bool onPicture(QPointF point) const;

  std::shared_ptr<Workspace> workspace_;
  QWidget* area_;
  QImage picture_;
  QString problem_;
  std::string shownID_;
  std::optional<std::string> digest_;
  std::int64_t revision_ = -1;
  ZoomableImage viewer_;
  std::optional<QPointF> dragFrom_;
  LayerMotion* motion_;
  ScopedConnection watch_;
  ScopedConnection revisionWatch_;
};

} // namespace quorl
