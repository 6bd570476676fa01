/*
 * Builds one drawer's pane and keeps it in step with the workspace. The constructor lays out
 * either a search head with its rows below or the instruction editor, then subscribes to the state
 * the pane shows. A change signal asks for a pass on the next turn, and that pass compares a text
 * key for each row of controls with the key it was last built from, rebuilding the row only when
 * they differ. Clicks go back to the workspace, whose signals bring the next pass, so the buttons
 * never update the pane themselves. Deletions are put to the user before they run.
 */
#include "Quorl/Picker/Widgets/PickerDrawerView.hpp"

#include "Quorl/Commands/LeaderKeys.hpp"

#include "Quorl/Commands/Command.hpp"
#include "Quorl/Composer/Widgets/ModalTextView.hpp"
#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Picker/DrawerPane.hpp"
#include "Quorl/Picker/TagRowActions.hpp"
#include "Quorl/Picker/Widgets/CommandGridView.hpp"
#include "Quorl/Picker/Widgets/DrawerHintLineView.hpp"
#include "Quorl/Picker/Widgets/DrawerListView.hpp"
#include "Quorl/Picker/Widgets/PickerFieldView.hpp"
#include "Quorl/Picker/Widgets/PickerSymbolView.hpp"
#include "Quorl/Workspace/DrawerSearch.hpp"
#include "Quorl/Workspace/Drawers.hpp"
#include "Quorl/Workspace/LibraryReload.hpp"
#include "Quorl/Workspace/PickerState.hpp"
#include "Quorl/Workspace/Ports.hpp"
#include "Quorl/Workspace/SavedInstructions.hpp"
#include "Quorl/Workspace/Trash.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Recall/TagEditor.hpp"

#include <QAbstractButton>
#include <QActionGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace quorl {

namespace {

using Kind = Drawer::Kind;

// Makes a one-colour label. The plain text format matters because names can contain characters
// that Qt would otherwise take for markup. The colour is fixed when the label is made, so a change
// of look needs new labels.
QLabel* textLabel(const std::string& text, double size, Palette::Role color, QWidget* parent,
                  FontWeight weight = FontWeight::regular) {
  auto* label = new QLabel(QString::fromStdString(text), parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(Appearance::interfaceFont(size, weight));
  QPalette colors = label->palette();
  colors.setColor(QPalette::WindowText, Appearance::color(color));
  label->setPalette(colors);
  return label;
}

// A head button showing one symbol.
class SymbolHeadButton : public HoverButton {
 public:
  // The base button gets an empty text and no padding, since paintEvent draws the symbol itself.
  // The fixed size and sizeHint agree on 24 by 24, so the layout cannot stretch the button.
  SymbolHeadButton(std::string symbol, QWidget* parent)
      : HoverButton(QString(),
                    HoverButtonStyle{.horizontal = 0, .vertical = 0, .raised = true, .radius = 7},
                    parent),
        symbol_(std::move(symbol)) {
    setFixedSize(24, 24);
  }
  QSize sizeHint() const override { return {24, 24}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setOpacity(style().opacity(isEnabled()));
    paintBackground(painter);
    // The 6 point inset on each side leaves a 12 by 12 square for the symbol in the 24 by 24
    // button.
    paintPickerSymbol(painter, QRectF(rect()).adjusted(6, 6, -6, -6), symbol_,
                      Appearance::color(Palette::Role::secondary));
  }

 private:
  std::string symbol_;
};

// Removes a layout's widgets; later, since one of them may be delivering the event that asked.
void clearRow(QLayout* row) {
  // takeAt hands over the layout item but not its widget, so the two are disposed of separately.
  // The widget is hidden at once because deleteLater leaves it alive until the event loop runs,
  // and it would otherwise show beside its replacement. A stretch has no widget and only its item
  // is deleted.
  while (QLayoutItem* item = row->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
}

// Puts a two-button question and answers true only for the confirming button, which is index 0.
// Without an alerts hook the answer is no, so nothing is deleted unasked. The return button is
// index 1, Cancel.
bool askYes(Workspace& window, const std::string& message, const std::string& informative,
            const std::string& confirm) {
  const std::shared_ptr<Alerts>& alerts = window.hooks().alerts;
  if (!alerts) return false;
  const Alerts::Answer answer = alerts->ask(Alert{.message = message,
                                                  .informative = informative,
                                                  .buttons = {{confirm, true}, {"Cancel", false}},
                                                  .returnButton = 1});
  return answer.button == 0u;
}

} // namespace

// The caller becomes responsible for the new widget through `parent`. The command grid is a
// separate class, so code that receives the result cannot assume it is a PickerDrawerView.
QWidget* PickerDrawerView::make(const std::shared_ptr<Workspace>& workspace, const Drawer& drawer,
                                QWidget* parent) {
  if (drawer.kind == Kind::commands) return new CommandGridView(workspace, parent);
  return new PickerDrawerView(workspace, drawer, parent);
}

PickerDrawerView::PickerDrawerView(const std::shared_ptr<Workspace>& workspace,
                                   const Drawer& drawer, QWidget* parent)
    : PaneFrame(PaneStyle{.solid = workspace->store().prefs().get().solid,
                          .radius = 16,
                          .flat = false,
                          .floats = true},
                parent),
      workspace_(workspace), drawer_(drawer) {
  setObjectName(QStringLiteral("pickerDrawer"));
  setAccessibleName(QString::fromStdString(DrawerPane::title(*workspace_, drawer_)));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  // The two layouts fill different members: the editor leaves the list, bar, controls and hints
  // null, and the head leaves the text area and editor buttons null. Later code tests the kind or
  // the pointer before using them.
  if (drawer_.kind == Kind::instructionEditor) {
    buildEditor(column_);
  } else {
    buildHead(column_);
  }

  PickerState& picker = workspace_->picker();
  WorkspaceStore& store = workspace_->store();
  const auto again = [this](const auto&) { refresh(); };
  watches_.push_back(picker.query().changed.connect([this](const auto&) { queryChanged(); }));
  watches_.push_back(picker.row().changed.connect(again));
  watches_.push_back(picker.listFocus().changed.connect(again));
  watches_.push_back(picker.allModels().changed.connect(again));
  watches_.push_back(picker.answering().changed.connect(again));
  watches_.push_back(picker.asked().changed.connect(again));
  watches_.push_back(picker.useCurrentInstructions().changed.connect(again));
  watches_.push_back(picker.search().changed.connect(again));
  watches_.push_back(picker.searchSelections().changed.connect(again));
  // The watcher also runs when confirmTagDeletion clears the request; the test for a value keeps
  // that from asking a second time.
  watches_.push_back(picker.tagDeletion().changed.connect([this](const auto& deletion) {
    // Asked on a later turn: the request may come from inside a menu or a key press.
    if (deletion) QTimer::singleShot(0, this, [this] { confirmTagDeletion(); });
  }));
  watches_.push_back(workspace_->draft().changed.connect(again));
  watches_.push_back(workspace_->search().searchInTree().changed.connect(again));
  watches_.push_back(workspace_->instructions().editingInstruction().changed.connect(again));
  watches_.push_back(store.favorites().changed.connect(again));
  watches_.push_back(store.catalogDate().changed.connect(again));
  watches_.push_back(store.catalogRefresh().changed.connect(again));
  watches_.push_back(store.tagIndex().changed.connect(again));
  watches_.push_back(store.savedInstructions().changed.connect(again));
  connect(&ApplicationLook::shared(), &ApplicationLook::changed, this, [this] {
    // Labels keep the colours they were made with, so the keys are emptied to make the next pass
    // rebuild rows whose content has not changed. A row whose key is empty anyway has no widgets
    // to recolour.
    controlsKey_.clear();
    barKey_.clear();
    refresh();
    update();
  });
  // The first pass runs at once rather than on the next turn, so the pane already has its texts
  // and controls when the constructor returns and its height can be measured.
  refreshNow();
}

void PickerDrawerView::buildHead(QVBoxLayout* column) {
  auto* head = new QWidget(this);
  head->setFixedHeight(40);
  auto* row = new QHBoxLayout(head);
  row->setContentsMargins(14, 0, 8, 0);
  row->setSpacing(9);
  symbol_ = new PickerSymbolView(DrawerPane::symbol(drawer_.kind), QSize(16, 16), head);
  row->addWidget(symbol_);
  field_ = new PickerFieldView(workspace_, DrawerPane::fieldKind(drawer_.kind), head);
  row->addWidget(field_, 1);
  controls_ = new QWidget(head);
  controlsRow_ = new QHBoxLayout(controls_);
  controlsRow_->setContentsMargins(0, 0, 0, 0);
  controlsRow_->setSpacing(2);
  row->addWidget(controls_);
  column->addWidget(head);

  // Only the models drawer has this bar. It starts hidden and refreshBar shows it when there is
  // something to answer; for other kinds bar_ stays null and refreshBar returns at once.
  if (drawer_.kind == Kind::models) {
    bar_ = new QWidget(this);
    bar_->setFixedHeight(30);
    auto* barRow = new QHBoxLayout(bar_);
    barRow->setContentsMargins(14, 0, 14, 0);
    barRow->setSpacing(6);
    bar_->hide();
    column->addWidget(bar_);
  }
  // Renaming needs just the field, so list_ stays null there and both refreshNow and queryChanged
  // check it.
  if (drawer_.kind != Kind::rename) {
    list_ = new DrawerListView(workspace_, drawer_.kind, this);
    // The callbacks stored in the list hold the workspace weakly, so they do not extend its life.
    // A row can take a key only if its id names a command and that command has no shortcut yet.
    std::weak_ptr<Workspace> window = workspace_;
    list_->setCanTakeKey([window](const std::string& id) {
      const auto held = window.lock();
      if (!held) return false;
      const std::optional<Command> command = Command::named(id);
      return command && !command->shortcut();
    });
    list_->setAskKey([window](const std::string& id) {
      const auto held = window.lock();
      const std::optional<Command> command = Command::named(id);
      if (held && command) askLeaderKey(*held, *command);
    });
    column->addWidget(list_, 1);
  }
  // The hint line reports an action as its enum value, which special() takes as an int because the
  // same function also accepts a value outside the enum.
  hints_ = new DrawerHintLineView(
      workspace_, [this](DrawerHint::Action action) { special(static_cast<int>(action)); }, this);
  column->addWidget(hints_);
}

void PickerDrawerView::buildEditor(QVBoxLayout* column) {
  const InstructionEditorLook look = InstructionEditorLook::of(*workspace_);
  auto* title = new QWidget(this);
  title->setFixedHeight(40);
  auto* row = new QHBoxLayout(title);
  row->setContentsMargins(14, 0, 14, 0);
  // The custom instruction has no name to edit, so a fixed title stands in place of the field and
  // field_ stays null. The choice is made once, here; later passes change only the buttons.
  if (look.custom) {
    editorTitle_ =
        textLabel("Custom system instruction", 13, Palette::Role::ink, title, FontWeight::semibold);
    row->addWidget(editorTitle_);
  } else {
    field_ = new PickerFieldView(workspace_, Kind::instructionEditor, title);
    row->addWidget(field_);
  }
  column->addWidget(title);
  text_ = new ModalTextView(workspace_, Editing::instruction, this);
  text_->setFixedHeight(168);
  text_->setAccessibleName(QStringLiteral("System instruction text"));
  column->addWidget(text_);
  editorButtonsRow_ = new QWidget(this);
  auto* buttons = new QHBoxLayout(editorButtonsRow_);
  buttons->setContentsMargins(10, 5, 10, 5);
  buttons->setSpacing(4);
  column->addWidget(editorButtonsRow_);
  if (look.custom) {
    // No name field to take the keys held while the editor opened: the text area takes them.
    QPointer<PickerDrawerView> self(this);
    QTimer::singleShot(0, this, [self] {
      // The view may be gone or the text area hidden by the time this runs, and then the held keys
      // are left where they are. Focus is set before the replay because replayHeldKeys sends to
      // the focused widget first and uses the text area only as a fallback.
      if (!self || !self->text_->isVisible()) return;
      self->text_->setFocus(Qt::OtherFocusReason);
      replayHeldKeys(*self->workspace_, self->text_);
    });
  }
}

void PickerDrawerView::refresh() {
  refreshLater_.request();
}

void PickerDrawerView::refreshNow() {
  // A pass that was already requested is cancelled, since this one reads the same state. The flag
  // then stops a nested call, should updating a child lead back here, from clearing a row that is
  // still being filled.
  refreshLater_.cancel();
  if (refreshing_) return;
  refreshing_ = true;
  if (field_) {
    const std::string label =
        drawer_.kind == Kind::instructionEditor ? "Name" : DrawerPane::title(*workspace_, drawer_);
    const std::string prompt = drawer_.kind == Kind::instructionEditor
                                   ? "Instruction name"
                                   : DrawerPane::prompt(*workspace_, drawer_);
    field_->refresh(label, prompt);
  }
  if (drawer_.kind == Kind::instructionEditor) {
    refreshEditorButtons();
  } else {
    refreshControls();
    refreshBar();
    // The list and hints are refreshed on every pass without a key here, unlike the two rows above
    // them.
    if (list_) list_->reload();
    if (hints_) hints_->refresh();
  }
  refreshing_ = false;
}

void PickerDrawerView::refreshControls() {
  const std::vector<HeadControl> controls = DrawerHead::controls(*workspace_, drawer_);
  // The key joins what the controls show. A lone enabled text control "3 chats" with no help gives
  // "3 chats|0e;", and disabling it gives "3 chats|0d;", which forces a rebuild. While the key is
  // equal the widgets stay, so hover and an open menu survive unrelated changes. A new visible
  // property of a control has to be added to the key as well, or a change in it will not show.
  std::string key;
  for (const HeadControl& control : controls) {
    key += control.text + "|" + control.left + control.right + (control.rightOn ? "1" : "0") +
           (control.enabled ? "e" : "d") + control.help + ";";
  }
  if (key == controlsKey_) return;
  controlsKey_ = key;
  clearRow(controlsRow_);
  std::weak_ptr<Workspace> window = workspace_;
  for (const HeadControl& control : controls) {
    // The action is copied into the closure because `control` refers to an element of a local
    // vector that is gone when the button is clicked.
    const auto run = [window, action = control.action] {
      if (const auto held = window.lock()) DrawerHead::perform(*held, action);
    };
    QWidget* made = nullptr;
    switch (control.type) {
    case HeadControl::Type::text:
      made = textLabel(control.text, 11, Palette::Role::tertiary, controls_);
      break;
    case HeadControl::Type::toggle:
      made = new TwoWaySwitchView(control.left, control.right, control.rightOn, run, controls_);
      break;
    case HeadControl::Type::button: {
      QAbstractButton* button = nullptr;
      if (!control.symbol.empty()) {
        button = new SymbolHeadButton(control.symbol, controls_);
      } else {
        button = new KeyedButton(control.key, control.text, 11, controls_);
      }
      button->setEnabled(control.enabled);
      // Emptying the trash goes through special() instead of DrawerHead::perform, because it must
      // be confirmed first. Adding 1000 to deleteNow marks the request as meaning the whole trash
      // rather than the chosen chats.
      if (control.action == HeadControl::Action::emptyTrash) {
        connect(button, &QAbstractButton::clicked, this,
                [this] { special(static_cast<int>(DrawerHint::Action::deleteNow) + 1000); });
      } else {
        connect(button, &QAbstractButton::clicked, this, run);
      }
      made = button;
      break;
    }
    case HeadControl::Type::menu: {
      auto* button = new SymbolHeadButton(control.symbol, controls_);
      // The menu is a child of its button, so clearRow disposes of both together.
      auto* menu = new QMenu(button);
      const std::vector<std::string> names = DrawerHead::tagNames(*workspace_);
      for (std::size_t i = 0; i < names.size(); ++i) {
        connect(menu->addAction(QString::fromStdString(names[i])), &QAction::triggered, this,
                [window, i] {
                  if (const auto held = window.lock()) DrawerHead::filterByTag(*held, i);
                });
      }
      // popup returns immediately, where exec would block inside the click. The point (0, height)
      // puts the menu's corner at the button's lower left, 24 below its top.
      connect(button, &QAbstractButton::clicked, this,
              [button, menu] { menu->popup(button->mapToGlobal(QPoint(0, button->height()))); });
      made = button;
      break;
    }
    }
    if (!control.help.empty()) made->setToolTip(plainToolTip(QString::fromStdString(control.help)));
    if (!control.accessibility.empty()) {
      made->setAccessibleName(QString::fromStdString(control.accessibility));
    }
    controlsRow_->addWidget(made);
  }
}

void PickerDrawerView::refreshBar() {
  if (!bar_) return;
  const std::optional<AnsweringBar> bar = AnsweringBar::of(*workspace_);
  // No bar gives an empty key. Visibility is compared too, since equal keys alone do not show that
  // the bar is on screen. isVisible is also false while the drawer itself is not shown, so a pass
  // at that time fills the row again.
  std::string key;
  if (bar) {
    key = bar->chosenNames + "|" + bar->originalItem + "|" + bar->currentItem + "|" +
          bar->runButton.value_or("") + "|" + bar->perModel.value_or("") +
          (bar->useCurrent ? "1" : "0") + (bar->menu ? "m" : "");
  }
  if (key == barKey_ && bar_->isVisible() == bar.has_value()) return;
  barKey_ = key;
  auto* row = static_cast<QHBoxLayout*>(bar_->layout());
  clearRow(row);
  bar_->setVisible(bar.has_value());
  if (!bar) return;
  std::weak_ptr<Workspace> window = workspace_;
  row->addWidget(textLabel("Instructions", 11, Palette::Role::tertiary, bar_));
  if (!bar->menu) {
    row->addWidget(textLabel(bar->chosenNames, 11, Palette::Role::secondary, bar_));
  } else {
    auto* button = new KeyedButton("", bar->chosenNames + "  ▾", 11, bar_);
    button->setAccessibleName(QStringLiteral("Instructions"));
    button->setAccessibleDescription(QString::fromStdString(bar->chosenNames));
    button->setToolTip(plainToolTip(
        QStringLiteral("Switch between the original and current instructions (⇧Tab)")));
    auto* menu = new QMenu(button);
    auto* group = new QActionGroup(menu);
    // The original comes first and the current second, and the group keeps exactly one checked.
    // Choosing an item changes the picker's state, whose signal requests a pass; useCurrent is
    // part of the key, so that pass replaces this button and its menu. That is why clearRow
    // deletes later rather than at once.
    for (const bool current : {false, true}) {
      QAction* item =
          menu->addAction(QString::fromStdString(current ? bar->currentItem : bar->originalItem));
      item->setCheckable(true);
      item->setChecked(current == bar->useCurrent);
      group->addAction(item);
      connect(item, &QAction::triggered, this, [window, current] {
        if (const auto held = window.lock()) held->picker().setUseCurrentInstructions(current);
      });
    }
    connect(button, &QAbstractButton::clicked, this,
            [button, menu] { menu->popup(button->mapToGlobal(QPoint(0, button->height()))); });
    row->addWidget(button);
  }
  if (bar->runButton) {
    auto* run = new KeyedButton("", *bar->runButton, 11, bar_);
    connect(run, &QAbstractButton::clicked, this, [window] {
      if (const auto held = window.lock()) AnsweringBar::runWithComposerSelection(*held);
    });
    row->addWidget(run);
  }
  if (bar->perModel) row->addWidget(textLabel(*bar->perModel, 11, Palette::Role::tertiary, bar_));
  // The stretch takes the spare width and keeps the widgets to the left. It is added last on each
  // rebuild, since clearRow removed the previous one.
  row->addStretch(1);
}

void PickerDrawerView::refreshEditorButtons() {
  const InstructionEditorLook look = InstructionEditorLook::of(*workspace_);
  // The label and two letters stand for the whole row: a label "Save" with both extra buttons
  // gives "Savecd", and without them "Save".
  const std::string key =
      look.saveLabel + (look.clearCustom ? "c" : "") + (look.deletes ? "d" : "");
  if (key == editorKey_) return;
  editorKey_ = key;
  auto* row = static_cast<QHBoxLayout*>(editorButtonsRow_->layout());
  clearRow(row);
  // These pointers refer to the buttons clearRow has just scheduled for deletion, so the vector is
  // emptied with the row and refilled in the order the buttons are added.
  editorButtons_.clear();
  std::weak_ptr<Workspace> window = workspace_;
  auto* save = new KeyedButton("⌘↩", look.saveLabel, 11, editorButtonsRow_);
  connect(save, &QAbstractButton::clicked, this, [window] {
    // Saving goes through the drawers' commitChoice, not directly to the saved instructions as
    // deleting does.
    if (const auto held = window.lock()) held->drawers().commitChoice(false);
  });
  row->addWidget(save);
  editorButtons_.push_back(save);
  if (look.clearCustom) {
    auto* clear = new KeyedButton("", "Clear custom", 11, editorButtonsRow_);
    connect(clear, &QAbstractButton::clicked, this, [window] {
      if (const auto held = window.lock()) InstructionEditorLook::clearCustomInstruction(*held);
    });
    row->addWidget(clear);
    editorButtons_.push_back(clear);
  }
  if (look.deletes) {
    auto* remove = new KeyedButton("", "Delete", 11, editorButtonsRow_);
    connect(remove, &QAbstractButton::clicked, this, [window] {
      if (const auto held = window.lock()) held->instructions().deleteInstruction();
    });
    row->addWidget(remove);
    editorButtons_.push_back(remove);
  }
  row->addStretch(1);
}

// Runs on each change of the picker's query. The pointer is parked before DrawerPane reacts to the
// new query, and the pass is requested last so that it sees the resulting state. The editor is
// left out because its field edits a name, not the query.
void PickerDrawerView::queryChanged() {
  if (drawer_.kind == Kind::instructionEditor) return;
  // A chat list filtered under a resting pointer must not hand the highlight to the row there.
  if (list_ && DrawerPane::group(drawer_.kind) == DrawerGroup::chatList) list_->parkPointer();
  DrawerPane::queryChanged(*workspace_, drawer_.kind);
  refresh();
}

void PickerDrawerView::confirmTagDeletion() {
  // The request is read again because this runs a turn after it was made and it may have been
  // withdrawn since.
  const std::optional<TagDeletion> deletion = workspace_->picker().tagDeletion().get();
  if (!deletion) return;
  const bool yes = askYes(*workspace_, tagDeletionTitle(deletion->tag),
                          tagDeletionMessage(deletion->tag, deletion->chats.size()), "Delete tag");
  // The request is cleared whatever the answer and before any work, so a refusal or a failure does
  // not leave it pending.
  workspace_->picker().setTagDeletion(std::nullopt);
  if (!yes) return;
  try {
    TagEditor(workspace_->store().library()).deleteTag(deletion->tag, deletion->chats);
    workspace_->reloading().reloadTags();
  } catch (const std::exception& e) {
    // A failed deletion shows its message and leaves the query, the highlight and the selection as
    // they were.
    workspace_->showNotice(e.what());
    return;
  }
  // The query may have been matching the deleted tag, so it is cleared first. The row is read
  // after that, then highlighted again, and the selection goes back to its opening state.
  workspace_->picker().setQuery("");
  workspace_->drawers().highlightRow(workspace_->picker().row().get());
  workspace_->picker().setSelection(PickerSelection::opening());
}

// Takes a DrawerHint::Action as an int, or deleteNow plus 1000 for the whole trash. Other values
// do nothing here, and neither does assignKey when no command is highlighted.
void PickerDrawerView::special(int action) {
  if (action == static_cast<int>(DrawerHint::Action::assignKey)) {
    if (const std::optional<Command> command = highlightedCommand(*workspace_))
      askLeaderKey(*workspace_, *command);
    return;
  }
  const bool all = action == static_cast<int>(DrawerHint::Action::deleteNow) + 1000;
  if (all || action == static_cast<int>(DrawerHint::Action::deleteNow)) {
    const std::vector<std::string> chosen = workspace_->drawers().selectedDrawerChats();
    // The question's callback holds the workspace itself, not this view, so it stays usable even
    // if the drawer closes before it is called.
    const std::shared_ptr<Workspace> window = workspace_;
    window->trash().confirmDeleteForever(all, std::set<std::string>(chosen.begin(), chosen.end()),
                                         [window](const DeletionQuestion& question) {
                                           return askYes(*window, question.message,
                                                         question.informative, question.confirm);
                                         });
  }
}

void PickerDrawerView::paintEvent(QPaintEvent*) {
  // Glass has no form here, and a translucent fill lets the transcript's text show through the
  // rows: the drawer is the panel's fill whether or not the pane is solid.
  const PaneStyle& style = paneStyle();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // The half-point inset centres the 1 point border on whole pixels: at a width of 640 the path
  // runs from 0.5 to 639.5 and the stroke covers 0 to 640.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), style.radius, style.radius);
  painter.fillPath(shape, Appearance::color(style.background().value_or(Palette::Role::panel)));
  painter.strokePath(shape,
                     QPen(Appearance::color(style.border().value_or(Palette::Role::rule)), 1));
}

// Adds up the rows of the column, which has no margins or spacing to count. isHidden is used
// rather than isVisible so that the sum is right before the drawer is shown: it is true only for a
// widget hidden itself, such as the unused bar. In the models drawer a shown bar makes the fixed
// part 40 + 30 = 70, to which the list and hint line are added.
int PickerDrawerView::heightForWidth(int width) const {
  int height = 0;
  for (int i = 0; i < column_->count(); ++i) {
    QWidget* widget = column_->itemAt(i)->widget();
    if (!widget || widget->isHidden()) continue;
    // Fixed heights (the head, the hint line) are minimums, not size hints.
    height += std::max(heightAtWidth(widget, width), widget->minimumHeight());
  }
  return height;
}

QSize PickerDrawerView::sizeHint() const {
  // 640 is the preferred width, and the height is worked out for that same width so the two agree.
  return {640, heightForWidth(640)};
}

} // namespace quorl
