#pragma once

// The reply and edit banner of the mode line: one chip of two buttons, the first jumping to the
// message the draft answers or edits, the second putting the reply back at the chat's end.

#include "Quorl/Canvas/TargetBanner.hpp"

#include <QWidget>

#include <functional>

namespace quorl {

class ChipButton;

class TargetBannerView : public QWidget {
  Q_OBJECT

 public:
  explicit TargetBannerView(QWidget* parent = nullptr);

  void setBanner(const TargetBanner& banner, bool vim);
  void setJump(std::function<void()> jump) { jump_ = std::move(jump); }
  void setDismiss(std::function<void()> dismiss) { dismiss_ = std::move(dismiss); }

  ChipButton* jumpButton() const { return jumpButton_; }
  ChipButton* dismissButton() const { return dismissButton_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void place();
  int leading() const;

  TargetBanner banner_;
  bool vim_ = false;
  bool hovered_ = false;
  ChipButton* jumpButton_;
  ChipButton* dismissButton_;
  std::function<void()> jump_;
  std::function<void()> dismiss_;
};

} // namespace quorl
