#pragma once

// The bar of a folded prompt: "n more lines" between two rules, or, under an unfolded prompt, a
// chevron and "Collapse". A click runs the button's action (`clicked`).

#include <QAbstractButton>

#include <cstdint>

namespace quorl {

class PromptFoldButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit PromptFoldButton(QWidget* parent = nullptr);

  void setFold(bool expanded, std::int64_t hiddenLines);
  bool expanded() const { return expanded_; }
  std::int64_t hiddenLines() const { return hiddenLines_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QFont labelFont() const;

  bool expanded_ = false;
  std::int64_t hiddenLines_ = 0;
};

} // namespace quorl
