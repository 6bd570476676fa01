#pragma once

// The mark of a model's maker or family: a small monochrome icon (our own drawings, one SVG per
// icon name in the ModelIcons resource) drawn in the colour it is given, so that it follows the
// text around it. Only the drawing's alpha counts. A model whose id names no icon, or whose icon
// cannot be read, keeps a plain fallback: the initial of its provider in a ring.
//
// Invariants kept here:
// - Each icon file is read at most once per process; a failed read is tried again on the next ask.
// - Tinted pictures are cached by icon, pixel size and colour, so a repaint draws a pixmap.

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <optional>
#include <set>
#include <string>

class QPainter;
class QSvgRenderer;

namespace quorl {

// The letter that stands for the model's provider ("openai/gpt-4o" → "O"); "?" when none.
QString modelIconLetter(const std::string& model);
// The icon of an icon name ("claude", "openai", ...) as a renderer; none when the application has
// no drawing of that name.
QSvgRenderer* modelIconRenderer(const std::string& name);
// The model's icon, or the fallback, centred in the frame's largest square.
void paintModelIcon(QPainter& painter, const QRectF& frame, const std::string& model,
                    const QColor& tint);
// The icon of a name as a square picture of `pixels`, black on clear; none without a drawing.
std::optional<QImage> modelIconImage(const std::string& name, int pixels);
// The CSS of an exported page's model marks: one ".mark.mark-NAME" rule per name, in name
// order, with the icon as a 32-pixel PNG mask in `--mask`; names without a drawing are left out.
std::string modelIconStyleSheet(const std::set<std::string>& names);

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
