// The texts a window's modal text view edits, behind one interface: the composer's draft and the
// body of the instruction open in the instruction editor.

#include "Quorl/Workspace/EditorDocuments.hpp"

#include "Quorl/Workspace/DraftSaving.hpp"
#include "Quorl/Workspace/DraftTextEdits.hpp"
#include "Quorl/Workspace/SavedInstructions.hpp"
#include "Quorl/Workspace/Workspace.hpp"

#include <cstdint>
#include <utility>

namespace quorl {

// Created on first use and kept in the member, so later calls get the same object and the view
// registered on it with setEditor stays known. The const_cast is needed because this accessor is
// const while the document must be able to change the workspace.
DraftDocument& Workspace::draftDocument() const {
  if (!draftDocument_)
    draftDocument_ = std::make_unique<DraftDocument>(const_cast<Workspace&>(*this));
  return *draftDocument_;
}

InstructionDocument& Workspace::instructionDocument() const {
  if (!instructionDocument_) {
    instructionDocument_ = std::make_unique<InstructionDocument>(const_cast<Workspace&>(*this));
  }
  return *instructionDocument_;
}

EditorDocument& Workspace::document(Editing editing) const {
  if (editing == Editing::instruction) return instructionDocument();
  return draftDocument();
}

// ---- The draft

std::string DraftDocument::identity() const {
  // Both parts come from one ChatEditor, so chat and slot always match: chat "c1" with draft key
  // "k" gives "c1/k".
  const ChatEditor& shown = m_.editor().get();
  return shown.chat.id + "/" + shown.draftKey();
}

const std::string& DraftDocument::text() const {
  return m_.draft().get().text;
}

void DraftDocument::replaceText(std::string text) {
  m_.draftText().replaceDraftText(std::move(text));
}

Mode DraftDocument::mode() const {
  return m_.mode().get();
}

void DraftDocument::setMode(Mode next) {
  m_.draftText().setDraftMode(next);
}

const Observable<Mode>& DraftDocument::modeValue() const {
  return m_.mode();
}

std::optional<UTF16Range> DraftDocument::selection() const {
  const Draft& draft = m_.draft().get();
  if (!draft.caret) return std::nullopt;
  // Stored offsets are signed, so negatives are raised to 0 before the unsigned cast, which would
  // turn -1 into a huge offset. A caret of -3 with no stored length gives the range {0, 0}.
  const auto location = static_cast<std::size_t>(std::max<std::int64_t>(*draft.caret, 0));
  const auto length =
      static_cast<std::size_t>(std::max<std::int64_t>(draft.selectionLength.value_or(0), 0));
  return UTF16Range{location, length};
}

void DraftDocument::setSelection(std::optional<UTF16Range> next) {
  // Both stay empty when next is none, so the stored caret and length are cleared together.
  std::optional<std::int64_t> caret;
  std::optional<std::int64_t> length;
  if (next) {
    caret = static_cast<std::int64_t>(next->location);
    length = static_cast<std::int64_t>(next->length);
  }
  m_.editDraft([&](Draft& draft) {
    // An unchanged selection leaves the draft untouched and returns false, though the later save
    // is still requested below.
    if (draft.caret == caret && draft.selectionLength == length) return false;
    draft.caret = caret;
    draft.selectionLength = length;
    return true;
  });
  m_.draftSaving().saveDraftLater();
}

bool DraftDocument::recordsSelection() const {
  return !m_.drawer().get().has_value();
}

void DraftDocument::commitEdit() {
  m_.draftSaving().closeEditStep();
}

bool DraftDocument::stepHistory(bool redo) {
  m_.draftText().stepDraftHistory(redo);
  // True whatever stepDraftHistory did, even if there was no step to take.
  return true;
}

// ---- The instruction

std::string InstructionDocument::identity() const {
  const std::optional<Instruction>& open = m_.instructions().editingInstruction().get();
  return "instruction/" + (open ? open->id : std::string());
}

const std::string& InstructionDocument::text() const {
  // Static because the method returns a reference; a local empty string would be gone by the time
  // the caller read it.
  static const std::string none;
  const std::optional<Instruction>& open = m_.instructions().editingInstruction().get();
  return open ? open->body : none;
}

void InstructionDocument::replaceText(std::string text) {
  // The lambda below dereferences the optional without checking it, so this guard must come first.
  if (!m_.instructions().editingInstruction().get()) return;
  m_.instructions().modifyEditingInstruction(
      [&](std::optional<Instruction>& open) { open->body = std::move(text); });
}

void InstructionDocument::reset() {
  // Set through the observable so that a view following modeValue can see the change; the
  // instruction's body is not touched.
  mode_.set(Mode::insert);
  selection_.reset();
}

} // namespace quorl
