#pragma once

// The reply checklist as a panel: a row per sibling reply with a checkbox, then "Insert into
// draft", "Cancel" and the copy button. Copying writes the quoted text, and the first picture of
// the chosen replies, to the clipboard.

#include "Quorl/Transcript/ReplyChecklist.hpp"

#include <QWidget>

#include <functional>
#include <vector>

class QCheckBox;
class QPushButton;

namespace quorl {

class ReplyChecklistView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int panelWidth = 400;

  ReplyChecklistView(Workspace& workspace, std::vector<std::vector<Message>> groups,
                     Message current, std::function<void()> close, QWidget* parent = nullptr);

  ReplyChecklist& model() { return model_; }
  const std::vector<QCheckBox*>& checkboxes() const { return checkboxes_; }
  QPushButton* insertButton() const { return insert_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* copyButton() const { return copy_; }

  void copy();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void refresh();

  Workspace& workspace_;
  ReplyChecklist model_;
  std::vector<QCheckBox*> checkboxes_;
  QPushButton* insert_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* copy_ = nullptr;
};

} // namespace quorl
