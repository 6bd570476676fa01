/*
 * Carries one PassageText's fields over to its view, settings first and text last, and skips the
 * text when the view already shows an equal one.
 */
#include "Quorl/Passage/Widgets/PassageText.hpp"

#include "Quorl/Passage/PassageSelection.hpp"
#include "Quorl/Passage/Widgets/PassageTextView.hpp"

namespace quorl {

void PassageText::update(PassageTextView& view, const StyledPassage* shown) const {
  if (view.group() != group.get()) view.setGroup(group);
  view.setOrder(order);
  view.setWorkspace(workspace);
  view.setMessageID(messageID);
  view.setSeparator(separator);
  view.setTablePadding(tablePadding);
  view.setCodeBlock(isCodeBlock);
  view.setReasoning(reasoning);
  view.setWraps(wraps);
  // Live is only switched on here; a false field leaves the view's state alone.
  if (live) view.setLive(true);
  view.setHasFootnoteDefinitions(group && group->hasDefinitions());
  const StyledPassage& next = shown ? *shown : text;
  if (view.passage() == next) return;
  view.setPassage(next);
}

} // namespace quorl
