/*
 * Connects a line edit with the picker's state in both directions and replays keys pressed before
 * it could take them. User edits go out to the query or the instruction name, and the resulting
 * signals come back through refresh, which finds the text already equal. Focus changes are never
 * made directly: refresh, showing and reparenting schedule one pass, and applyFocus then checks
 * that the field still belongs to the current opening.
 */
#include "Quorl/Picker/Widgets/PickerFieldView.hpp"

#include "Quorl/Commands/KeyRouting.hpp"
#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Picker/DrawerPane.hpp"
#include "Quorl/Workspace/PickerState.hpp"
#include "Quorl/Workspace/SavedInstructions.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QPalette>
#include <QPointer>
#include <QTimer>

#include <vector>

namespace quorl {

PickerFieldView::PickerFieldView(const std::shared_ptr<Workspace>& workspace, Drawer::Kind kind,
                                 QWidget* parent)
    : QLineEdit(parent), model_(workspace), kind_(kind),
      opening_(workspace->picker().opening().get()) {
  setFrame(false);
  setAttribute(Qt::WA_MacShowFocusRect, false);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  restyle();
  // textEdited is emitted for the user's edits but not for setText, so the text written by refresh
  // is not sent back as a new query.
  connect(this, &QLineEdit::textEdited, this, &PickerFieldView::textWasEdited);
  connect(&ApplicationLook::shared(), &ApplicationLook::changed, this, [this] { restyle(); });
  Workspace* window = workspace.get();
  // These signals bring no label or prompt, so the ones already on the widget are passed back in.
  const auto again = [this] {
    if (auto held = model_.lock())
      refresh(accessibleName().toStdString(), placeholderText().toStdString());
  };
  ticketWatch_ = window->focusTicket().changed.connect([again](const auto&) { again(); });
  focusWatch_ = window->picker().listFocus().changed.connect([again](const auto&) { again(); });
  queryWatch_ = window->picker().query().changed.connect([again](const auto&) { again(); });
  nameWatch_ = window->instructions().editingInstruction().changed.connect(
      [again](const auto&) { again(); });
}

// A false answer leaves the key to the caller. holdsKeys may answer true only while the optional
// list exists, since it is dereferenced here.
bool holdKeyForField(Workspace& window, const QKeyEvent& event) {
  if (!KeyRouting::holdsKeys(window)) return false;
  window.picker().keysAwaitingField()->push_back(HeldKey{PickerFieldView::holdKey(event)});
  return true;
}

void replayHeldKeys(Workspace& window, QWidget* fallback) {
  std::optional<std::vector<HeldKey>> held;
  // The list is taken out before any key is sent, so a nested replay finds nothing and the list
  // walked here cannot change.
  std::swap(held, window.picker().keysAwaitingField());
  if (!held) return;
  QPointer<QWidget> guard(fallback);
  for (const HeldKey& key : *held) {
    const auto* event = static_cast<const QEvent*>(key.event.get());
    if (!event) continue;
    std::unique_ptr<QEvent> copy(event->clone());
    // The target is looked up for each key, since the one before may have moved the focus or
    // destroyed the fallback. With no target the remaining keys are dropped.
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : guard.data();
    if (!target) return;
    QApplication::sendEvent(target, copy.get());
  }
}

std::shared_ptr<const void> PickerFieldView::holdKey(const QKeyEvent& event) {
  // Qt's event lasts only for its delivery, so a clone is kept. It is stored as a QEvent, the type
  // replayHeldKeys must cast back to.
  return std::shared_ptr<const QEvent>(event.clone());
}

void PickerFieldView::restyle() {
  if (restyling_) return;
  restyling_ = true;
  QPalette colors = palette();
  colors.setColor(QPalette::Text, ApplicationLook::shared().color(Palette::Role::ink));
  colors.setColor(QPalette::PlaceholderText,
                  ApplicationLook::shared().color(Palette::Role::tertiary));
  // A transparent base lets the drawer's own fill show behind the text.
  colors.setColor(QPalette::Base, Qt::transparent);
  colors.setColor(QPalette::Highlight, ApplicationLook::shared().color(Palette::Role::selection));
  colors.setColor(QPalette::HighlightedText, ApplicationLook::shared().color(Palette::Role::ink));
  setPalette(colors);
  setFont(Appearance::interfaceFont(
      13, kind_ == Drawer::Kind::instructionEditor ? FontWeight::semibold : FontWeight::regular));
  restyling_ = false;
}

void PickerFieldView::changeEvent(QEvent* event) {
  QLineEdit::changeEvent(event);
  if (event->type() == QEvent::ParentChange && window()) scheduleFocus();
}

void PickerFieldView::refresh(const std::string& label, const std::string& prompt) {
  const std::shared_ptr<Workspace> window = model_.lock();
  if (!window) return;
  setAccessibleName(QString::fromStdString(label));
  setPlaceholderText(QString::fromStdString(prompt));
  std::string target;
  if (kind_ == Drawer::Kind::instructionEditor) {
    if (const auto& editing = window->instructions().editingInstruction().get()) {
      target = editing->name;
    }
  } else {
    target = window->picker().query().get();
  }
  const QString wanted = QString::fromStdString(target);
  if (text() != wanted) setText(wanted);
  const bool desired = DrawerPane::fieldWantsFocus(kind_, window->picker().listFocus().get());
  const std::int64_t ticket = window->focusTicket().get();
  // A new ticket asks for the focus again even when the wish is the same: after ticket 4, ticket 5
  // schedules a pass. ticket_ starts empty, so the first refresh always does.
  if (ticket_ == ticket && wantsFocus_ == desired) return;
  ticket_ = ticket;
  wantsFocus_ = desired;
  scheduleFocus();
}

void PickerFieldView::showEvent(QShowEvent* event) {
  QLineEdit::showEvent(event);
  scheduleFocus();
}

void PickerFieldView::scheduleFocus() {
  if (scheduled_) return;
  scheduled_ = true;
  QPointer<PickerFieldView> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) self->applyFocus();
  });
}

void PickerFieldView::applyFocus() {
  scheduled_ = false;
  const std::shared_ptr<Workspace> window = model_.lock();
  // A field of an earlier opening, or one not visible, stops here and leaves the held keys for
  // another pass.
  if (!window || window->picker().opening().get() != opening_ || !isVisible() || !this->window()) {
    return;
  }
  if (wantsFocus_) {
    setFocus(Qt::OtherFocusReason);
    if (!hasFocus() && QApplication::focusWidget() != this) return;
    // Renaming selects the old name so that typing replaces it; elsewhere the caret goes to the
    // end so that typing adds to the text.
    if (kind_ == Drawer::Kind::rename) {
      selectAll();
    } else {
      setCursorPosition(static_cast<int>(text().size()));
    }
  } else if (hasFocus()) {
    // Giving up the keyboard: the window holds it, so the drawer's keys keep arriving.
    this->window()->setFocus(Qt::OtherFocusReason);
  }
  replayHeldKeys(*window, this);
}

void PickerFieldView::textWasEdited(const QString& text) {
  const std::shared_ptr<Workspace> window = model_.lock();
  if (!window || window->picker().opening().get() != opening_) return;
  const std::string typed = text.toStdString();
  // Typing in a chat list gives up the pending trash undo together with its notice.
  if (kind_ == Drawer::Kind::chats && window->trashUndo().get()) {
    window->setTrashUndo(std::nullopt);
    window->clearNotice();
  }
  if (kind_ == Drawer::Kind::instructionEditor) {
    // With no instruction being edited the typed name is dropped; it never becomes the query.
    if (window->instructions().editingInstruction().get()) {
      window->instructions().modifyEditingInstruction(
          [&](std::optional<Instruction>& editing) { editing->name = typed; });
    }
    return;
  }
  window->picker().setQuery(typed);
}

} // namespace quorl
