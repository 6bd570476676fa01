#pragma once

// The shared chrome as widgets: they paint what the styles of ViewStyles.hpp decide, in the
// application look's palette and fonts, and repaint when the look changes. The system glass
// effect has no Qt form; glass here is the translucency of the fill alone.

#include "Quorl/Look/Look.hpp"
#include "Quorl/Look/ViewStyles.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <QAbstractButton>
#include <QFrame>
#include <QTextEdit>
#include <QWidget>

#include <optional>

class QPainter;

namespace quorl {

// A tooltip that shows `text` as it is: Qt renders a tooltip that looks like markup as rich text,
// and chat titles come from models and other devices.
QString plainToolTip(const QString& text);

// The height `widget` takes at `width`: its height for that width when it has one, else its size
// hint's; 0 for no widget.
int heightAtWidth(const QWidget* widget, int width);

// A button that lights up under the pointer (`HoverButtonStyle`).
class HoverButton : public QAbstractButton {
 public:
  explicit HoverButton(const QString& text, HoverButtonStyle style = {}, QWidget* parent = nullptr);

  const HoverButtonStyle& style() const { return style_; }
  bool hovered() const { return hovered_; }
  // What the background is drawn at now.
  double backgroundOpacity() const;
  // The label's font and colour; the interface font at 13 in ink unless set.
  void setLabelStyle(QFont font, Palette::Role color);
  // The rounded background at its present opacity: what buttons that draw their own label or
  // picture paint first.
  void paintBackground(QPainter& painter) const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void updatePointer();

  QFont labelFont() const;

  HoverButtonStyle style_;
  bool hovered_ = false;
  std::optional<QFont> labelFont_;
  Palette::Role labelColor_ = Palette::Role::ink;
};

// A keyboard key's text on a small rounded cap (`KeyCap`).
class KeyCapView : public QWidget {
 public:
  explicit KeyCapView(QString key, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString key_;
};

// A one-point rule across the width it is given.
class HairlineView : public QWidget {
 public:
  explicit HairlineView(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The backdrop behind a window's title bar, faded in by its cover as the transcript scrolls under
// it; it takes no pointer events.
class TitlebarGlassView : public QWidget {
 public:
  TitlebarGlassView(const TitlebarCover& cover, TitlebarGlass glass, QWidget* parent = nullptr);
  void setGlass(TitlebarGlass glass);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const TitlebarCover& cover_;
  TitlebarGlass glass_;
  ScopedConnection coverChanged_;
};

// A pane's chrome (`PaneStyle`): the panel fill, the rule border and, floating, its shadow.
class PaneFrame : public QFrame {
 public:
  explicit PaneFrame(PaneStyle style, QWidget* parent = nullptr);
  const PaneStyle& paneStyle() const { return style_; }
  void setPaneStyle(PaneStyle style);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  PaneStyle style_;
};

// The text view the composer and passages build on: it ignores the pointer moving over it while
// another view covers it (a drawer, a popover).
class QuorlTextView : public QTextEdit {
 public:
  using QTextEdit::QTextEdit;

  // Whether the window's topmost widget at the global point is this view.
  bool isTopmost(const QPoint& globalPosition) const;

 protected:
  void mouseMoveEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
};

} // namespace quorl
