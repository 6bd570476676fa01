/*
 * Spreads one selection over several passages and reads it back as one text. Members join and
 * leave through setGroup and their destructor; the group keeps plain pointers to them, while each
 * member shares ownership of the group. extend finds the anchor and the member nearest the pointer
 * in reading order and gives every visible member its share through showSelection. The group
 * stores no selection itself, so hasSelection and text ask the members for it through
 * memberSelection.
 */
#include "Quorl/Passage/PassageSelection.hpp"

#include "QuorlCore/Platform/Text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorl {

PassageMember::~PassageMember() {
  if (group_) group_->leave(this);
}

void PassageMember::setGroup(std::shared_ptr<PassageSelection> group) {
  if (group == group_) return;
  // Leaving comes before the assignment because group_ may hold the last reference, and replacing
  // it would then destroy the group.
  if (group_) group_->leave(this);
  group_ = std::move(group);
  if (group_) group_->join(this);
}

void PassageSelection::join(PassageMember* member) {
  if (std::find(members_.begin(), members_.end(), member) == members_.end()) {
    members_.push_back(member);
  }
}

void PassageSelection::leave(PassageMember* member) {
  std::erase(members_, member);
}

void PassageSelection::setDefinitions(std::span<const MarkdownDocument::Block> definitions) {
  if (std::equal(definitions.begin(), definitions.end(), definitions_.begin(),
                 definitions_.end())) {
    return;
  }
  definitions_.assign(definitions.begin(), definitions.end());
}

std::vector<PassageMember*> PassageSelection::visibleMembers() const {
  std::vector<PassageMember*> visible;
  visible.reserve(members_.size());
  for (PassageMember* member : members_) {
    if (member->inWindow() && member->group() == this) visible.push_back(member);
  }
  std::stable_sort(visible.begin(), visible.end(), [](PassageMember* a, PassageMember* b) {
    // Orders compare like words in a dictionary: {2} comes before {2, 1}, which comes before {3}.
    return std::lexicographical_compare(a->order().begin(), a->order().end(), b->order().begin(),
                                        b->order().end());
  });
  return visible;
}

std::optional<std::size_t>
PassageSelection::nearestMember(PassagePoint point, const std::vector<PassageMember*>& members) {
  std::optional<std::size_t> best;
  double bestDistance = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < members.size(); ++i) {
    const std::optional<PassageRect> rect = members[i]->visibleWindowRect();
    if (!rect || rect->width <= 0 || rect->height <= 0) continue;
    // The result is 0 when the point lies within the rectangle's horizontal span, and dy works
    // alike, so a distance of 0 means inside or on the edge.
    const double dx = std::max({rect->x - point.x, point.x - (rect->x + rect->width), 0.0});
    const double dy = std::max({rect->y - point.y, point.y - (rect->y + rect->height), 0.0});
    const double distance = std::hypot(dx, dy);
    if (distance == 0) return i;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
    }
  }
  return best;
}

void PassageSelection::extend(const PassageMember& anchor, UTF16Range anchorRange,
                              SelectionGranularity granularity, PassagePoint point) {
  const std::vector<PassageMember*> visible = visibleMembers();
  const auto found = std::find(visible.begin(), visible.end(), &anchor);
  // An anchor that is no longer visible in this group ends the call with every share left as it
  // was.
  if (found == visible.end()) return;
  const auto i = static_cast<std::size_t>(found - visible.begin());
  const std::optional<std::size_t> nearest = nearestMember(point, visible);
  if (!nearest) return;
  const std::size_t j = *nearest;
  const UTF16Range r = visible[j]->selectionRange(point, granularity);
  std::size_t s = 0, e = 0, x = 0, y = 0;
  // s and e are the first and last members touched, x and y the offsets where the selection starts
  // in s and ends in e. Dragging back within one passage from a word at 10 of length 5 to one at 2
  // of length 4 gives x = 2 and y = 15, so the anchor word stays selected whole.
  if (i < j || (i == j && r.location >= anchorRange.location)) {
    s = i;
    x = anchorRange.location;
    e = j;
    y = r.location + r.length;
  } else {
    s = j;
    x = r.location;
    e = i;
    y = anchorRange.location + anchorRange.length;
  }
  // Members outside s to e are visited too: their empty share wipes what an earlier, longer drag
  // left there.
  for (std::size_t k = 0; k < visible.size(); ++k) {
    const std::size_t length = visible[k]->passage().length();
    UTF16Range share;
    if (k > s && k < e) {
      share = {0, length};
    } else if (k == s && k != e) {
      share = {std::min(x, length), length - std::min(x, length)};
    } else if (k == e && k != s) {
      share = {0, std::min(y, length)};
    } else if (k == s) {
      const std::size_t from = std::min({x, y, length});
      share = {from, std::min(std::max(x, y), length) - from};
    }
    visible[k]->showSelection(share);
  }
}

void PassageSelection::clear() {
  for (PassageMember* member : visibleMembers()) member->showSelection({});
}

bool PassageSelection::hasSelection() const {
  const std::vector<PassageMember*> visible = visibleMembers();
  return std::any_of(visible.begin(), visible.end(),
                     [](PassageMember* m) { return m->memberSelection().length > 0; });
}

std::string PassageSelection::text() const {
  const std::vector<PassageMember*> visible = visibleMembers();
  const auto selected = [](PassageMember* m) { return m->memberSelection().length > 0; };
  const auto first = std::find_if(visible.begin(), visible.end(), selected);
  if (first == visible.end()) return {};
  // A reverse iterator's base points one past the element it found, so last is the usual exclusive
  // end.
  const auto last = std::find_if(visible.rbegin(), visible.rend(), selected).base();
  std::string text;
  std::optional<int> previous;
  for (auto it = first; it != last; ++it) {
    PassageMember* member = *it;
    const UTF16Range range = member->memberSelection();
    const std::vector<int>& order = member->order();
    // An empty passage of a three-component order (an empty table cell) still keeps its joint,
    // so the cells of a row stay in their columns.
    const bool keepsJoint = order.size() == 3 && member->passage().empty();
    if (range.length < 1 && !keepsJoint) continue;
    if (it != first) {
      // With omissionBefore_ at 5, going from a member of order 3 to one of order 5 writes the
      // mark, which takes the place of the separator.
      const bool omitted = omissionBefore_ && previous && *previous < *omissionBefore_ &&
                           !order.empty() && order.front() >= *omissionBefore_;
      text += omitted ? omissionMark : std::string_view(member->separator());
    }
    if (range.length > 0) text += member->passage().copiedText(range);
    previous = order.empty() ? std::nullopt : std::optional<int>(order.front());
  }
  return text;
}

UTF16Range granularRange(std::u16string_view text, std::size_t index,
                         SelectionGranularity granularity) {
  switch (granularity) {
  case SelectionGranularity::character:
    // A caret: zero length, placed at the end of the text when index lies beyond it.
    return {std::min(index, text.size()), 0};
  case SelectionGranularity::word:
    return wordRangeAt(text, index);
  case SelectionGranularity::paragraph:
    return paragraphRangeAt(text, index);
  }
  return {index, 0};
}

} // namespace quorl
