/*
 * Lays out a one-line tag editor in a settings section and leaves the text, the dirty state and
 * the error to editing_. Typing goes into editing_ first, then show() copies its state back to the
 * widgets; stored names arriving through follow() take the same way back. Several events lead to
 * commit(), so a single edit may reach it more than once.
 */
#include "Quorl/Settings/Widgets/HiddenTagsSection.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Settings/Widgets/SettingsForm.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace quorl {

namespace {

// The colour is copied into the label's palette and won't follow a change of look, so this has to
// run again whenever the look changes.
void paintTrouble(QLabel* label) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, Appearance::color(Palette::Role::trouble));
  label->setPalette(palette);
}

} // namespace

HiddenTagsSection::HiddenTagsSection(SettingsSection* section, std::vector<std::string> names,
                                     HiddenTagsEditing::Save save)
    : QObject(section), editing_(std::move(names), std::move(save)), section_(section) {
  auto* line = new QWidget;
  auto* layout = new QHBoxLayout(line);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  field_ = new QLineEdit(line);
  field_->setObjectName("hiddenTags");
  field_->setAccessibleName(qText(header));
  field_->setPlaceholderText(qText(placeholder));
  field_->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  field_->setFont(Appearance::interfaceFont(13));
  layout->addWidget(field_, 1);
  apply_ = new QPushButton("Apply", line);
  apply_->setFlat(true);
  apply_->setCursor(Qt::PointingHandCursor);
  apply_->setFont(Appearance::interfaceFont(13));
  layout->addWidget(apply_);
  section_->addWidget(line);

  error_ = new QLabel;
  error_->setTextFormat(Qt::PlainText);
  error_->setWordWrap(true);
  error_->setFont(Appearance::interfaceFont(12));
  paintTrouble(error_);
  // error_ is the context object, so Qt drops this connection when the label is destroyed and the
  // captured pointer isn't used after that.
  connect(&ApplicationLook::shared(), &ApplicationLook::changed, error_,
          [label = error_] { paintTrouble(label); });
  errorRow_ = section_->addWidget(error_);
  section_->setFooter(qText(footer));

  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
    editing_.setText(text.toStdString());
    show();
  });
  connect(field_, &QLineEdit::returnPressed, this, [this] { commit(); });
  connect(apply_, &QPushButton::clicked, this, [this] { commit(); });
  field_->installEventFilter(this);
  // The line is watched for Hide, which Qt also delivers to it when the page around it is hidden.
  line->installEventFilter(this);
  show();
}

void HiddenTagsSection::follow(const std::vector<std::string>& names) {
  editing_.follow(names);
  show();
}

// Clicking Apply can take the focus from the field, in which case the focus loss commits first and
// the click commits again.
void HiddenTagsSection::commit() {
  if (editing_.commit()) show();
}

bool HiddenTagsSection::eventFilter(QObject* watched, QEvent* event) {
  // Losing the focus applies, gaining it does nothing; so does leaving the page.
  if ((watched == field_ && event->type() == QEvent::FocusOut) ||
      (watched != field_ && event->type() == QEvent::Hide)) {
    commit();
  }
  // The base filter returns false, so the event is only observed and the field still handles its
  // own loss of focus.
  return QObject::eventFilter(watched, event);
}

void HiddenTagsSection::show() {
  const QString text = QString::fromStdString(editing_.text());
  // Rewriting equal text would send the caret to the end after each keystroke.
  if (field_->text() != text) field_->setText(text);
  apply_->setVisible(editing_.dirty());
  error_->setText(QString::fromStdString(editing_.error()));
  section_->setRowVisible(errorRow_, !editing_.error().empty());
}

} // namespace quorl
