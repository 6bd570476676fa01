#pragma once

// The inspector layer: the rows the window installs, in a column with 6 points of padding, at
// their own height while they fit and scrolling when they don't. Behind them lies a click surface
// that locates no message, so a click on the inspector never reaches a message beneath it. The
// pane places the layer at the column's `inspectorLeading` and shows it with the pane's motion.

#include "QuorlCore/Platform/Signal.hpp"

#include <QPointer>
#include <QWidget>

class QScrollArea;

namespace quorl {

class LayerMotion;
class MessageHitRegionView;

class InspectorLayerView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int padding = 6;
  static constexpr int top = 8;
  static constexpr int bottom = 16;

  explicit InspectorLayerView(QWidget* parent = nullptr);

  // Takes the rows as the layer's content; none empties it.
  void setRows(QWidget* rows);
  QWidget* rows() const { return rows_; }
  // The rows scroll: they are taller than the room given.
  bool scrolls() const;
  LayerMotion& motion() const { return *motion_; }

  // The layer's height at `width` with at most `room` points available.
  int heightFor(int width, int room) const;
  // The rows' height may have changed (they rebuilt, or a row grew): the layer's own height is its
  // host's to set again.
  Signal<> rowsResized;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> rows_;
  QScrollArea* scroll_;
  MessageHitRegionView* region_;
  LayerMotion* motion_;
};

} // namespace quorl
