/*
 * Builds the column of sections and the boxed rows that settings pages are made from. Each row is
 * stored in rows_ as a pair, a hairline and then the row itself, and refreshRules() relies on that
 * pairing to decide which hairlines show and whether the box shows at all. Widgets handed in are
 * given a parent here, so Qt deletes them along with the form. Rows should be shown and hidden
 * through setRowVisible(), since changing a row directly leaves the hairlines as they were.
 */
#include "Quorl/Settings/Widgets/SettingsForm.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Look/Widgets/SharedViews.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace quorl {

namespace {

constexpr int boxRadius = 8;
// Shared by header, rows, hairlines and footers so that their edges line up.
constexpr int rowPadding = 10;

// The rounded box behind a section's rows; it repaints with the look.
class SectionBox : public QWidget {
 public:
  explicit SectionBox(QWidget* parent) : QWidget(parent) {
    connect(&ApplicationLook::shared(), &ApplicationLook::changed, this,
            qOverload<>(&QWidget::update));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-unit inset keeps the 1-wide outline inside the widget: at width 100 the path runs
    // from 0.5 to 99.5 and the stroke covers 0 to 100.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), boxRadius, boxRadius);
    painter.fillPath(shape, Appearance::color(Palette::Role::well));
    painter.strokePath(shape, QPen(Appearance::color(Palette::Role::rule), 1));
  }
};

// The hairline between two rows, inset from the box's edges.
class RowRule : public QWidget {
 public:
  explicit RowRule(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect().adjusted(rowPadding, 0, -rowPadding, 0),
                     Appearance::color(Palette::Role::rule));
  }
};

QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // Without this QLabel guesses the format, and text that looks like markup would be rendered as
  // such.
  label->setTextFormat(Qt::PlainText);
  return label;
}

void setRole(QWidget* widget, Palette::Role role) {
  QPalette palette = widget->palette();
  // The colour is looked up now and stored in the palette, so this has to run again whenever the
  // look changes.
  palette.setColor(QPalette::WindowText, Appearance::color(role));
  widget->setPalette(palette);
}

} // namespace

SettingsForm::SettingsForm(QWidget* parent) : QWidget(parent) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(20, 20, 20, 20);
  column_->setSpacing(18);
  // The stretch stays the last item and pushes the sections to the top.
  column_->addStretch(1);
}

SettingsSection* SettingsForm::addSection(const QString& header) {
  auto* section = new SettingsSection(header, this);
  // The place just before the stretch: index 0 for the first section, 1 for the second.
  column_->insertWidget(column_->count() - 1, section);
  return section;
}

void SettingsForm::addWidget(QWidget* widget) {
  widget->setParent(this);
  column_->insertWidget(column_->count() - 1, widget);
}

SettingsSection::SettingsSection(const QString& header, QWidget* parent) : QWidget(parent) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(6);
  if (!header.isEmpty()) {
    header_ = plainLabel(header, this);
    header_->setFont(Appearance::interfaceFont(13, FontWeight::semibold));
    header_->setContentsMargins(rowPadding, 0, rowPadding, 0);
    column_->addWidget(header_);
  }
  box_ = new SectionBox(this);
  rows_ = new QVBoxLayout(box_);
  rows_->setContentsMargins(0, 2, 0, 2);
  rows_->setSpacing(0);
  column_->addWidget(box_);
  // The box stays hidden until refreshRules() finds a row to show, so an empty section draws no
  // empty frame.
  box_->hide();
}

QWidget* SettingsSection::addRow(const QString& label, QWidget* control, const QString& toolTip) {
  // An empty text is passed on as a null label, which the other overload replaces with a stretch
  // so the control still sits at the trailing edge.
  return addRow(label.isEmpty() ? nullptr : plainLabel(label, nullptr), control, toolTip);
}

QWidget* SettingsSection::addRow(QWidget* label, QWidget* control, const QString& toolTip) {
  auto* row = new QWidget(box_);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(rowPadding, 7, rowPadding, 7);
  line->setSpacing(12);
  if (label) {
    label->setParent(row);
    line->addWidget(label, 1);
  } else {
    line->addStretch(1);
  }
  if (control) {
    control->setParent(row);
    line->addWidget(control, 0, Qt::AlignRight | Qt::AlignVCenter);
  }
  if (!toolTip.isEmpty()) {
    row->setToolTip(plainToolTip(toolTip));
    if (control) control->setToolTip(plainToolTip(toolTip));
  }
  // The first row gets a hairline too, though it is never shown while that row leads, because
  // refreshRules() expects hairlines at even places and rows at odd ones.
  rows_->addWidget(new RowRule(box_));
  rows_->addWidget(row);
  refreshRules();
  return row;
}

QWidget* SettingsSection::addWidget(QWidget* widget) {
  auto* row = new QWidget(box_);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(rowPadding, 7, rowPadding, 7);
  widget->setParent(row);
  line->addWidget(widget);
  rows_->addWidget(new RowRule(box_));
  rows_->addWidget(row);
  refreshRules();
  return row;
}

void SettingsSection::setRowVisible(QWidget* row, bool visible) {
  row->setVisible(visible);
  refreshRules();
}

// A rule shows above every shown row but the first; the box hides when no row shows.
void SettingsSection::refreshRules() {
  // With rows shown, hidden, shown, the hairlines at 0 and 2 are hidden and the one at 4 is shown;
  // first stays true only if no row is shown.
  bool first = true;
  for (int i = 0; i + 1 < rows_->count(); i += 2) {
    QWidget* rule = rows_->itemAt(i)->widget();
    QWidget* row = rows_->itemAt(i + 1)->widget();
    // isHidden() tells of the row's own flag. isVisible() would also be false while the box or
    // window is hidden, and the box could then never come back.
    const bool shown = !row->isHidden();
    rule->setVisible(shown && !first);
    if (shown) first = false;
  }
  box_->setVisible(!first);
}

QLabel* SettingsSection::setFooter(const QString& text) {
  // The label is made on the first call and reused afterwards, so the returned pointer stays the
  // same across calls.
  if (!footer_) {
    footer_ = settingsNote(text, this);
    footer_->setContentsMargins(rowPadding, 0, rowPadding, 0);
    column_->addWidget(footer_);
  }
  setSettingsNote(footer_, text);
  return footer_;
}

void SettingsSection::setFooterWidget(QWidget* footer) {
  // The section owns this widget and deletes the previous one on replacement, so callers must pass
  // a new widget each time and drop pointers to the old one.
  delete footerWidget_;
  footerWidget_ = footer;
  footer->setParent(this);
  footer->setContentsMargins(rowPadding, 0, rowPadding, 0);
  column_->addWidget(footer);
}

QString qText(std::string_view text) {
  // The length is passed because a string_view need not end in a null character.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QLabel* settingsNote(const QString& text, QWidget* parent) {
  auto* note = plainLabel(text, parent);
  note->setWordWrap(true);
  note->setFont(Appearance::interfaceFont(12));
  setRole(note, Palette::Role::secondary);
  // The note is the connection's context object, so Qt drops the connection when the label is
  // destroyed.
  QObject::connect(&ApplicationLook::shared(), &ApplicationLook::changed, note,
                   [note] { setRole(note, Palette::Role::secondary); });
  note->setVisible(!text.isEmpty());
  return note;
}

void setSettingsNote(QLabel* note, const QString& text) {
  note->setText(text);
  note->setVisible(!text.isEmpty());
}

} // namespace quorl
