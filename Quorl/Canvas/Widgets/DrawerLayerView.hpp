#pragma once

// The drawer layer over the pane: while a drawer is open, a clear scrim over the whole pane that
// takes every click outside the drawer (a click on it dismisses the drawer), and the drawer at
// the bottom, centred, within its kind's limits (`DrawerFrame`). The drawer's content comes from
// the factory the window installs; without one the drawer is empty. Each opening builds fresh
// content.

#include "Quorl/Workspace/Workspace.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace quorl {

class LayerMotion;

class DrawerLayerView : public QWidget {
  Q_OBJECT

 public:
  // Builds the content of an open drawer as a child of `parent`; none leaves the drawer empty.
  using Factory = std::function<QWidget*(const Drawer& drawer, QWidget* parent)>;

  explicit DrawerLayerView(std::shared_ptr<Workspace> workspace, QWidget* parent = nullptr);

  void setFactory(Factory factory);
  const Factory& factory() const { return factory_; }
  // The drawer's frame with its padding, in the layer's coordinates; empty while closed.
  QRect drawerFrame() const { return frame_; }
  QWidget* content() const { return content_; }
  LayerMotion& motion() const { return *motion_; }
  // The open drawer's height plus 16; 0 while closed.
  const Observable<double>& pickerHeight() const { return pickerHeight_; }

  // Places the drawer for the layer's size.
  void place();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void drawerChanged();
  void rebuild();

  std::shared_ptr<Workspace> workspace_;
  Factory factory_;
  std::optional<Drawer> shown_;
  QPointer<QWidget> content_;
  QRect frame_;
  LayerMotion* motion_;
  Observable<double> pickerHeight_{0};
  ScopedConnection watch_;
};

} // namespace quorl
