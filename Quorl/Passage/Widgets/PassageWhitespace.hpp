#pragma once

// The transparent surface behind a message's passages: a press in a gap between passages starts
// the selection in the nearest passage of the group, as if it had landed in it, and the drag and
// release that follow go to that passage.

#include "Quorl/Passage/Widgets/PassageTextView.hpp"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace quorl {

class PassageSelection;

class PassageWhitespace : public QWidget {
  Q_OBJECT

 public:
  explicit PassageWhitespace(QWidget* parent = nullptr);

  void setGroup(std::shared_ptr<PassageSelection> group) { group_ = std::move(group); }
  // The passage the last press started in, until the release.
  PassageTextView* origin() const { return origin_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::weak_ptr<PassageSelection> group_;
  QPointer<PassageTextView> origin_;
  PassageTextView::ClickCounter clicks_;
};

} // namespace quorl
