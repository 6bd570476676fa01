#pragma once

// A row's header block: the header line (branch tabs or a space, the waiting notice, the state
// word, a prompt's instruction, the forks menu and the compare control) and, for a reply, the
// reasoning section under it. Menus and popovers are built when they open.

#include "Quorl/Look/Look.hpp"
#include "Quorl/Look/Widgets/SharedViews.hpp"
#include "Quorl/Transcript/MessageRow.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace quorl {

class Workspace;
class ReasoningSectionView;

// One line of interface text at 11 points in a palette role.
class MessageLineText : public QWidget {
 public:
  MessageLineText(QString text, Palette::Role role, QWidget* parent);
  const QString& text() const { return text_; }
  Palette::Role role() const { return role_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  Palette::Role role_;
};

// The instruction's label with its symbol; opens a popover with the instruction's name and text.
class MessageInstructionButton : public HoverButton {
 public:
  MessageInstructionButton(QString label, Instruction instruction, QWidget* parent);
  QSize sizeHint() const override;
  // The popover while it is open.
  QWidget* popover() const { return popover_; }
  void openPopover();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Instruction instruction_;
  QPointer<QWidget> popover_;
};

// The forks menu's button: the branch symbol and "1 fork" / "n forks".
class MessageForksButton : public HoverButton {
 public:
  MessageForksButton(std::weak_ptr<Workspace> workspace, std::vector<Chat> forks, QWidget* parent);
  QSize sizeHint() const override;
  // Builds and runs the menu.
  void openMenu();
  // The menu's entries as they would be built: fork titles, then the submenu's.
  static void fillMenu(class QMenu& menu, std::weak_ptr<Workspace> workspace,
                       const std::vector<Chat>& forks);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::weak_ptr<Workspace> workspace_;
  std::vector<Chat> forks_;
};

class MessageHeaderView : public QWidget {
 public:
  MessageHeaderView(std::weak_ptr<Workspace> workspace, const MessageRowInput& row,
                    const MessageRowWindow& window, QWidget* parent = nullptr);

  // Seams for views built elsewhere: a reply's branch tabs (leading, taking the width the other
  // items leave) and the compare-and-collect control (trailing). The header owns them.
  void setBranchTabs(QWidget* tabs);
  void setCompareControl(QWidget* control);
  // A reply's reasoning section, under the line; the header owns it.
  void setReasoning(ReasoningSectionView* section);

  const MessageRow::Header& header() const { return header_; }
  ReasoningSectionView* reasoning() const { return reasoning_; }
  // The line's items, left to right (without tabs).
  const std::vector<QWidget*>& items() const { return items_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  int lineHeight() const;
  void place();

  MessageRow::Header header_;
  QPointer<QWidget> tabs_;
  QPointer<QWidget> compare_;
  std::vector<QWidget*> items_;
  ReasoningSectionView* reasoning_ = nullptr;
};

} // namespace quorl
