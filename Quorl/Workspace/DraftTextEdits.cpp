// Changes to the draft's text that do not come from typing (a whole new text, a replaced range,
// a quoted passage) and undo and redo of the draft's own history, kept consistent with typing.

#include "Quorl/Workspace/DraftTextEdits.hpp"

#include "Quorl/Workspace/DraftSaving.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Model/QuotedReplies.hpp"

#include <algorithm>
#include <utility>

namespace quorl {

void DraftTextEdits::replaceDraftText(std::string text) {
  if (frame_.isInTrash()) return;
  // An edit dismisses the undo offer the notice line shows.
  if (frame_.trashUndo_.get() || frame_.pruneUndo_.get()) {
    frame_.trashUndo_.set(std::nullopt);
    frame_.pruneUndo_.set(std::nullopt);
    frame_.notice_.set("");
  }
  if (!frame_.editBase_) frame_.editBase_ = frame_.draft_.get().text;
  // In place: a keystroke in a long draft copies nothing but the text it was handed.
  frame_.draft_.edit([&](Draft& draft) {
    if (draft.text == text && !draft.future) return false;
    draft.text = std::move(text);
    draft.future.reset();
    return true;
  });
  frame_.draftSaving().saveDraftLater();
}

void DraftTextEdits::replaceDraft(UTF16Range range, std::string_view with, std::size_t caret) {
  if (frame_.isInTrash()) return;
  frame_.draftSaving().closeEditStep();
  std::u16string text = utf16(frame_.draft_.get().text);
  // A range beyond the text is cut to it rather than refused: the replacement still lands.
  const std::size_t at = std::min(range.location, text.size());
  const std::size_t length = std::min(range.length, text.size() - at);
  text.replace(at, length, utf16(with));
  replaceDraftText(utf8(text));
  frame_.draftSaving().closeEditStep();
  Draft next = frame_.draft_.get();
  next.caret = static_cast<std::int64_t>(caret);
  next.selectionLength = 0;
  frame_.draft_.set(std::move(next));
  selectionTicket_.set(selectionTicket_.get() + 1);
  frame_.draftSaving().saveDraftLater();
}

void DraftTextEdits::quotePassage(std::string_view passage) {
  if (frame_.isInTrash()) return;
  const std::optional<PassageQuote> quote = passageQuote(frame_.draft_.get(), passage);
  if (!quote) return;
  replaceDraft(quote->range, quote->replacement,
               quote->range.location + utf16Length(quote->replacement));
  setDraftMode(Mode::insert);
  frame_.focusTicket_.set(frame_.focusTicket_.get() + 1);
}

void DraftTextEdits::stepDraftHistory(bool redo) {
  frame_.draftSaving().closeEditStep();
  const Draft& current = frame_.draft_.get();
  const auto& from = redo ? current.future : current.past;
  if (!from || from->empty()) return;
  const DraftHistory::Step step = from->back();
  std::optional<std::string> text = DraftHistory::apply(step, current.text, !redo);
  // A step that no longer fits the text stays where it is.
  if (!text) return;
  Draft next = current;
  auto& taken = redo ? next.future : next.past;
  auto& given = redo ? next.past : next.future;
  taken->pop_back();
  if (!given) given.emplace();
  given->push_back(step);
  next.caret = std::min<std::int64_t>(step.at, static_cast<std::int64_t>(utf16Length(*text)));
  next.selectionLength = 0;
  next.text = std::move(*text);
  frame_.draft_.set(std::move(next));
  frame_.draftSaving().saveDraftLater();
}

void DraftTextEdits::setDraftMode(Mode next) {
  frame_.mode_.set(next);
  Draft changed = frame_.draft_.get();
  changed.editMode = next;
  frame_.draft_.set(std::move(changed));
  frame_.draftSaving().saveDraftLater();
}

} // namespace quorl
