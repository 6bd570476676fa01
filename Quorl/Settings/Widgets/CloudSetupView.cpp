/*
 * Builds the cloud section of the settings from a binding's snapshot and from the sync server's
 * form. A change reported by the binding leads to refresh(), which turns the snapshot into content
 * and replaces the whole body widget only when that content differs. A pressed button goes through
 * press() to one of the binding's actions, or to a sheet for the library key. The server fields
 * write into a form object as the user types, and a stored save runs a callback that makes the
 * status part look for an offer again.
 */
#include "Quorl/Settings/Widgets/CloudSetupView.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Settings/Widgets/LibraryKeySheets.hpp"
#include "Quorl/Settings/Widgets/SettingsForm.hpp"
#include "Quorl/Settings/Widgets/SettingsSpinnerView.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace quorl {

namespace {

// Text in the note style gets the shared note label; other styles get an ordinary wrapped label.
// Plain text format makes a string such as "<b>" appear as typed instead of being read as markup.
QLabel* cloudLine(const CloudSetupContent::Line& line, QWidget* parent) {
  if (line.style == CloudSetupContent::Style::note) return settingsNote(qText(line.text), parent);
  auto* label = new QLabel(qText(line.text), parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

} // namespace

CloudSetupView::CloudSetupView(CloudBinding binding, std::shared_ptr<FilePanels> panels,
                               QWidget* parent)
    : QWidget(parent), binding_(std::move(binding)), panels_(std::move(panels)) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  // The view subscribes before its first refresh(), so a change reported from here on is followed.
  watch_ = binding_.observe([this] { refresh(); });
  refresh();
}

void CloudSetupView::refresh() {
  CloudSetupContent next = CloudSetupContent::of(binding_.snapshot());
  // Equal content keeps the present body, so a button under the pointer isn't replaced for
  // nothing. built_ covers the first call: content_ starts as a default value, and a first
  // snapshot equal to it would otherwise leave the view with no body.
  if (built_ && next == content_) return;
  content_ = std::move(next);
  built_ = true;
  // A button may be the one being pressed: the old body goes once its event is over.
  if (body_) {
    // A hidden widget takes no room in a layout, so the old body gives up its place now even
    // though it stays a child until the deferred deletion.
    body_->hide();
    body_->deleteLater();
  }
  body_ = new QWidget(this);
  auto* stack = new QVBoxLayout(body_);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(content_.kind == CloudSetupContent::Case::offer ? 4 : 8);
  if (content_.kind == CloudSetupContent::Case::checking) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(new SettingsSpinnerView(14, body_), 0, Qt::AlignVCenter);
    auto* label = new QLabel(qText(CloudSetupContent::checkingLabel), body_);
    label->setTextFormat(Qt::PlainText);
    row->addWidget(label, 1, Qt::AlignVCenter);
    stack->addLayout(row);
  }
  for (const CloudSetupContent::Line& line : content_.lines) {
    stack->addWidget(cloudLine(line, body_));
  }
  if (!content_.buttons.empty()) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 4, 0, 0);
    row->setSpacing(8);
    for (const CloudSetupContent::Button& button : content_.buttons) {
      auto* push = new QPushButton(qText(button.label), body_);
      push->setEnabled(button.enabled);
      // The button is captured by value. A reference into content_.buttons would dangle once
      // refresh() assigns new content, while the old body can still be alive and waiting for its
      // deletion.
      connect(push, &QPushButton::clicked, this, [this, button] { press(button); });
      row->addWidget(push);
    }
    row->addStretch(1);
    stack->addLayout(row);
  }
  column_->addWidget(body_);
  // Shown with the section at once, not on the next turn of the event loop.
  body_->show();
  updateGeometry();
}

// Key actions open sheets on this view; the others go straight to the binding. None of them
// changes the body here, so a new state appears when the binding reports it.
void CloudSetupView::press(const CloudSetupContent::Button& button) {
  const CloudActions& actions = binding_.actions;
  switch (button.action) {
  case CloudSetupContent::Action::accept:
    // The offer is taken from the content now held, not from the button. With no offer there, the
    // press does nothing.
    if (content_.offer) actions.start(*content_.offer);
    break;
  case CloudSetupContent::Action::refresh:
    actions.refresh();
    break;
  case CloudSetupContent::Action::importLegacyWrites:
    actions.importLegacyWrites();
    break;
  case CloudSetupContent::Action::pause:
    actions.pause();
    break;
  case CloudSetupContent::Action::discover:
    actions.discover();
    break;
  case CloudSetupContent::Action::showLibraryKey:
    showLibraryKey();
    break;
  case CloudSetupContent::Action::enterLibraryKey:
    enterLibraryKey();
    break;
  }
}

void CloudSetupView::showLibraryKey() {
  // The key is asked for at the click and isn't kept in this view, so an answer without a key has
  // to be handled here.
  const std::optional<CloudLibraryKey> key = binding_.actions.libraryKey();
  if (!key) {
    // The key went (sync was paused or the keyring was cleared) between the snapshot and the
    // click: the section shows what holds now.
    refresh();
    return;
  }
  // open() returns at once, so the sheet must outlive this call. It belongs to the window and
  // deletes itself when closed, which is why no pointer to it is kept.
  auto* sheet = new ShowLibraryKeySheet(LibraryKeyDisplay(*key), panels_, window());
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->open();
}

void CloudSetupView::enterLibraryKey() {
  // The sheet receives the action itself, because there is no key to pass until the user has
  // entered one.
  auto* sheet = new EnterLibraryKeySheet(binding_.actions.enterLibraryKey, panels_, window());
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->open();
}

// The decision uses a fresh snapshot rather than content_. Both showing the view and saving the
// server settings come through here.
void CloudSetupView::discoverIfUnlinked() {
  if (CloudSetupContent::discoversWhenShown(binding_.snapshot())) binding_.actions.discover();
}

// The view is the timer's context object, so the delayed call is dropped if the view is destroyed
// first.
void CloudSetupView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // After the show settles; a section hidden again before then looks for nothing.
  QTimer::singleShot(0, this, [this] {
    if (isVisible()) discoverIfUnlinked();
  });
}

CloudServerFormView::CloudServerFormView(std::shared_ptr<CloudServerSettings> settings,
                                         std::function<void()> saved, QWidget* parent)
    : QWidget(parent), form_(std::move(settings)), saved_(std::move(saved)) {
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(8);
  const auto field = [&](int row, std::string_view label, QLineEdit* edit) {
    auto* name = new QLabel(qText(label), this);
    name->setTextFormat(Qt::PlainText);
    edit->setAccessibleName(qText(label));
    grid->addWidget(name, row, 0);
    grid->addWidget(edit, row, 1);
  };
  address_ = new QLineEdit(this);
  address_->setPlaceholderText(qText(CloudServerForm::addressPrompt));
  field(0, CloudServerForm::addressLabel, address_);
  user_ = new QLineEdit(this);
  field(1, CloudServerForm::userLabel, user_);
  password_ = new QLineEdit(this);
  password_->setEchoMode(QLineEdit::Password);
  field(2, CloudServerForm::passwordLabel, password_);

  auto* line = new QHBoxLayout;
  line->setSpacing(8);
  message_ = settingsNote({}, this);
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  line->addWidget(message_, 1, Qt::AlignVCenter);
  // Holds the buttons right while the message line is hidden.
  line->addStretch(0);
  forget_ = new QPushButton(qText(CloudServerForm::forgetTitle), this);
  line->addWidget(forget_, 0, Qt::AlignRight | Qt::AlignVCenter);
  save_ = new QPushButton(qText(CloudServerForm::saveTitle), this);
  line->addWidget(save_, 0, Qt::AlignRight | Qt::AlignVCenter);
  grid->addLayout(line, 3, 0, 1, 2);
  grid->setColumnStretch(1, 1);

  // The password field stays empty here; refresh() sets its placeholder from the form. Edits are
  // followed through textEdited, which setText() doesn't emit, so filling fields from code never
  // writes back into the form.
  address_->setText(qText(form_.address));
  user_->setText(qText(form_.user));
  connect(address_, &QLineEdit::textEdited, this, [this](const QString& text) {
    form_.address = text.toStdString();
    refresh();
  });
  connect(user_, &QLineEdit::textEdited, this, [this](const QString& text) {
    form_.user = text.toStdString();
    refresh();
  });
  connect(password_, &QLineEdit::textEdited, this, [this](const QString& text) {
    form_.password = text.toStdString();
    refresh();
  });
  // Return in any field saves, as the button does.
  for (QLineEdit* edit : {address_, user_, password_}) {
    connect(edit, &QLineEdit::returnPressed, this, [this] {
      // Return doesn't pass through the button, so its enabled state is checked here; save() makes
      // no such check itself.
      if (save_->isEnabled()) save();
    });
  }
  connect(save_, &QPushButton::clicked, this, &CloudServerFormView::save);
  connect(forget_, &QPushButton::clicked, this, [this] {
    form_.forgetPassword();
    refresh();
  });
  refresh();
}

// The fields are reloaded from the form whether or not the save succeeded, so they show what the
// form holds afterwards. refresh() comes before the callback, so the buttons and message are
// current when it runs. The callback may be empty, and calling an empty std::function would throw.
void CloudServerFormView::save() {
  const bool stored = form_.save();
  address_->setText(qText(form_.address));
  user_->setText(qText(form_.user));
  password_->setText(qText(form_.password));
  refresh();
  if (stored && saved_) saved_();
}

void CloudServerFormView::refresh() {
  password_->setPlaceholderText(qText(form_.passwordPrompt()));
  save_->setEnabled(form_.edited());
  // Shown only where it acts, so the line keeps one button in the usual case of editing.
  forget_->setVisible(form_.canForgetPassword());
  setSettingsNote(message_, qText(form_.message()));
  // Only the text colour is replaced in the label's present palette. It is set on each refresh, so
  // the trouble colour goes away once the form no longer reports a failure.
  QPalette palette = message_->palette();
  palette.setColor(
      QPalette::WindowText,
      Appearance::color(form_.failed() ? Palette::Role::trouble : Palette::Role::secondary));
  message_->setPalette(palette);
}

// The status view is made first because the form's callback needs it, but added last so that it
// sits below the fields. Without a server the section gets neither fields nor footer.
CloudSetupView* fillCloudSection(SettingsSection& section, CloudBinding binding,
                                 std::shared_ptr<CloudServerSettings> server,
                                 std::shared_ptr<FilePanels> panels) {
  auto* status = new CloudSetupView(binding, std::move(panels));
  if (server) {
    // The callback belongs to a sibling widget that may outlive the status view. QPointer turns
    // null when the view is destroyed, and the callback then does nothing.
    QPointer<CloudSetupView> guard = status;
    auto* fields = new CloudServerFormView(std::move(server), [guard] {
      // Another server may hold an offer: look again.
      if (guard) guard->discoverIfUnlinked();
    });
    section.addWidget(fields);
    section.setFooter(qText(CloudServerForm::footer));
  }
  section.addWidget(status);
  return status;
}

} // namespace quorl
