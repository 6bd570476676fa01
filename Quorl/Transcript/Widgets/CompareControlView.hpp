#pragma once

// The compare-and-collect control of a reply's header: an ellipsis button whose menu holds the
// "Compare With" submenu and "Collect Replies…", which opens the reply checklist in a popover
// above the control. The menu and the popover are built only when opened.

#include "Quorl/Look/Widgets/SharedViews.hpp"
#include "QuorlCore/Model/Message.hpp"

#include <QPointer>

#include <memory>
#include <vector>

class QMenu;

namespace quorl {

class ReplyChecklistView;
class Workspace;

class CompareControlView : public HoverButton {
  Q_OBJECT

 public:
  static constexpr int side = 26;

  // `node` and `siblings` may be outlines without their text: the comparison and the collected
  // replies read the messages as the chat holds them when they start.
  CompareControlView(Workspace& workspace, Message node, std::vector<Message> siblings,
                     QWidget* parent = nullptr);

  // The menu as it stands now (built afresh each time).
  QMenu* buildMenu(QWidget* parent);
  // The row's `choosingReplies`: the checklist popover is open.
  bool choosingReplies() const { return popover_ != nullptr; }
  void setChoosingReplies(bool choosing);
  ReplyChecklistView* checklist() const;
  QSize sizeHint() const override { return QSize(side, side); }

 Q_SIGNALS:
  void choosingRepliesChanged(bool choosing);
  // A menu was built and is about to show (tests read it here).
  void menuBuilt(QMenu* menu);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void openMenu();

  std::weak_ptr<Workspace> workspace_;
  Workspace& frame_;
  Message node_;
  std::vector<Message> siblings_;
  QPointer<QWidget> popover_;
};

} // namespace quorl
