#pragma once

// The header along the top of a code block: the language in the tertiary colour, and the copy
// button, whose two overlapping squares turn into a check mark reading "Copied" while the block
// confirms a copy. Fonts and colours come from whoever composes the block with the look.

#include "Quorl/Look/ViewStyles.hpp"
#include "Quorl/Look/Widgets/SharedViews.hpp"
#include "Quorl/Passage/CodeBlock.hpp"

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QVariantAnimation>
#include <QWidget>

namespace quorl {

// The look of a code block's header: the interface font at 11, and the palette's colours.
struct CodeHeaderLook {
  QFont font;
  QColor label;     // tertiary
  QColor button;    // secondary
  QColor confirmed; // second
  QColor hover;     // the button's fill under the pointer (selection)
};

// The copy button's two images, drawn at `size` device-independent pixels.
QImage copySymbol(const QColor& color, double size, double pixelRatio = 1);
QImage checkSymbol(const QColor& color, double size, double pixelRatio = 1);

class CodeCopyButton : public HoverButton {
  Q_OBJECT

 public:
  explicit CodeCopyButton(QWidget* parent = nullptr);

  static const HoverButtonStyle buttonStyle;

  void setLook(const CodeHeaderLook& look);
  bool confirming() const { return confirming_; }
  // Shows the confirmation (or takes it away), cross-fading the symbols.
  void setConfirming(bool confirming);
  // How far the check mark has replaced the squares: 0 to 1.
  double swap() const { return swap_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  CodeHeaderLook look_;
  bool confirming_ = false;
  double swap_ = 0;
  QVariantAnimation crossFade_;
};

class CodeBlockHeaderView : public QWidget {
  Q_OBJECT

 public:
  // `block` outlives the view; `writer` takes the copied text.
  CodeBlockHeaderView(CodeBlock& block, PlainTextWriter writer, const CodeHeaderLook& look,
                      QWidget* parent = nullptr);

  void setLook(const CodeHeaderLook& look);
  QLabel* languageLabel() const { return language_; }
  CodeCopyButton* copyButton() const { return copy_; }

 private:
  CodeBlock& block_;
  PlainTextWriter writer_;
  QLabel* language_;
  CodeCopyButton* copy_;
  ScopedConnection copied_;
};

} // namespace quorl
