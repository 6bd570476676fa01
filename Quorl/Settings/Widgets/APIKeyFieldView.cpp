/*
 * Shows the OpenRouter client's key state and passes edits back to it. Typing goes to editKey()
 * and "Retry" to checkKey(); the client's `changed` signal then leads to refresh(), which reads
 * the whole state again and sets each widget from it. A change of the application's look takes the
 * same path, because the mark's colour depends on it. The widgets therefore hold nothing that
 * refresh() could not rebuild.
 */
#include "Quorl/Settings/Widgets/APIKeyFieldView.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Look/Widgets/SharedViews.hpp"
#include "Quorl/Settings/APIKeyField.hpp"
#include "Quorl/Settings/Widgets/SettingsForm.hpp"
#include "Quorl/Settings/Widgets/SettingsSpinnerView.hpp"
#include "Quorl/Settings/Widgets/SettingsSymbols.hpp"
#include "QuorlCore/Providers/OpenRouter.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorl {

namespace {

// The size is passed along because a string_view need not end in a null character.
QString keyFieldText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QColor toneColor(APIKeyField::Tone tone) {
  switch (tone) {
  case APIKeyField::Tone::green:
    return Appearance::color(Palette::Role::addition);
  case APIKeyField::Tone::orange:
    return ApplicationLook::shared().isDark() ? QColor(255, 159, 10) : QColor(245, 140, 0);
  case APIKeyField::Tone::secondary:
    // Leaves the switch for the secondary colour below, which also serves as the function's
    // fallback return.
    break;
  }
  return Appearance::color(Palette::Role::secondary);
}

} // namespace

APIKeyFieldView::APIKeyFieldView(OpenRouter& router, QWidget* parent)
    : QWidget(parent), router_(router) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(5);
  auto* heading = new QLabel(keyFieldText(APIKeyField::heading), this);
  heading->setTextFormat(Qt::PlainText);
  column->addWidget(heading);

  auto* row = new QHBoxLayout;
  row->setSpacing(7);
  field_ = new QLineEdit(this);
  field_->setEchoMode(QLineEdit::Password);
  field_->setAccessibleName(keyFieldText(APIKeyField::accessibleName));
  row->addWidget(field_, 1, Qt::AlignVCenter);
  // The mark and the spinner share a frame of fixed size, so the field keeps its width when one
  // replaces the other.
  auto* markFrame = new QWidget(this);
  markFrame->setFixedSize(18, 18);
  auto* markStack = new QHBoxLayout(markFrame);
  markStack->setContentsMargins(0, 0, 0, 0);
  mark_ = new SettingsSymbolView("key", Appearance::color(Palette::Role::secondary), QSize(18, 18),
                                 markFrame);
  spinner_ = new SettingsSpinnerView(14, markFrame);
  markStack->addWidget(mark_, 0, Qt::AlignCenter);
  markStack->addWidget(spinner_, 0, Qt::AlignCenter);
  row->addWidget(markFrame, 0, Qt::AlignVCenter);
  column->addLayout(row);

  statusLine_ = new QWidget(this);
  auto* line = new QHBoxLayout(statusLine_);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  status_ = settingsNote({}, statusLine_);
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  line->addWidget(status_, 1, Qt::AlignTop);
  retry_ = new QPushButton(QStringLiteral("Retry"), statusLine_);
  retry_->setFont(Appearance::interfaceFont(12));
  line->addWidget(retry_, 0, Qt::AlignTop);
  column->addWidget(statusLine_);

  // textEdited fires for the user's edits only, so the setText() in refresh() does not come back
  // here as a new edit.
  connect(field_, &QLineEdit::textEdited, this,
          [this](const QString& text) { router_.editKey(text.toStdString()); });
  connect(retry_, &QPushButton::clicked, this, [this] { router_.checkKey(); });
  connect(&ApplicationLook::shared(), &ApplicationLook::changed, this, [this] { refresh(); });
  watch_ = router_.changed.connect([this] { refresh(); });
  // Fills the widgets from the present state, since the signals above report only later changes.
  refresh();
}

void APIKeyFieldView::refresh() {
  const APIKeyField shown = APIKeyField::of(router_);
  const QString entry = QString::fromStdString(router_.keyEntry());
  // The field shows the client's entry: trimmed, or the saved key once read.
  if (field_->text() != entry) field_->setText(entry);
  field_->setPlaceholderText(QString::fromStdString(shown.title));
  const QString status = QString::fromStdString(shown.status);
  mark_->setVisible(!shown.symbol.empty());
  // An empty symbol stands for a check in progress: the spinner shows and the mark hides, never
  // both.
  spinner_->setVisible(shown.symbol.empty());
  if (!shown.symbol.empty()) mark_->setSymbol(shown.symbol, toneColor(shown.tone));
  mark_->setToolTip(status.isEmpty() ? QString() : plainToolTip(status));
  spinner_->setToolTip(mark_->toolTip());
  setSettingsNote(status_, status);
  // The line holds "Retry" too, so the button shows only when there is also a status text.
  statusLine_->setVisible(!status.isEmpty());
  retry_->setVisible(shown.retry);
}

} // namespace quorl
