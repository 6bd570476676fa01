#pragma once

// The one-line field at the head of a drawer, also the instruction editor's name field. It turns
// typing into the picker's query (or the edited instruction's name), takes or gives up the
// keyboard as the picker asks, and on its first focus replays the keys held while the drawer
// opened. One instance serves one opening: an instance of an earlier opening neither takes the
// focus nor writes its text anywhere.
//
// Invariants kept here:
// - The text is replaced only when it differs from the target, so a redraw keeps the caret.
// - Held keys are replayed only by a focus pass that succeeded, in the order they were typed.

#include "Quorl/Workspace/Workspace.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <QKeyEvent>
#include <QLineEdit>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quorl {

// Holds the press for the drawer's field while the window waits for it (`KeyRouting::holdsKeys`);
// answers whether it did.
bool holdKeyForField(Workspace& window, const QKeyEvent& event);

// Empties the window's held keys and sends each, in order, through the application to the widget
// holding the keyboard (else `fallback`), so the window's key handling sees them again.
void replayHeldKeys(Workspace& window, QWidget* fallback);

class PickerFieldView : public QLineEdit {
  Q_OBJECT

 public:
  // `kind` is the field kind: `chats` for the three chat lists, else the drawer's own.
  PickerFieldView(const std::shared_ptr<Workspace>& workspace, Drawer::Kind kind,
                  QWidget* parent = nullptr);

  Drawer::Kind kind() const { return kind_; }
  std::int64_t opening() const { return opening_; }
  // Label and prompt, then the text and the focus, from the window's state.
  void refresh(const std::string& label, const std::string& prompt);

  // The key events the window held while the drawer opened, as copies the field can replay.
  static std::shared_ptr<const void> holdKey(const QKeyEvent& event);

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void scheduleFocus();
  void applyFocus();
  void textWasEdited(const QString& text);
  void restyle();

  std::weak_ptr<Workspace> model_;
  Drawer::Kind kind_;
  std::int64_t opening_;
  std::optional<std::int64_t> ticket_;
  bool wantsFocus_ = true;
  bool scheduled_ = false;
  bool restyling_ = false;
  ScopedConnection ticketWatch_;
  ScopedConnection focusWatch_;
  ScopedConnection queryWatch_;
  ScopedConnection nameWatch_;
};

} // namespace quorl
