#pragma once

// The settings window's symbols as line drawings in a palette colour, so they follow the look:
// the pages' ("gearshape", "circle.lefthalf.filled", "textformat.size", "key", "internaldrive")
// and the status marks ("circle.dashed", "checkmark.circle.fill",
// "exclamationmark.triangle.fill"), and the controls' ("ellipsis.circle", "minus.circle"). An
// unknown name draws nothing.

#include <QColor>
#include <QIcon>
#include <QRectF>
#include <QWidget>

#include <string>
#include <string_view>

class QPainter;

namespace quorl {

void paintSettingsSymbol(QPainter& painter, const QRectF& frame, std::string_view name,
                         const QColor& color);
// The symbol as an icon of `size` points in `color`.
QIcon settingsSymbolIcon(std::string_view name, const QColor& color, int size = 16);

// One symbol centred in a fixed frame.
class SettingsSymbolView : public QWidget {
 public:
  SettingsSymbolView(std::string symbol, QColor color, QSize size, QWidget* parent = nullptr);
  void setSymbol(std::string symbol, QColor color);
  const std::string& symbol() const { return symbol_; }
  QSize sizeHint() const override { return size_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string symbol_;
  QColor color_;
  QSize size_;
};

} // namespace quorl
