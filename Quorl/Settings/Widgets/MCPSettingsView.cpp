/*
 * Shows the MCPSettings section as a list and passes clicks on to it. A button calls section_, and
 * when section_ signals a change, rebuild() makes the rows again from what the section then
 * reports. Adding, editing and adopting a suggestion go to the section first; openEditor() then
 * puts a sheet on whatever section_->editing() holds. The sheet and the removal question are
 * window-modal and answer through their finished signal, so no call here waits for them.
 */
#include "Quorl/Settings/Widgets/MCPSettingsView.hpp"

#include "Quorl/Settings/Widgets/SettingsForm.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Settings/MCPServerEditor.hpp"
#include "Quorl/Settings/Widgets/MCPServerEditorView.hpp"
#include "Quorl/Settings/Widgets/SettingsSymbols.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Tools/MCPRegistry.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorl {

namespace {} // namespace

MCPSettingsView::MCPSettingsView(Workspace& m, QWidget* parent)
    : QWidget(parent), m_(m), section_(std::make_unique<MCPSettings>(m.store().mcp())) {
  setObjectName("mcpSettings");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  box_ = new SettingsSection("MCP tool servers", this);
  column->addWidget(box_);

  list_ = new QWidget(box_);
  auto* rows = new QVBoxLayout(list_);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  listRow_ = box_->addWidget(list_);

  auto* actions = new QWidget(box_);
  auto* line = new QHBoxLayout(actions);
  line->setContentsMargins(0, 0, 0, 0);
  add_ = new QPushButton("Add MCP server…", actions);
  restore_ = new QPushButton("Restore Quorl server", actions);
  line->addWidget(add_);
  line->addWidget(restore_);
  line->addStretch(1);
  box_->addWidget(actions);

  error_ = settingsNote(QString());
  error_->setObjectName("mcpError");
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  box_->setFooterWidget(error_);

  connect(add_, &QPushButton::clicked, this, [this] {
    section_->add();
    openEditor();
  });
  connect(restore_, &QPushButton::clicked, this, [this] { section_->restore(); });
  watch_ = section_->changed.connect([this] { rebuild(); });
  rebuild();
}

// Disconnects first, so that nothing signalled during teardown rebuilds a list that is going away.
// The sheets are children and would otherwise be deleted by the QWidget base, after section_. The
// editor sheet holds a callback that uses section_, so it has to go while section_ still exists.
MCPSettingsView::~MCPSettingsView() {
  watch_.disconnect();
  if (editor_) delete editor_.data();
  if (confirmation_) delete confirmation_.data();
}

void MCPSettingsView::rebuild() {
  auto* rows = static_cast<QVBoxLayout*>(list_->layout());
  while (QLayoutItem* item = rows->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      // Out of the tree at once, so nothing finds a stale row; deleted once its events are done.
      widget->hide();
      widget->setParent(nullptr);
      widget->deleteLater();
    }
    delete item;
  }
  const QColor secondary = Appearance::color(Palette::Role::secondary);
  bool first = true;
  // Draws a hairline before every row but the first. Servers and suggestions share the flag, so
  // two servers and one suggestion get two lines, one of them between the groups.
  auto rule = [&] {
    if (first) {
      first = false;
      return;
    }
    auto* hairline = new QWidget(list_);
    hairline->setFixedHeight(1);
    // A plain child widget leaves its background unpainted by default, so the palette colour would
    // not show without this.
    hairline->setAutoFillBackground(true);
    QPalette palette = hairline->palette();
    palette.setColor(QPalette::Window, Appearance::color(Palette::Role::rule));
    hairline->setPalette(palette);
    rows->addWidget(hairline);
  };
  for (const MCPSettings::Row& entry : section_->rows()) {
    rule();
    auto* row = new QWidget(list_);
    row->setObjectName(qText("server-" + entry.id));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(12, 8, 12, 8);
    auto* names = new QVBoxLayout();
    names->setSpacing(1);
    auto* name = new QLabel(qText(entry.name), row);
    name->setTextFormat(Qt::PlainText);
    name->setFont(Appearance::interfaceFont(13));
    auto* summary = new QLabel(qText(entry.summary), row);
    summary->setObjectName("summary");
    summary->setTextFormat(Qt::PlainText);
    summary->setFont(Appearance::interfaceFont(11));
    QPalette palette = summary->palette();
    palette.setColor(QPalette::WindowText, secondary);
    summary->setPalette(palette);
    names->addWidget(name);
    names->addWidget(summary);
    line->addLayout(names);
    line->addStretch(1);
    if (entry.fetching) {
      auto* busy = new QProgressBar(row);
      busy->setObjectName("fetching");
      // Equal limits of 0 turn the bar into a busy indicator without a percentage.
      busy->setRange(0, 0);
      busy->setTextVisible(false);
      busy->setFixedSize(40, 6);
      line->addWidget(busy, 0, Qt::AlignVCenter);
    }
    auto* fetch = new QPushButton("Fetch tools", row);
    fetch->setObjectName("fetch");
    fetch->setEnabled(!entry.fetching);
    line->addWidget(fetch, 0, Qt::AlignVCenter);
    auto* more = new QToolButton(row);
    more->setObjectName("more");
    more->setAutoRaise(true);
    more->setIcon(settingsSymbolIcon("ellipsis.circle", secondary, 16));
    more->setAccessibleName("More");
    more->setPopupMode(QToolButton::InstantPopup);
    more->setStyleSheet("QToolButton::menu-indicator { image: none; }");
    auto* menu = new QMenu(more);
    QAction* edit = menu->addAction("Edit…");
    QAction* remove = menu->addAction("Remove…");
    more->setMenu(menu);
    line->addWidget(more, 0, Qt::AlignVCenter);
    // The handlers outlive this loop, so they keep a copy of the id. Fetch looks the server up at
    // click time and so uses the definition the registry holds then; for an id that has gone it
    // does nothing.
    const std::string id = entry.id;
    connect(fetch, &QPushButton::clicked, this, [this, id] {
      for (const MCPServer& server : m_.store().mcp().servers()) {
        if (server.id == id) {
          section_->fetch(server);
          return;
        }
      }
    });
    connect(edit, &QAction::triggered, this, [this, id] {
      if (section_->edit(id)) openEditor();
    });
    connect(remove, &QAction::triggered, this, [this, id] {
      // This comes first, as the title is read from the section afterwards. The box's parent is
      // the view, not the row, so a rebuild while the question is open leaves it standing.
      section_->askRemoval(id);
      auto* box = new QMessageBox(QMessageBox::Warning, qText(section_->removalTitle()), QString(),
                                  QMessageBox::NoButton, this);
      box->setObjectName("removal");
      box->setText(qText(section_->removalTitle()));
      QPushButton* confirm = box->addButton("Remove", QMessageBox::DestructiveRole);
      box->addButton("Cancel", QMessageBox::RejectRole);
      box->setAttribute(Qt::WA_DeleteOnClose);
      // Cancel and Escape also end in finished, but with a clicked button other than confirm, so
      // the section is told false.
      connect(box, &QMessageBox::finished, this,
              [this, box, confirm] { section_->confirmRemoval(box->clickedButton() == confirm); });
      confirmation_ = box;
      box->open();
    });
    rows->addWidget(row);
  }
  const auto titles = section_->suggestionTitles();
  for (std::size_t i = 0; i < titles.size(); ++i) {
    rule();
    auto* row = new QWidget(list_);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(12, 8, 12, 8);
    auto* adopt = new QPushButton(qText(titles[i]), row);
    adopt->setObjectName("suggestion");
    line->addWidget(adopt);
    line->addStretch(1);
    // i is an index into the titles read for this rebuild; the next rebuild makes new rows with
    // new indexes.
    connect(adopt, &QPushButton::clicked, this, [this, i] {
      section_->adopt(i);
      openEditor();
    });
    rows->addWidget(row);
  }
  // No servers and no offers: the box holds only its buttons.
  box_->setRowVisible(listRow_, rows->count() > 0);
  restore_->setVisible(section_->showsRestore());
  setSettingsNote(error_, qText(section_->error()));
}

// Does nothing when the section has no server to edit, or while a sheet exists. editor_ is a
// QPointer and turns null when WA_DeleteOnClose deletes the sheet, which is what lets the next one
// open.
void MCPSettingsView::openEditor() {
  if (!section_->editing() || editor_) return;
  MCPServerEditor editor = MCPServerEditor::opening(
      m_.store().mcp(), [this](const MCPServer& stored) { section_->fetch(stored); },
      *section_->editing(), section_->credentials());
  auto* sheet = new MCPServerEditorView(std::move(editor), this);
  sheet->setWindowModality(Qt::WindowModal);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  // finished covers saving and cancelling alike, so closeEditor() runs in both cases.
  connect(sheet, &QDialog::finished, this, [this] { section_->closeEditor(); });
  editor_ = sheet;
  sheet->open();
}

} // namespace quorl
