/*
 * Fills the bar shown for a chat in the Trash with its unsent draft and its deletion date, and
 * restores the chat on request. The workspace overload of of() only collects the editor, draft and
 * place for the one that does the work.
 */
#include "Quorl/Canvas/TrashBar.hpp"

#include "Quorl/Workspace/Trash.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "QuorlCore/Model/BranchMemory.hpp"
#include "QuorlCore/Model/Draft.hpp"

#include <array>
#include <cmath>
#include <ctime>
#include <exception>
#include <string>

namespace quorl {

// An open comparison hides the bar even when the chat is in the Trash.
bool TrashBar::shows(const Workspace& workspace) {
  return workspace.isInTrash() && !workspace.comparison().get();
}

TrashBar TrashBar::of(const Workspace& workspace) {
  return of(workspace.editor().get(), workspace.draft().get(),
            workspace.placeOrDefault(workspace.editor().get().chat.id));
}

// A draft without content leaves unsent unset, and a place without an expiry date leaves expiry
// unset. Missing picture or file lists become empty ones.
TrashBar TrashBar::of(const ChatEditor& editor, const Draft& draft, const Place& place) {
  TrashBar bar;
  if (draft.hasContent()) {
    bar.unsent = UnsentDraft{.title = editor.target.isEdit() ? "Unsent edit" : "Unsent draft",
                             .text = draft.text,
                             .pictures = draft.images.value_or(std::vector<std::string>{}),
                             .files = draft.files.value_or(std::vector<Attachment>{})};
  }
  if (const std::optional<Date> expires = place.expiresAt()) {
    bar.expiry = "Deletes " + abbreviatedDate(*expires);
  }
  return bar;
}

// Gives the day in the local time zone with English month names, such as "Mar 5, 2024".
std::string TrashBar::abbreviatedDate(Date date) {
  static constexpr std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Floor rounds towards the past, where a plain cast would round times before 1970 towards zero:
  // -0.5 becomes -1, not 0.
  const auto seconds = static_cast<std::time_t>(std::floor(date.unixSeconds()));
  std::tm local{};
  localtime_r(&seconds, &local);
  // tm_mon counts from 0, which fits the array's index, and tm_year counts from 1900.
  return std::string(months.at(static_cast<std::size_t>(local.tm_mon))) + " " +
         std::to_string(local.tm_mday) + ", " + std::to_string(local.tm_year + 1900);
}

// A failed move ends as a notice with the exception's text and is not passed on to the caller.
void TrashBar::restore(Workspace& workspace, Date now) {
  try {
    workspace.trash().moveChats({workspace.editor().get().chat.id}, false, now);
  } catch (const std::exception& e) {
    workspace.showNotice(e.what());
  }
}

} // namespace quorl
