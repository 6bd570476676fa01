/*
 * Shows rows of figures as pairs of labels in a grid. setRows replaces all labels when the rows
 * differ, and restyle gives them font and colours, both then and when the look changes. titles_
 * and values_ run parallel to rows_, so the same index means the same row in all three.
 */
#include "Quorl/Transcript/Widgets/FiguresView.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"

#include <QGridLayout>
#include <QLabel>

namespace quorl {

namespace {

constexpr int figuresPadding = 14;
constexpr int figuresColumnSpacing = 16;
constexpr int figuresRowSpacing = 5;

QLabel* figureLabel(const std::string& text) {
  auto* label = new QLabel(QString::fromStdString(text));
  // Shows the text literally, even if it contains something that looks like markup.
  label->setTextFormat(Qt::PlainText);
  return label;
}

} // namespace

FiguresView::FiguresView(QWidget* parent) : QWidget(parent), grid_(new QGridLayout(this)) {
  grid_->setContentsMargins(figuresPadding, figuresPadding, figuresPadding, figuresPadding);
  grid_->setHorizontalSpacing(figuresColumnSpacing);
  grid_->setVerticalSpacing(figuresRowSpacing);
  grid_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setAccessibleName("Reply info");
  connect(&ApplicationLook::shared(), &ApplicationLook::changed, this, &FiguresView::restyle);
}

void FiguresView::setRows(const std::vector<FigureRow>& rows) {
  // Equal rows keep their labels, and with them any text the user has selected in a value.
  if (rows == rows_) return;
  rows_ = rows;
  // Deleting a label also takes it out of the grid, so the new rows can start again at 0.
  for (QLabel* label : titles_) delete label;
  for (QLabel* label : values_) delete label;
  titles_.clear();
  values_.clear();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    QLabel* title = figureLabel(rows[i].title);
    QLabel* value = figureLabel(rows[i].value);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    const int row = static_cast<int>(i);
    grid_->addWidget(title, row, 0, Qt::AlignLeft);
    grid_->addWidget(value, row, 1, Qt::AlignRight);
    titles_.push_back(title);
    values_.push_back(value);
  }
  // The new labels still have default fonts and colours.
  restyle();
}

void FiguresView::restyle() {
  // The interface fonts' digits are tabular, so columns of figures line up.
  const QFont font = Appearance::interfaceFont(11);
  QPalette secondary = palette();
  secondary.setColor(QPalette::WindowText, Appearance::color(Palette::Role::secondary));
  QPalette ink = palette();
  ink.setColor(QPalette::WindowText, Appearance::color(Palette::Role::ink));
  for (QLabel* label : titles_) {
    label->setFont(font);
    label->setPalette(secondary);
  }
  for (QLabel* label : values_) {
    label->setFont(font);
    label->setPalette(ink);
  }
}

} // namespace quorl
