#pragma once

// A chip of the mode line: a hover button with a small icon and the first of its label's
// alternatives that fits its width (the full text, then a count, then the icon alone). Its size
// hint is the first alternative and its minimum the last, so the mode line narrows it by steps.

#include "Quorl/Canvas/ModeLineItems.hpp"
#include "Quorl/Look/Palette.hpp"
#include "Quorl/Look/Widgets/SharedViews.hpp"

#include <QColor>
#include <QRectF>
#include <QString>

#include <string>
#include <string_view>
#include <vector>

class QPainter;

namespace quorl {

// Draws one of the chips' system images ("globe", "brain", "pencil", ...) as a line drawing in
// `frame`; an unknown name draws nothing.
void paintChipIcon(QPainter& painter, const QRectF& frame, std::string_view name,
                   const QColor& color);

class ChipButton : public HoverButton {
  Q_OBJECT

 public:
  explicit ChipButton(QWidget* parent = nullptr);

  // Takes the chip's icon, models, labels, help and accessibility texts.
  void setChip(const ModeLineChip& chip);
  void setColor(Palette::Role role);
  // The icon's size in points (the system font size it stands for).
  void setIconSize(double size);
  // The first alternative is drawn in italics (a quoted excerpt).
  void setItalicFirst(bool italic);
  // The icon after the text rather than before it (a menu's chevron).
  void setIconTrailing(bool trailing);
  // Without its own padding and highlight: a part of a larger chip.
  void setBare(bool bare);

  // The alternative drawn at the present width: 0 for the first.
  int shownAlternative() const;
  // Its text ("" for the model row or the icon alone).
  QString shownText() const;
  const ModeLineChip& chip() const { return chip_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Alternative {
    // The model row, else the text.
    bool models = false;
    QString text;
  };
  std::vector<Alternative> alternatives() const;
  double widthOf(const Alternative& alternative) const;
  QFont textFont(bool italic) const;
  double padding() const;

  ModeLineChip chip_;
  Palette::Role color_ = Palette::Role::secondary;
  double iconSize_ = 9;
  bool italicFirst_ = false;
  bool iconTrailing_ = false;
  bool bare_ = false;
};

} // namespace quorl
