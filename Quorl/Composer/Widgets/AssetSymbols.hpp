#pragma once

// The attachment views' small symbols as line drawings: the kinds of file, the placeholders of a
// picture and the strip's controls. An unknown name draws nothing.

#include "Quorl/Look/Widgets/SharedViews.hpp"

#include <QColor>
#include <QRectF>

#include <string_view>

class QPainter;

namespace quorl {

void paintAssetSymbol(QPainter& painter, const QRectF& frame, std::string_view name,
                      const QColor& color);

// A borderless hover button that draws one symbol centred (the strip's remove and move
// controls).
class SymbolButton : public HoverButton {
  Q_OBJECT

 public:
  SymbolButton(std::string_view symbol, QSize size, QWidget* parent = nullptr);

  std::string_view symbol() const { return symbol_; }
  void setSymbol(std::string_view symbol);
  QSize sizeHint() const override { return size_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string_view symbol_;
  QSize size_;
};

} // namespace quorl
