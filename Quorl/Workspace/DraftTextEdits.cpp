// Changes to the draft's text that do not come from typing (a whole new text, a replaced range,
// a quoted passage) and undo and redo of the draft's own history, kept consistent with typing.

#include "Quorl/Workspace/Workspace.hpp"

#include "QuorlCore/Model/QuotedReplies.hpp"

#include <algorithm>
#include <utility>

namespace quorl {

void Workspace::replaceDraftText(std::string text) {
  if (isInTrash()) return;
  // An edit dismisses the undo offer the notice line shows.
  if (trashUndo.get() || pruneUndo.get()) {
    trashUndo.set(std::nullopt);
    pruneUndo.set(std::nullopt);
    notice.set("");
  }
  if (!editBase) editBase = draft.get().text;
  Draft next = draft.get();
  next.text = std::move(text);
  next.future.reset();
  draft.set(std::move(next));
  saveDraftLater();
}

void Workspace::replaceDraft(UTF16Range range, std::string_view with, std::size_t caret) {
  if (isInTrash()) return;
  closeEditStep();
  std::u16string text = utf16(draft.get().text);
  // A range beyond the text is cut to it rather than refused: the replacement still lands.
  const std::size_t at = std::min(range.location, text.size());
  const std::size_t length = std::min(range.length, text.size() - at);
  text.replace(at, length, utf16(with));
  replaceDraftText(utf8(text));
  closeEditStep();
  Draft next = draft.get();
  next.caret = static_cast<std::int64_t>(caret);
  next.selectionLength = 0;
  draft.set(std::move(next));
  selectionTicket.set(selectionTicket.get() + 1);
  saveDraftLater();
}

void Workspace::quotePassage(std::string_view passage) {
  if (isInTrash()) return;
  const std::optional<PassageQuote> quote = passageQuote(draft.get(), passage);
  if (!quote) return;
  replaceDraft(quote->range, quote->replacement,
               quote->range.location + utf16Length(quote->replacement));
  setDraftMode(Mode::insert);
  focusTicket.set(focusTicket.get() + 1);
}

void Workspace::stepDraftHistory(bool redo) {
  closeEditStep();
  const Draft& current = draft.get();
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
  draft.set(std::move(next));
  saveDraftLater();
}

void Workspace::setDraftMode(Mode next) {
  mode.set(next);
  Draft changed = draft.get();
  changed.editMode = next;
  draft.set(std::move(changed));
  saveDraftLater();
}

} // namespace quorl
