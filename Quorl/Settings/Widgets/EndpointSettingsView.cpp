/*
 * Shows the custom endpoints as rows and opens the dialogs that edit or remove them. Store changes
 * go to refreshRows(), which updates rows in place while the list keeps the same ids in the same
 * order, and otherwise rebuilds the section. Row buttons and menus only call the shared
 * EndpointSettings object; its change signal then leads to followState(), which shows the error
 * and opens the sheet or alert that the state asks for. When a dialog finishes, its result goes
 * back to that same object.
 */
#include "Quorl/Settings/Widgets/EndpointSettingsView.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Settings/Widgets/SettingsForm.hpp"
#include "Quorl/Settings/Widgets/SettingsSpinnerView.hpp"
#include "Quorl/Settings/Widgets/SettingsSymbols.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace quorl {

namespace {

// The length is passed along because a string_view need not end in a null character.
QString endpointText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A caption line in the secondary style; hidden while empty.
QLabel* caption(QWidget* parent) {
  QLabel* label = settingsNote({}, parent);
  label->setFont(Appearance::interfaceFont(11));
  return label;
}

// A missing text becomes an empty one, which hides the line, so a row takes only the height of the
// captions it has.
void setCaption(QLabel* label, const std::optional<std::string>& text) {
  setSettingsNote(label, text ? QString::fromStdString(*text) : QString());
}

} // namespace

// ---- A row

EndpointRowView::EndpointRowView(EndpointSettings& settings, QWidget* parent)
    : QWidget(parent), settings_(settings) {
  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  auto* column = new QVBoxLayout;
  column->setSpacing(1);
  name_ = new QLabel(this);
  name_->setTextFormat(Qt::PlainText);
  address_ = caption(this);
  // Keeps the address on a single line.
  address_->setWordWrap(false);
  updated_ = caption(this);
  failure_ = caption(this);
  failure_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  for (QLabel* label : {name_, address_, updated_, failure_}) column->addWidget(label);
  line->addLayout(column, 1);
  spinner_ = new SettingsSpinnerView(14, this);
  line->addWidget(spinner_, 0, Qt::AlignVCenter);
  fetch_ = new QPushButton(endpointText(EndpointSettings::fetchTitle), this);
  line->addWidget(fetch_, 0, Qt::AlignVCenter);
  options_ = new QToolButton(this);
  options_->setAutoRaise(true);
  // The menu opens on the press itself, as the button has no action of its own. The style sheet
  // below removes the arrow that Qt would draw over the icon.
  options_->setPopupMode(QToolButton::InstantPopup);
  options_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
  options_->setIconSize(QSize(16, 16));
  auto* menu = new QMenu(options_);
  // The menu actions read row_ when they are triggered, not when they are made, so after setRow()
  // they act on the endpoint as last shown.
  menu->addAction(QStringLiteral("Edit…"), this, [this] { settings_.edit(row_.endpoint); });
  menu->addAction(QStringLiteral("Remove…"), this, [this] { settings_.askRemoval(row_.endpoint); });
  options_->setMenu(menu);
  line->addWidget(options_, 0, Qt::AlignVCenter);
  connect(fetch_, &QPushButton::clicked, this, [this] { settings_.fetchModels(row_.endpoint); });
  auto paintIcon = [this] {
    options_->setIcon(
        settingsSymbolIcon("ellipsis.circle", Appearance::color(Palette::Role::secondary), 16));
  };
  // The icon is painted in a fixed colour, so it must be made again when the look changes. With
  // options_ as the context, the connection ends together with the button.
  connect(&ApplicationLook::shared(), &ApplicationLook::changed, options_, paintIcon);
  paintIcon();
}

// The row is stored first, since refreshRows() compares against it and the button handlers take
// their endpoint from it. While models load, the spinner shows and the fetch button is disabled,
// so a second fetch can't be started from this row.
void EndpointRowView::setRow(const EndpointRow& row) {
  row_ = row;
  name_->setText(QString::fromStdString(row.endpoint.name));
  setCaption(address_, row.address);
  setCaption(updated_, row.updated);
  setCaption(failure_, row.failure);
  spinner_->setVisible(row.loading);
  fetch_->setEnabled(!row.loading);
  options_->setAccessibleName(QString::fromStdString(row.menuName));
  options_->setToolTip(QString::fromStdString(row.menuName));
}

// ---- The editor sheet

EndpointEditorView::EndpointEditorView(Workspace& m, ChatConnection endpoint, std::string key,
                                       QWidget* parent)
    : QDialog(parent), editor_(m, std::move(endpoint), std::move(key)) {
  setWindowTitle(QString::fromStdString(editor_.title()));
  setFixedWidth(440);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(16);
  title_ = new QLabel(QString::fromStdString(editor_.title()), this);
  title_->setTextFormat(Qt::PlainText);
  title_->setFont(Appearance::interfaceFont(13, FontWeight::semibold));
  column->addWidget(title_);

  auto* form = new QFormLayout;
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  name_ = new QLineEdit(QString::fromStdString(editor_.name), this);
  name_->setPlaceholderText(endpointText(EndpointEditor::namePrompt));
  address_ = new QLineEdit(QString::fromStdString(editor_.address()), this);
  key_ = new QLineEdit(QString::fromStdString(editor_.key), this);
  key_->setEchoMode(QLineEdit::Password);
  key_->setPlaceholderText(endpointText(EndpointEditor::keyPrompt));
  form->addRow(QStringLiteral("Name"), name_);
  form->addRow(QStringLiteral("API base URL"), address_);
  form->addRow(QStringLiteral("API key"), key_);
  column->addLayout(form);

  error_ = settingsNote({}, this);
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(error_);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  // Dialog buttons are auto-default by default, which would let Cancel take over the Return key
  // when it has focus. Save stays the button that Return presses.
  cancel_->setAutoDefault(false);
  save_ = new QPushButton(QStringLiteral("Save"), this);
  save_->setDefault(true);
  buttons->addWidget(cancel_);
  buttons->addWidget(save_);
  column->addLayout(buttons);

  connect(name_, &QLineEdit::textEdited, this,
          [this](const QString& text) { editor_.name = text.toStdString(); });
  connect(address_, &QLineEdit::textEdited, this, [this](const QString& text) {
    editor_.setAddress(text.toStdString());
    // The shown key is emptied on an edit of the address, so it doesn't stay beside a different
    // one. clear() doesn't emit textEdited, so the key handler below isn't run; the editor's own
    // key is left to setAddress().
    key_->clear();
  });
  connect(key_, &QLineEdit::textEdited, this,
          [this](const QString& text) { editor_.key = text.toStdString(); });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(save_, &QPushButton::clicked, this, [this] { trySave(); });
}

// A successful save closes the sheet, and the section hears of it through finished. After a
// failure the sheet stays open with the entries as they are and the reason below them.
void EndpointEditorView::trySave() {
  if (editor_.save()) return accept();
  setSettingsNote(error_, QString::fromStdString(editor_.error()));
}

// ---- The section

EndpointSettingsView::EndpointSettingsView(Workspace& m, QWidget* parent)
    : QWidget(parent), m_(m), settings_(m) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  WorkspaceStore& store = m_.store();
  // Rows combine several store values, so a change in any of these sources recomputes them all;
  // refreshRows() then finds which ones differ.
  watches_.push_back(store.connections().changed.connect([this](const auto&) { refreshRows(); }));
  watches_.push_back(store.endpointDates().changed.connect([this](const auto&) { refreshRows(); }));
  watches_.push_back(
      store.endpointErrors().changed.connect([this](const auto&) { refreshRows(); }));
  watches_.push_back(store.discovery().changed.connect([this] { refreshRows(); }));
  watches_.push_back(settings_.changed.connect([this] { followState(); }));
  // The first build goes straight to rebuild(), because refreshRows() would find two empty lists
  // equal and create no section.
  rebuild(settings_.rows());
}

EndpointSettingsView::~EndpointSettingsView() {
  // The sheet and the alert end with the section without acting on it, while its state lives.
  watches_.clear();
  // Child widgets would otherwise be deleted by the QWidget base destructor, after settings_ is
  // already gone. Disconnecting first keeps a finished handler from reaching this object during
  // the deletion. A dialog that isn't open has a null pointer and is skipped.
  for (QWidget* front :
       {static_cast<QWidget*>(editor_.data()), static_cast<QWidget*>(confirmation_.data())}) {
    if (!front) continue;
    front->disconnect(this);
    delete front;
  }
}

// Ids are compared by position. Going from a, b to b, a rebuilds the section, while a change of
// a's loading state alone calls setRow() on the first row and leaves b untouched. Keeping the
// widgets also keeps the focus and any open menu. The size test comes first, so the loop never
// reads past the end of rows_.
void EndpointSettingsView::refreshRows() {
  const std::vector<EndpointRow> rows = settings_.rows();
  bool sameEndpoints = rows.size() == rows_.size();
  for (std::size_t i = 0; sameEndpoints && i < rows.size(); ++i) {
    sameEndpoints = rows[i].endpoint.id == rows_[i]->row().endpoint.id;
  }
  if (!sameEndpoints) return rebuild(rows);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!(rows[i] == rows_[i]->row())) rows_[i]->setRow(rows[i]);
  }
}

// A new section for another list of endpoints; the old one goes once its events are handled, as
// the button that changed the list may be inside it.
void EndpointSettingsView::rebuild(const std::vector<EndpointRow>& rows) {
  if (section_) {
    section_->hide();
    section_->deleteLater();
  }
  section_ = new SettingsSection(endpointText(EndpointSettings::header), this);
  column_->addWidget(section_);
  // These pointers lead into the section that is about to be deleted, so they are dropped before
  // the new views are added.
  rows_.clear();
  for (const EndpointRow& row : rows) {
    auto* view = new EndpointRowView(settings_);
    view->setRow(row);
    section_->addWidget(view);
    rows_.push_back(view);
  }
  auto* addLine = new QWidget;
  auto* line = new QHBoxLayout(addLine);
  line->setContentsMargins(0, 0, 0, 0);
  add_ = new QPushButton(endpointText(EndpointSettings::addTitle), addLine);
  line->addWidget(add_);
  line->addStretch(1);
  section_->addWidget(addLine);
  connect(add_, &QPushButton::clicked, this, [this] { settings_.addEndpoint(); });
  error_ = settingsNote({}, nullptr);
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // The row number belongs to the new section, so it is stored again with each rebuild. The
  // current error is then copied over, or a rebuild would lose a message still in force.
  errorRow_ = section_->addWidget(error_);
  setSettingsNote(error_, QString::fromStdString(settings_.error()));
  section_->setRowVisible(errorRow_, !settings_.error().empty());
}

void EndpointSettingsView::followState() {
  setSettingsNote(error_, QString::fromStdString(settings_.error()));
  section_->setRowVisible(errorRow_, !settings_.error().empty());

  // The state can change again while the sheet is open; the null test keeps that from opening a
  // second one.
  if (settings_.editing() && !editor_) {
    editor_ = new EndpointEditorView(m_, *settings_.editing(), settings_.key(), this);
    editor_->setWindowModality(Qt::WindowModal);
    editor_->setAttribute(Qt::WA_DeleteOnClose);
    // With WA_DeleteOnClose the dialog is deleted later, so the QPointer would still be set here.
    // Clearing it before closeEditor() lets a change reported by that call, or a later edit, open
    // a new sheet.
    connect(editor_, &QDialog::finished, this, [this] {
      editor_.clear();
      settings_.closeEditor();
    });
    editor_->open();
  }
  if (settings_.deleting() && !confirmation_) {
    confirmation_ = new QMessageBox(this);
    confirmation_->setWindowModality(Qt::WindowModal);
    confirmation_->setAttribute(Qt::WA_DeleteOnClose);
    confirmation_->setTextFormat(Qt::PlainText);
    confirmation_->setWindowTitle(QString::fromStdString(settings_.removalTitle()));
    confirmation_->setText(QString::fromStdString(settings_.removalTitle()));
    confirmation_->setInformativeText(endpointText(EndpointSettings::removalMessage));
    QPushButton* remove =
        confirmation_->addButton(QStringLiteral("Remove"), QMessageBox::DestructiveRole);
    QPushButton* cancel = confirmation_->addButton(QMessageBox::Cancel);
    cancel->setText(QStringLiteral("Cancel"));
    // Return and Escape both choose Cancel, so removing an endpoint takes a deliberate choice of
    // the other button.
    confirmation_->setDefaultButton(cancel);
    confirmation_->setEscapeButton(cancel);
    // The handler clears confirmation_ before it asks which button was clicked, so it needs its
    // own pointer to the box. Any result other than the Remove button counts as a cancel.
    QMessageBox* box = confirmation_;
    connect(box, &QMessageBox::finished, this, [this, box, remove] {
      confirmation_.clear();
      if (box->clickedButton() == remove) {
        settings_.confirmRemoval();
      } else {
        settings_.cancelRemoval();
      }
    });
    confirmation_->open();
  }
}

} // namespace quorl
