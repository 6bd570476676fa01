#pragma once

// The row's disclosure group: a full-width button of a chevron (turned down while open) and a
// label, and under it, while open, the content indented by 14 points. The content is built by its
// factory the first time the group opens.

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace quorl {

class MessageDisclosureButton : public QAbstractButton {
 public:
  MessageDisclosureButton(QString label, QWidget* parent);
  void setExpanded(bool expanded);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class MessageDisclosureView : public QWidget {
 public:
  using Factory = std::function<QWidget*(QWidget* parent)>;
  MessageDisclosureView(QString label, Factory content, QWidget* parent = nullptr);

  bool expanded() const { return expanded_; }
  void setExpanded(bool expanded);
  MessageDisclosureButton* button() const { return button_; }
  QWidget* content() const { return content_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  MessageDisclosureButton* button_;
  Factory factory_;
  QPointer<QWidget> content_;
  bool expanded_ = false;
};

} // namespace quorl
