#include "Quorl/Transcript/Widgets/ToolTraceView.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace quorl {

ToolTraceView::ToolTraceView(std::vector<ToolTraceLine> lines, QWidget* parent)
    : QWidget(parent), lines_(std::move(lines)) {
  QStringList names;
  for (const ToolTraceLine& line : lines_) {
    names << QString::fromStdString(line.name + ": " + line.status);
  }
  setAccessibleName(names.join(", "));
}

int ToolTraceView::lineHeight() const {
  return static_cast<int>(std::ceil(QFontMetricsF(Appearance::interfaceFont(11)).height())) + 4;
}

int ToolTraceView::heightForWidth(int) const {
  return lineHeight() * static_cast<int>(lines_.size());
}

QSize ToolTraceView::sizeHint() const {
  return QSize(width(), heightForWidth(width()));
}

void ToolTraceView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QFont font = Appearance::interfaceFont(11);
  const QFont code = Appearance::codeFont(Appearance::readingFont(11));
  const int line = lineHeight();
  int y = 0;
  for (const ToolTraceLine& entry : lines_) {
    const QRect row(0, y, width(), line);
    painter.setFont(code);
    painter.setPen(Appearance::color(Palette::Role::secondary));
    const QString name = QString::fromStdString(entry.name);
    const double nameWidth =
        std::min<double>(QFontMetricsF(code).horizontalAdvance(name), width() * 0.7);
    painter.drawText(QRectF(row.left(), row.top(), nameWidth, row.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(code).elidedText(name, Qt::ElideRight, nameWidth));
    painter.setFont(font);
    painter.setPen(Appearance::color(Palette::Role::tertiary));
    painter.drawText(QRectF(row.left() + nameWidth + 8, row.top(),
                            std::max(0.0, width() - nameWidth - 8), row.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(entry.status));
    y += line;
  }
}

} // namespace quorl
