#pragma once

// The drawer's small symbols as line drawings (the head's magnifier, trash, brain and pencil, the
// tick's circles, the star, the chevrons, the refresh arrow, the tag), so they follow the palette
// and the interface size. An unknown name draws nothing.

#include <QColor>
#include <QRectF>
#include <QWidget>

#include <string>
#include <string_view>

class QPainter;

namespace quorl {

void paintPickerSymbol(QPainter& painter, const QRectF& frame, std::string_view name,
                       const QColor& color);

// One symbol centred in a fixed frame, in a palette colour.
class PickerSymbolView : public QWidget {
 public:
  PickerSymbolView(std::string symbol, QSize size, QWidget* parent = nullptr);
  void setSymbol(std::string symbol);
  QSize sizeHint() const override { return size_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string symbol_;
  QSize size_;
};

} // namespace quorl
