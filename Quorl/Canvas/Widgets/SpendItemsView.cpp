/*
 * Shows spend figures as a row of small labels: one for each piece of the spend line, then one for
 * the estimate if there is one. New figures replace the whole row instead of updating its labels,
 * and a row that ends up empty hides the view.
 */
#include "Quorl/Canvas/Widgets/SpendItemsView.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Look/Widgets/SharedViews.hpp"

#include <QHBoxLayout>
#include <QLabel>

namespace quorl {

namespace {

QLabel* spendLabel(const std::string& text, const std::string& detail, QWidget* parent) {
  auto* label = new QLabel(QString::fromStdString(text), parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(Appearance::interfaceFont(11));
  QPalette colors = label->palette();
  colors.setColor(QPalette::WindowText, Appearance::color(Palette::Role::secondary));
  label->setPalette(colors);
  if (detail.empty()) {
    // A dot between figures: nothing to read aloud.
    label->setAccessibleName(QString());
  } else {
    label->setToolTip(plainToolTip(QString::fromStdString(detail)));
    label->setAccessibleName(QString::fromStdString(detail));
  }
  return label;
}

} // namespace

SpendItemsView::SpendItemsView(QWidget* parent) : QWidget(parent), row_(new QHBoxLayout(this)) {
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(4);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void SpendItemsView::setFigures(const SpendFigures& figures, bool vim) {
  // An empty row goes on even when nothing changed. Otherwise a first call with default figures
  // would return here and leave the empty view visible.
  if (figures == figures_ && vim == vim_ && row_->count() > 0) return;
  figures_ = figures;
  vim_ = vim;
  // The layout owns its items but not their widgets, so both are deleted. estimate_ may point at
  // one of these labels and is cleared right after.
  while (QLayoutItem* item = row_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  estimate_ = nullptr;
  row_->setContentsMargins(vim ? 6 : 0, 0, 0, 0);
  for (const SpendLine::Piece& piece : figures.line.pieces())
    row_->addWidget(spendLabel(piece.text, piece.detail, this));
  if (figures.estimate) {
    const std::string help = SpendEstimate::help(*figures.estimate, figures.entries);
    estimate_ = spendLabel(SpendEstimate::text(*figures.estimate), help, this);
    row_->addWidget(estimate_);
  }
  setVisible(row_->count() > 0);
  updateGeometry();
}

} // namespace quorl
