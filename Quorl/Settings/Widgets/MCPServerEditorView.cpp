/*
 * Edits one MCPServerEditor through a dialog. The widgets take their first contents from editor_,
 * and from then on each edit goes through a handler into editor_, which holds the real state. Two
 * methods bring that state back to the screen: rebuildFields() for the credential rows and
 * refresh() for labels, visibility and the error line. A change of connection rereads the address
 * and the arguments as well. save() asks the editor to store the server and closes the dialog when
 * that succeeds.
 */
#include "Quorl/Settings/Widgets/MCPServerEditorView.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Settings/Widgets/SettingsForm.hpp"
#include "Quorl/Settings/Widgets/SettingsSymbols.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorl {

namespace {} // namespace

MCPServerEditorView::MCPServerEditorView(MCPServerEditor editor, QWidget* parent)
    : QDialog(parent), editor_(std::move(editor)) {
  setObjectName("mcpServerEditor");
  setWindowTitle("MCP server");
  setFixedSize(480, 360);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(16);

  auto* title = new QLabel("MCP server", this);
  title->setFont(Appearance::interfaceFont(13, FontWeight::semibold));
  column->addWidget(title);

  // The dialog has a fixed size, so the form scrolls while the title, error line and buttons in
  // the outer column stay in view.
  auto* scroller = new QScrollArea(this);
  scroller->setWidgetResizable(true);
  scroller->setFrameShape(QFrame::NoFrame);
  scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* form = new QWidget(scroller);
  auto* rows = new QVBoxLayout(form);
  // Clear of the scroll bar on the trailing side.
  rows->setContentsMargins(0, 0, 14, 0);
  rows->setSpacing(8);
  scroller->setWidget(form);
  column->addWidget(scroller, 1);

  // Puts a control beside a right-aligned caption 100 pixels wide. The layout reparents the
  // control to the new row, so hiding the returned row hides both, as refresh() does with
  // argsRow_. labelOut hands back the caption of the address row, whose text changes later.
  auto labelled = [&](const QString& label, QWidget* control, QLabel** labelOut = nullptr) {
    auto* row = new QWidget(form);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* caption = new QLabel(label, row);
    caption->setFixedWidth(100);
    caption->setAlignment(Qt::AlignRight | Qt::AlignTop);
    caption->setContentsMargins(0, 4, 0, 0);
    line->addWidget(caption);
    line->addWidget(control, 1);
    if (labelOut) *labelOut = caption;
    return row;
  };

  name_ = new QLineEdit(qText(editor_.server().name), form);
  name_->setObjectName("name");
  name_->setAccessibleName("Name");
  rows->addWidget(labelled("Name", name_));

  reach_ = new QWidget(form);
  auto* reach = new QVBoxLayout(reach_);
  reach->setContentsMargins(0, 0, 0, 0);
  reach->setSpacing(8);
  connection_ = new QComboBox(reach_);
  connection_->setAccessibleName("Connection");
  connection_->addItem("Local command");
  connection_->addItem("Streamable HTTP");
  // The indexes follow the order of the two addItem() calls: 0 is stdio and 1 is http. The
  // activated handler maps them back the same way, so a reordering has to change both places.
  connection_->setCurrentIndex(editor_.server().kind == MCPServer::Kind::http ? 1 : 0);
  reach->addWidget(labelled("Connection", connection_));
  address_ = new QLineEdit(qText(editor_.server().address), reach_);
  address_->setObjectName("address");
  reach->addWidget(labelled("", address_, &addressLabel_));
  args_ = new QPlainTextEdit(reach_);
  args_->setObjectName("arguments");
  args_->setAccessibleName("Arguments (one per line)");
  args_->setPlainText(qText(editor_.args()));
  args_->setTabChangesFocus(true);
  const int line = QFontMetrics(args_->font()).lineSpacing();
  args_->setMinimumHeight(line * 2 + 12);
  args_->setMaximumHeight(line * 8 + 12);
  args_->setFixedHeight(line * 3 + 12);
  argsRow_ = labelled("Arguments\n(one per line)", args_);
  reach->addWidget(argsRow_);
  fieldsBox_ = new QWidget(reach_);
  fields_ = new QVBoxLayout(fieldsBox_);
  fields_->setContentsMargins(0, 0, 0, 0);
  fields_->setSpacing(6);
  reach->addWidget(fieldsBox_);
  addField_ = new QPushButton(reach_);
  auto* addRow = new QHBoxLayout();
  addRow->addSpacing(106);
  addRow->addWidget(addField_);
  addRow->addStretch(1);
  reach->addLayout(addRow);
  rows->addWidget(reach_);

  trust_ = new QCheckBox("Allow tools marked read-only without asking", form);
  trust_->setChecked(editor_.server().trustReadOnly);
  auto* trustRow = new QHBoxLayout();
  trustRow->addSpacing(106);
  trustRow->addWidget(trust_, 1);
  rows->addLayout(trustRow);
  rows->addStretch(1);

  error_ = settingsNote(QString(), this);
  error_->setObjectName("error");
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(error_);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  cancel_ = new QPushButton("Cancel", this);
  cancel_->setAutoDefault(false);
  save_ = new QPushButton("Save and fetch tools", this);
  save_->setDefault(true);
  buttons->addWidget(cancel_);
  buttons->addWidget(save_);
  column->addLayout(buttons);

  // textEdited fires for typing but not for setText(), so values written back by the code do not
  // come round as edits.
  connect(name_, &QLineEdit::textEdited, this,
          [this](const QString& value) { editor_.setName(value.toStdString()); });
  // activated reports a choice by the user, not setCurrentIndex(). The kind goes in first, because
  // everything read below is what the editor holds after the switch.
  connect(connection_, &QComboBox::activated, this, [this](int index) {
    editor_.setKind(index == 1 ? MCPServer::Kind::http : MCPServer::Kind::stdio);
    address_->setText(qText(editor_.server().address));
    // QPlainTextEdit has no signal for typing alone: setPlainText() emits textChanged too, and its
    // handler would send the text straight back to setArgs().
    const QSignalBlocker quiet(args_);
    args_->setPlainText(qText(editor_.args()));
    rebuildFields();
    refresh();
  });
  connect(address_, &QLineEdit::textEdited, this, [this](const QString& value) {
    editor_.setAddress(value.toStdString());
    rebuildFields();
  });
  connect(args_, &QPlainTextEdit::textChanged, this, [this] {
    editor_.setArgs(args_->toPlainText().toStdString());
    rebuildFields();
  });
  connect(addField_, &QPushButton::clicked, this, [this] {
    editor_.addField();
    rebuildFields();
    if (!fieldEditors().empty()) fieldEditors().back().first->setFocus();
  });
  connect(trust_, &QCheckBox::toggled, this, [this](bool on) { editor_.setTrustReadOnly(on); });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(save_, &QPushButton::clicked, this, &MCPServerEditorView::save);

  rebuildFields();
  refresh();
}

// Walks the layout rather than the children of fieldsBox_, because rows dropped by rebuildFields()
// stay children until their deferred deletion runs. The pairs come in layout order, which lets
// rebuildFields() index them and the editor's fields with the same i.
std::vector<std::pair<QLineEdit*, QLineEdit*>> MCPServerEditorView::fieldEditors() const {
  std::vector<std::pair<QLineEdit*, QLineEdit*>> editors;
  for (int i = 0; i < fields_->count(); ++i) {
    QWidget* row = fields_->itemAt(i)->widget();
    if (!row) continue;
    editors.emplace_back(row->findChild<QLineEdit*>("fieldName"),
                         row->findChild<QLineEdit*>("fieldValue"));
  }
  return editors;
}

void MCPServerEditorView::rebuildFields() {
  // Rows are made again only when the list changed shape, so typing keeps its focus.
  const auto& fields = editor_.fields();
  // Compares by count, then by the id stored on each row. With rows a, b and fields b, c the
  // counts agree, but a differs from b at index 0, so both rows are replaced. With a, b on both
  // sides the rows stay and just their values are checked.
  bool same = static_cast<int>(fields.size()) == fields_->count();
  for (int i = 0; same && i < fields_->count(); ++i) {
    same = fields_->itemAt(i)->widget()->property("fieldID").toString() == qText(fields[i].id);
  }
  if (same) {
    const auto editors = fieldEditors();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // setText() moves the cursor to the end, so a box that already shows the value is left
      // alone, including the one being typed in.
      if (editors[i].second->text() != qText(fields[i].value)) {
        editors[i].second->setText(qText(fields[i].value));
      }
    }
    return;
  }
  // takeAt() gives up ownership of the layout item, which is deleted here. The row widget goes
  // through deleteLater() instead: the call may come from the clicked signal of that row's own
  // remove button, which must outlive its handler.
  while (QLayoutItem* item = fields_->takeAt(0)) {
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
  for (const MCPField& field : fields) {
    auto* row = new QWidget(fieldsBox_);
    row->setProperty("fieldID", qText(field.id));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(106, 0, 0, 0);
    auto* name = new QLineEdit(qText(field.name), row);
    name->setObjectName("fieldName");
    name->setPlaceholderText("Name");
    name->setAccessibleName("Name");
    auto* value = new QLineEdit(qText(field.value), row);
    value->setObjectName("fieldValue");
    value->setPlaceholderText("Value");
    value->setAccessibleName("Value");
    value->setEchoMode(QLineEdit::Password);
    auto* remove = new QToolButton(row);
    remove->setAutoRaise(true);
    remove->setIcon(
        settingsSymbolIcon("minus.circle", Appearance::color(Palette::Role::secondary), 16));
    remove->setAccessibleName("Remove field");
    remove->setToolTip("Remove field");
    line->addWidget(name, 1);
    line->addWidget(value, 1);
    line->addWidget(remove);
    // The handlers keep a copy of the id, since field refers into a list that edits can change. An
    // id also still fits the remaining rows after one is removed, where an index would shift.
    const std::string id = field.id;
    connect(name, &QLineEdit::textEdited, this,
            [this, id](const QString& v) { editor_.setFieldName(id, v.toStdString()); });
    connect(value, &QLineEdit::textEdited, this,
            [this, id](const QString& v) { editor_.setFieldValue(id, v.toStdString()); });
    connect(remove, &QToolButton::clicked, this, [this, id] {
      editor_.removeField(id);
      rebuildFields();
    });
    fields_->addWidget(row);
  }
}

// Sets what depends on the kind and on the last error. It leaves the address and argument text
// alone, so typed input is not disturbed.
void MCPServerEditorView::refresh() {
  reach_->setVisible(editor_.showsReach());
  addressLabel_->setText(qText(editor_.addressLabel()));
  address_->setAccessibleName(qText(editor_.addressLabel()));
  address_->setPlaceholderText(editor_.server().kind == MCPServer::Kind::http
                                   ? "https://example.com/mcp"
                                   : "/usr/local/bin/server or a command name");
  argsRow_->setVisible(editor_.server().kind == MCPServer::Kind::stdio);
  addField_->setText(qText(editor_.addFieldTitle()));
  setSettingsNote(error_, qText(editor_.error()));
}

void MCPServerEditorView::save() {
  const bool saved = editor_.save();
  // The address shows as stored, trimmed, whether or not the save went through.
  if (address_->text() != qText(editor_.server().address)) {
    address_->setText(qText(editor_.server().address));
  }
  // Runs on failure too, so the error line matches the editor's state after this attempt.
  refresh();
  if (saved) accept();
}

} // namespace quorl
