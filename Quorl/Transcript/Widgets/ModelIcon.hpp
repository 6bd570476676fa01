#pragma once

// The mark of a model's provider: a small monochrome glyph, the initial of the provider's icon
// name in a ring, drawn in the colour it is given so that it follows the text around it.

#include <QColor>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <string>

class QPainter;

namespace quorl {

// The letter that stands for the model's provider ("openai/gpt-4o" → "O"); "?" when none.
QString modelIconLetter(const std::string& model);
void paintModelIcon(QPainter& painter, const QRectF& frame, const std::string& model,
                    const QColor& tint);

class ModelIconView : public QWidget {
 public:
  ModelIconView(std::string model, double size, QWidget* parent = nullptr);
  void setTint(const QColor& tint);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string model_;
  double size_;
  QColor tint_;
};

} // namespace quorl
