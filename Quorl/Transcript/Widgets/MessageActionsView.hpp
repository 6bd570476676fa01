#pragma once

// A message's bar of icon buttons: copy, then edit, retry or stop, then "more", which opens the
// message menu and anchors the message's information popover. The icons are drawn, not loaded:
// each symbol the row uses is a small path here.

#include "Quorl/Look/Widgets/SharedViews.hpp"
#include "Quorl/Transcript/MessageRow.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

class QPainter;

namespace quorl {

class Workspace;

// Draws a named symbol ("doc.on.doc", "pencil", "arrow.clockwise", "stop.fill", "ellipsis",
// "chevron.right", "exclamationmark.triangle.fill", "text.quote", "arrow.triangle.branch") in
// `box`.
void paintMessageSymbol(QPainter& painter, std::string_view symbol, const QRectF& box,
                        const QColor& color);

// One 26 × 26 icon button of the bar.
class MessageActionButton : public HoverButton {
 public:
  static const HoverButtonStyle buttonStyle;
  MessageActionButton(MessageRow::Action action, std::string_view symbol, QWidget* parent);
  MessageRow::Action action() const { return action_; }
  // Transparent icons that take no clicks, unless the button has keyboard focus.
  void setShown(bool shown);
  bool shown() const { return shown_; }
  QSize sizeHint() const override { return {26, 26}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 public:
  std::function<void(bool)> focusChanged;

 private:
  MessageRow::Action action_;
  std::string symbol_;
  bool shown_ = true;
};

class MessageActionsView : public QWidget {
 public:
  // `collapse`: given for an expanded prompt, offered by the menu.
  MessageActionsView(std::weak_ptr<Workspace> workspace, Message node, MessageRowWindow facts,
                     std::function<void()> collapse, QWidget* parent = nullptr);
  ~MessageActionsView() override;

  // The same message, changed: what the buttons act on.
  void setMessage(Message node) { node_ = std::move(node); }
  void setVisibleIcons(bool visible);
  // Whether a button holds keyboard focus; the row keeps its actions showing meanwhile.
  bool hasActionFocus() const;
  std::function<void()> focusChanged;

  const std::vector<MessageActionButton*>& buttons() const { return buttons_; }
  // The information popover while it is open; none otherwise.
  QWidget* infoPopover() const { return info_; }
  // Opens the "more" menu at its button (the menu runs modally until an item is chosen).
  void openMenu();

  QSize sizeHint() const override;

 private:
  void showInfo(bool open);

  std::weak_ptr<Workspace> workspace_;
  Message node_;
  MessageRowWindow window_;
  std::function<void()> collapse_;
  std::vector<MessageActionButton*> buttons_;
  QPointer<QWidget> info_;
  ScopedConnection infoWatch_;
};

} // namespace quorl
