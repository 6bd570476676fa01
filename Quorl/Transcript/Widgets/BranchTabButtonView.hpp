#pragma once

// One branch tab (or one segment of a tab): a 24-point capsule with the run glyph, the name, the
// run counter and a status mark. The name and counter reserve their widest form, so a change of
// selection never changes a tab's width. Presses go to the tab; its context menu is raised by a
// `BranchTabMenuTarget` watching it.

#include "Quorl/Transcript/BranchTabs.hpp"

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

namespace quorl {

// Builds the run indicator of a tab's glyph: (selected, writing) → a widget about 13 points wide.
using RunIndicatorFactory = std::function<QWidget*(bool selected, bool writing)>;

class BranchTabButtonView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int height = 24;
  static constexpr int glyphWidth = 13;
  static constexpr int spacing = 6;

  // `padding` is the label's leading and trailing padding.
  BranchTabButtonView(BranchTabButton button, const QString& label, const QString& tooltip,
                      double padding, bool preview, const RunIndicatorFactory& indicator,
                      QWidget* parent = nullptr);

  const BranchTabButton& button() const { return button_; }
  // The actions offered to assistive technology; none in a preview.
  void setAccessibleActions(std::function<std::vector<BranchTabAction>()> list,
                            std::function<void(const BranchTabAction&)> perform);
  std::vector<BranchTabAction> accessibleActions() const;
  void performAccessibleAction(const QString& name);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  // Where the name is drawn, for tests and the strip's centring.
  QRect nameRect() const;

 Q_SIGNALS:
  // A primary click; the modifiers held at its release.
  void clicked(Qt::KeyboardModifiers modifiers);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  int nameWidth() const;
  int counterWidth() const;
  int statusWidth() const;
  bool hasGlyph() const { return button_.glyph().has_value(); }

  BranchTabButton button_;
  QString name_;
  double padding_;
  QWidget* indicator_ = nullptr;
  std::function<std::vector<BranchTabAction>()> actions_;
  std::function<void(const BranchTabAction&)> perform_;
  bool hovered_ = false;
  bool pressed_ = false;
};

} // namespace quorl
