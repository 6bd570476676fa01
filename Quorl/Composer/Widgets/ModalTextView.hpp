#pragma once

// The plain-text editor of the composer and of the instruction editor. It edits one
// `EditorDocument`: it loads the document's text, selection and mode, writes every change back
// through it, turns keys into sends, continued newlines, undo and redo and keys for the Vim
// engine, hands pasted and dropped attachments to the workspace, and draws a block cursor in
// Vim's normal mode.
//
// Invariants kept here:
// - `restoring_` brackets every change the view makes from the document, `changing_` every edit
//   it makes for the engine; what the text view reports inside either is not written back.
// - `synchronizedText_` is the text last taken from or given to the document; a document whose
//   identity or text differs from it is loaded again (`sync`), which drops the native undo
//   actions, the pending Vim keys and the open insert run.
// - For the draft, undo and redo go through the document's own history, never Qt's.

#include "Quorl/Composer/EditBuffer.hpp"
#include "Quorl/Composer/Vim.hpp"
#include "Quorl/Workspace/EditorDocuments.hpp"
#include "QuorlCore/Platform/Signal.hpp"
#include "QuorlCore/Platform/UTF8.hpp"

#include <QBasicTimer>
#include <QPlainTextEdit>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QMimeData;

namespace quorl {

class Workspace;
class ComposerView;
struct KeyPress;

class ModalTextView : public QPlainTextEdit, public EditorView {
  Q_OBJECT

 public:
  ModalTextView(const std::shared_ptr<Workspace>& workspace, Editing editing,
                QWidget* parent = nullptr);
  ~ModalTextView() override;

  // The document the view edits; none when the workspace is gone.
  EditorDocument* editorDocument() const;
  Editing editing() const { return editing_; }
  const Vim& vim() const { return vim_; }

  // Loads the document again when its identity or text moved on, and takes its mode.
  void sync();
  // Undo or redo: the draft through its own history, the instruction through the view's.
  void undoEdit(bool redo);
  // Takes the data's files and pictures as attachments of the draft, inserting the caption that
  // came with them at the selection; false when the view is no draft's or the workspace took
  // nothing, and the data goes on as a plain paste.
  bool pasteAttachments(const QMimeData* mime);
  // One key for the Vim engine: a single character, or "ESC".
  void handleVimKey(const std::string& key);
  // Replaces the selection with a line break that continues the current line's list.
  void insertContinuedNewline();

  // Whether an input method is composing text here.
  bool hasMarkedText() const { return marked_; }
  bool showsBlockCursor() const;
  // The view as the workspace's debounced save sees the composer.
  std::shared_ptr<ComposerView> composerPort() const;

  // How "gt" and "gT" reach the window's tabs: +1 for the next, -1 for the previous.
  void setTabSwitcher(std::function<void(int)> switcher) { switchTab_ = std::move(switcher); }

 public Q_SLOTS:
  // What the menu's Undo, Redo and Paste reach.
  void undo();
  void redo();
  void paste();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool canInsertFromMimeData(const QMimeData* source) const override;
  void insertFromMimeData(const QMimeData* source) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  class Port;

  std::shared_ptr<Workspace> workspace() const { return workspace_.lock(); }
  bool isDraft() const;
  bool takesAttachments() const;
  void restyle();
  // The view's text as the document keeps it: Qt's paragraph breaks become "\n".
  std::string viewText() const;
  void store(std::string text);
  void reload(EditorDocument& document, const std::string& identity);
  void textChangedByUser();
  void textPatched(int position, int removed, int added);
  void selectionChangedByUser();
  void undoGroupOpened();
  void applySelectionTicket();
  void followFocusTicket();
  // The instruction editor takes the keyboard when a custom instruction opens in it.
  void focusInstruction();
  void takeMode(Mode mode);
  void updateCursorLook();
  EditBuffer currentBuffer() const;
  void select(int from, int to);
  std::optional<QRect> blockCursorRect() const;
  // The insertion point is drawn here, in the accent colour Qt's own caret cannot take: shown
  // again at every move and blinking at the desktop's rate while the view has the keyboard.
  QRect caretRect() const;
  void restartCaret();

  std::weak_ptr<Workspace> workspace_;
  Editing editing_;
  bool restoring_ = false;
  bool changing_ = false;
  bool dropping_ = false;
  bool marked_ = false;
  // `synchronizedText_` is what the view shows, unit for unit, so typed changes splice into it.
  bool patchable_ = true;
  Vim vim_;
  std::string synchronizedText_;
  // Where the last typed change ended in `synchronizedText_`; reset whenever the text is replaced.
  UTF16Mark patchMark_;
  std::optional<EditBuffer> motionBuffer_;
  std::string identity_;
  std::int64_t selectionTicket_ = 0;
  std::int64_t focusTicket_ = -1;
  bool didFocus_ = false;
  int visualCursor_ = 0;
  QBasicTimer caretBlink_;
  bool caretShown_ = false;
  std::function<void(int)> switchTab_;
  std::shared_ptr<Port> port_;
  std::vector<ScopedConnection> watches_;
};

} // namespace quorl
