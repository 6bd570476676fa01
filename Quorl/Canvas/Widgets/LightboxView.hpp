#pragma once

// The lightbox layer: while the window's lightbox holds pictures, the one in front fitted in the
// pane at zoom 1 over a veil of the paper colour. A click anywhere or Escape closes it. A picture
// that can't be read shows its sentence in its place.

#include "QuorlCore/Platform/Signal.hpp"

#include <QImage>
#include <QWidget>

#include <memory>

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

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void refresh();

  std::shared_ptr<Workspace> workspace_;
  QWidget* area_;
  QImage picture_;
  QString problem_;
  std::string shownID_;
  LayerMotion* motion_;
  ScopedConnection watch_;
};

} // namespace quorl
