#pragma once

// The banner of a draft that does not simply continue the chat at its end: what the next send
// answers (an earlier message) or edits (a prompt, sent as its sibling), with a jump to it and a
// way back to replying at the end.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

struct Message;

struct TargetBanner {
  static constexpr std::string_view dismissAccessibilityLabel = "Reply at end of chat";

  bool editing = false;
  // A reply target's first words, else its branch label.
  std::string excerpt;

  // None without a target (a reply to the reading path's end has none).
  static std::optional<TargetBanner> of(const Message* target, bool editing);

  // Apart from the mode badge with the Vim mode on; pulled left without it.
  static constexpr double leadingPadding(bool vim) { return vim ? 6 : -6; }

  // The system image of the jump button.
  std::string_view icon() const { return editing ? "pencil" : "arrowshape.turn.up.left"; }
  // The jump button's texts, the first that fits shown: "Editing"; the excerpt (in italics), then
  // "Replying".
  std::vector<std::string> labels() const;
  std::string accessibilityLabel() const;
  std::string help() const;
  std::string dismissHelp() const;

  friend bool operator==(const TargetBanner&, const TargetBanner&) = default;
};

} // namespace quorl
