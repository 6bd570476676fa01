/*
 * Builds the button, its menu and the command field, then keeps them in step with the choice held
 * by ExternalDrafts. Menu items and keystrokes only call setEditor; the change signal brings the
 * new choice back to show(), which writes the title, the field text and the row's visibility. The
 * constructor also calls show() once, because no change has fired by then.
 */
#include "Quorl/Settings/Widgets/ExternalEditorRow.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Look/Widgets/SharedViews.hpp"
#include "Quorl/Settings/ExternalEditorChoice.hpp"
#include "Quorl/Settings/Widgets/SettingsForm.hpp"
#include "Quorl/Workspace/ExternalDrafts.hpp"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

namespace quorl {

namespace {} // namespace

ExternalEditorRow::ExternalEditorRow(SettingsSection* section, ExternalDrafts& drafts,
                                     ChooseApplication choose)
    : QObject(section), drafts_(drafts), choose_(std::move(choose)), section_(section) {
  menu_ = new QPushButton;
  menu_->setObjectName("externalEditor");
  menu_->setFont(Appearance::interfaceFont(13));
  menu_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  auto* items = new QMenu(menu_);
  connect(items->addAction(qText(ExternalEditorTexts::systemItem)), &QAction::triggered, this,
          [this] { drafts_.setEditor(ExternalEditor::system()); });
  connect(items->addAction(qText(ExternalEditorTexts::applicationItem)), &QAction::triggered, this,
          [this] {
            if (!choose_) return;
            // A cancelled picker, or a file that yields no choice, leaves the current editor as it
            // was.
            if (auto chosen = applicationChoice(choose_())) drafts_.setEditor(*chosen);
          });
  connect(items->addAction(qText(ExternalEditorTexts::terminalItem)), &QAction::triggered, this,
          [this] {
            drafts_.setEditor(
                terminalChoice(drafts_.editor().get(), drafts_.desktop().environment()));
          });
  menu_->setMenu(items);
  section_->addRow(qText(ExternalEditorTexts::row), menu_);

  command_ = new QLineEdit;
  command_->setObjectName("editorCommand");
  command_->setFont(Appearance::interfaceFont(13));
  command_->setMinimumWidth(220);
  command_->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  commandRow_ = section_->addRow(qText(ExternalEditorTexts::commandRow), command_,
                                 qText(ExternalEditorTexts::commandHelp));
  // Every keystroke is the choice; Return does nothing more.
  connect(command_, &QLineEdit::textEdited, this, [this](const QString& text) {
    // textEdited fires for the user's typing but not for setText, so show() can write the field
    // without storing the choice again.
    drafts_.setEditor(ExternalEditor::terminal(text.toStdString()));
  });
  watch_ = drafts_.editor().changed.connect([this](const ExternalEditor&) { show(); });
  show();
}

// Items keep the order they were added in: 0 is the system item, 1 the application, 2 the
// terminal. An index such as -1 or 3 gives null.
QAction* ExternalEditorRow::item(int index) const {
  const auto actions = menu_->menu()->actions();
  return index >= 0 && index < actions.size() ? actions[index] : nullptr;
}

void ExternalEditorRow::show() {
  const ExternalEditor& editor = drafts_.editor().get();
  menu_->setText(QString::fromStdString(externalEditorLabel(editor, drafts_.desktop())));
  const bool terminal = editor.kind == ExternalEditor::Kind::terminal;
  if (terminal) {
    const QString text = QString::fromStdString(editor.payload);
    // setText would move the caret to the end. When a keystroke in the middle of the command comes
    // back through the signal unchanged, skipping the write leaves the caret in place.
    if (command_->text() != text) command_->setText(text);
  }
  section_->setRowVisible(commandRow_, terminal);
}

} // namespace quorl
