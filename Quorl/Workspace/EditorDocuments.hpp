#pragma once

// The texts a window's modal text view edits, behind one interface: the composer's draft and the
// body of the instruction open in the instruction editor. The view reads and writes only through
// a document, which maps text, caret and selection, mode and undo onto the workspace.
//
// Invariants kept here:
// - A document refers to its workspace without owning it; the workspace owns its documents.
// - The draft document keeps nothing of its own but the showing view: switching chats or slots
//   changes its identity, text, mode and selection at once.
// - Selections are UTF-16 ranges, as text views count them; none means no caret is remembered.

#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Platform/Signal.hpp"
#include "QuorlCore/Platform/UTF8.hpp"

#include <optional>
#include <string>

namespace quorl {

class Workspace;

// Which of a window's two texts a text view shows.
enum class Editing { draft, instruction };

// The text view showing a document, as the document sees it. The view sets itself when it is
// created and clears itself (`setEditor(nullptr)`) when it goes away.
class EditorView {
 public:
  virtual ~EditorView() = default;
};

class EditorDocument {
 public:
  virtual ~EditorDocument() = default;
  EditorDocument() = default;
  EditorDocument(const EditorDocument&) = delete;
  EditorDocument& operator=(const EditorDocument&) = delete;

  // Names the text the document stands for now; a view writes back selections and closes edit
  // runs only while this equals the identity of the text it loaded.
  virtual std::string identity() const = 0;
  // Valid until the text next changes.
  virtual const std::string& text() const = 0;
  // The whole new text after the user changed it in the view.
  virtual void replaceText(std::string text) = 0;
  virtual Mode mode() const = 0;
  virtual void setMode(Mode next) = 0;
  // Announces the mode when it changes, so that the view can follow it.
  virtual const Observable<Mode>& modeValue() const = 0;
  // The caret and selection to restore when the text is shown.
  virtual std::optional<UTF16Range> selection() const = 0;
  virtual void setSelection(std::optional<UTF16Range> next) = 0;
  EditorView* editor() const { return editor_; }
  void setEditor(EditorView* view) { editor_ = view; }
  // Only the draft takes attachments and keeps an undo history of its own.
  virtual bool isDraft() const = 0;
  // Whether selection changes in the view are written back now.
  virtual bool recordsSelection() const = 0;
  // Closes the current run of edits as one undo step.
  virtual void commitEdit() = 0;
  // Undo (or redo) through the document's own history; false when the view's own undo manager
  // should do it instead.
  virtual bool stepHistory(bool redo) = 0;

 private:
  EditorView* editor_ = nullptr;
};

// The composer's draft: everything lives in the workspace.
class DraftDocument final : public EditorDocument {
 public:
  explicit DraftDocument(Workspace& m) : m_(m) {}

  // The chat's identifier, "/", and the draft slot.
  std::string identity() const override;
  const std::string& text() const override;
  // Nothing for a chat in the Trash; otherwise opens a typing run and saves later.
  void replaceText(std::string text) override;
  Mode mode() const override;
  // Writes the draft's mode (also when it is the same) and saves later; the workspace's mode
  // announces only a change.
  void setMode(Mode next) override;
  const Observable<Mode>& modeValue() const override;
  std::optional<UTF16Range> selection() const override;
  // Writes the draft's caret and selection length, then saves later.
  void setSelection(std::optional<UTF16Range> next) override;
  bool isDraft() const override { return true; }
  // Only while no drawer is open over the window.
  bool recordsSelection() const override;
  void commitEdit() override;
  // Always handled, so the view never falls back to its own undo manager for the draft.
  bool stepHistory(bool redo) override;

 private:
  Workspace& m_;
};

// The body of the instruction open in the instruction editor.
class InstructionDocument final : public EditorDocument {
 public:
  explicit InstructionDocument(Workspace& m) : m_(m) {}

  // "instruction/" and the instruction's identifier; "instruction/" alone while none is open.
  std::string identity() const override;
  // The body; empty while none is open.
  const std::string& text() const override;
  // Nothing while none is open.
  void replaceText(std::string text) override;
  Mode mode() const override { return mode_.get(); }
  void setMode(Mode next) override { mode_.set(next); }
  const Observable<Mode>& modeValue() const override { return mode_; }
  std::optional<UTF16Range> selection() const override { return selection_; }
  void setSelection(std::optional<UTF16Range> next) override { selection_ = next; }
  bool isDraft() const override { return false; }
  bool recordsSelection() const override { return true; }
  void commitEdit() override {}
  bool stepHistory(bool /*redo*/) override { return false; }

  // Back to insert mode with no selection: each instruction opens fresh.
  void reset();

 private:
  Workspace& m_;
  Observable<Mode> mode_{Mode::insert};
  std::optional<UTF16Range> selection_;
};

} // namespace quorl
