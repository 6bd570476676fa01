#pragma once

// Shows and hides one layer of the chat pane with the pane's spring (`PaneMotion`): the layer
// fades in as it arrives and out as it leaves, and is hidden once it has left. Every layer over
// the pane goes through one of these, so they all move alike.

#include <QObject>
#include <QPointer>

class QGraphicsOpacityEffect;
class QVariantAnimation;
class QWidget;

namespace quorl {

class LayerMotion : public QObject {
  Q_OBJECT

 public:
  explicit LayerMotion(QWidget* layer);

  // Whether the layer is shown or on its way in.
  bool shown() const { return shown_; }
  // Starts the move to shown or hidden; nothing when already going there.
  void setShown(bool shown);
  // Jumps to the end of the running move.
  void finish();
  bool running() const;

  // Reduce motion: layers appear and leave at once. For every layer of the application.
  static void setStill(bool still);

 private:
  void apply(double visibility);

  QPointer<QWidget> layer_;
  QVariantAnimation* animation_;
  bool shown_ = false;
  double visibility_ = 0;
};

} // namespace quorl
