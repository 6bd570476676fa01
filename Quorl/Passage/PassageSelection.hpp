#pragma once

// The selection group of passages shown together (a transcript, a message, a folded prompt, a
// footnote popover): to the reader they are one text, so a drag selects through every passage up
// to the pointer and a copy gives one plain text with the passages' joints.
//
// Invariants kept here (`PassageMember::setGroup`, `PassageMember::~PassageMember`):
// - The group holds its members weakly: a member joins when its host first hands it the group
//   and leaves when it is destroyed or given another group, so `members_` never names a dead view.
// - Every operation works on the visible members taken afresh (`visibleMembers`): those in a
//   window whose group is still this one, in ascending lexicographic `order`, stably.

#include "Quorl/Passage/StyledPassage.hpp"
#include "QuorlCore/Platform/UTF8.hpp"
#include "QuorlCore/Rendering/Markdown.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorl {

class PassageSelection;

enum class SelectionGranularity { character, word, paragraph };

// A point in window coordinates, y growing downward.
struct PassagePoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const PassagePoint&, const PassagePoint&) = default;
};

struct PassageRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const PassageRect&, const PassageRect&) = default;
};

// One passage as the group sees it; the passage view implements it.
class PassageMember {
 public:
  PassageMember() = default;
  PassageMember(const PassageMember&) = delete;
  PassageMember& operator=(const PassageMember&) = delete;
  virtual ~PassageMember();

  // Joins `group` (leaving the one before); none leaves.
  void setGroup(std::shared_ptr<PassageSelection> group);
  PassageSelection* group() const { return group_.get(); }
  const std::shared_ptr<PassageSelection>& sharedGroup() const { return group_; }

  virtual const std::vector<int>& order() const = 0;
  // The joint put in front of this passage when a selection spanning passages is copied.
  virtual const std::string& separator() const = 0;
  virtual const StyledPassage& passage() const = 0;
  virtual bool inWindow() const = 0;
  // The highlight when one is shown, else the view's own selected range.
  virtual UTF16Range memberSelection() const = 0;
  // Shows the member's share of the group's selection; an empty range clears it.
  virtual void showSelection(UTF16Range range) = 0;
  // The part of the view's bounds in sight, in window coordinates; none when nothing is.
  virtual std::optional<PassageRect> visibleWindowRect() const = 0;
  // The range a press at `point` (window coordinates) takes at `granularity`: (0, 0) above the
  // view, (length, 0) below it.
  virtual UTF16Range selectionRange(PassagePoint point, SelectionGranularity granularity) const = 0;

 private:
  std::shared_ptr<PassageSelection> group_;
};

class PassageSelection {
 public:
  // Footnote definitions of the document shown (the Markdown views set them): while there are
  // none, passages keep no footnote ranges. A footnote popover shows them.
  bool hasDefinitions() const { return !definitions_.empty(); }
  // The definitions themselves, where footnote popovers look them up; stored (copied) only when
  // they differ from those held.
  const std::vector<MarkdownDocument::Block>& definitions() const { return definitions_; }
  void setDefinitions(std::span<const MarkdownDocument::Block> definitions);
  // Copying puts the omission mark between a passage whose first `order` component is below it
  // and a following one at or above it.
  std::optional<int> omissionBefore() const { return omissionBefore_; }
  void setOmissionBefore(std::optional<int> value) { omissionBefore_ = value; }

  const std::vector<PassageMember*>& members() const { return members_; }
  std::vector<PassageMember*> visibleMembers() const;

  // The position in `members` of the member nearest `point` (window coordinates): the first
  // whose visible part holds it, else the closest, the earlier on a tie; none when no member is
  // in sight.
  static std::optional<std::size_t> nearestMember(PassagePoint point,
                                                  const std::vector<PassageMember*>& members);

  // Selects from the anchor's range in `anchor` to the pointer at `point`, through every visible
  // member between; the rest show empty shares.
  void extend(const PassageMember& anchor, UTF16Range anchorRange, SelectionGranularity granularity,
              PassagePoint point);
  // Every visible member shows an empty share.
  void clear();
  bool hasSelection() const;
  // The group's selected text as a copy writes it.
  std::string text() const;

  static constexpr std::string_view omissionMark = "\n[\u2026]\n";

 private:
  friend class PassageMember;
  void join(PassageMember* member);
  void leave(PassageMember* member);

  std::vector<MarkdownDocument::Block> definitions_;
  std::optional<int> omissionBefore_;
  std::vector<PassageMember*> members_;
};

// The range a press at character `index` takes at `granularity` (the word or paragraph around it).
UTF16Range granularRange(std::u16string_view text, std::size_t index,
                         SelectionGranularity granularity);

} // namespace quorl
