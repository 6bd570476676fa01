#pragma once

// The window's detail panel as a sheet over the pane: while the workspace holds a panel, a dimmed
// scrim over the whole pane that takes every click (the sheet is modal to its tab), and the
// panel's content on a card near the top, centred. The content comes from the factory the window
// installs; a panel it has nothing for is closed again at once. Each panel builds fresh content,
// and dismissing clears the workspace's panel.

#include "QuorlCore/Platform/Signal.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quorl {

class Workspace;

class SheetLayerView : public QWidget {
  Q_OBJECT

 public:
  // Builds the content of a panel as a child of `parent`; `dismiss` clears the panel. None when
  // the panel has nothing to show.
  using Factory = std::function<QWidget*(const std::string& panel, std::function<void()> dismiss,
                                         QWidget* parent)>;

  explicit SheetLayerView(std::shared_ptr<Workspace> workspace, QWidget* parent = nullptr);

  void setFactory(Factory factory);
  QWidget* content() const { return content_; }
  // The card's frame in the layer; empty while no sheet shows.
  QRect cardFrame() const { return card_; }

  // Places the card for the layer's size.
  void place();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void panelChanged();
  void dismiss();

  std::shared_ptr<Workspace> workspace_;
  Factory factory_;
  std::optional<std::string> shown_;
  QPointer<QWidget> content_;
  QRect card_;
  ScopedConnection watch_;
};

} // namespace quorl
