#pragma once

// Changes to the draft's text that do not come from typing (a whole new text, a replaced range,
// a quoted passage) and undo and redo of the draft's own history, kept consistent with typing.

#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Platform/Signal.hpp"
#include "QuorlCore/Platform/Text.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorl {

class Workspace;

class DraftTextEdits {
 public:
  explicit DraftTextEdits(Workspace& frame) : frame_(frame) {}

  // Bumped to make the composer apply the draft's caret and selection.
  const Observable<std::int64_t>& selectionTicket() const { return selectionTicket_; }

  void replaceDraftText(std::string text);
  // Replaces a UTF-16 range as one undo step and puts the caret at `caret`.
  void replaceDraft(UTF16Range range, std::string_view with, std::size_t caret);
  void quotePassage(std::string_view passage);
  void stepDraftHistory(bool redo);
  // The composer's mode, kept with the draft.
  void setDraftMode(Mode next);

 private:
  Workspace& frame_;
  Observable<std::int64_t> selectionTicket_{0};
};

} // namespace quorl
