#pragma once

// The footnote labels of a passage as the view finds them: their ranges, the marker (number and
// range) at a character, and the keyboard's path from label to label.

#include "Quorl/Passage/StyledPassage.hpp"

#include <optional>
#include <vector>

namespace quorl {

struct FootnoteMarker {
  int number = 0;
  UTF16Range range;

  friend bool operator==(const FootnoteMarker&, const FootnoteMarker&) = default;
};

namespace PassageFootnotes {

// The ranges of the labels in text order, stretches of equal label joined; none when the
// passage's group knows no footnote definitions.
std::vector<UTF16Range> ranges(const StyledPassage& passage, bool hasDefinitions);

// The marker of the label at `index`: the label's whole range, and the number its link ends in.
// None outside the text, off a label, or for a link whose last path component is no whole
// decimal number.
std::optional<FootnoteMarker> marker(const StyledPassage& passage, std::size_t index);

// The number a link's last path component reads as: an optional sign, then digits, no overflow.
std::optional<int> linkNumber(std::string_view link);

enum class Key { enter, tab, other };

struct Modifiers {
  bool shift = false;
  bool control = false;
  bool option = false;
  bool command = false;
};

// What a key does while keyboard focus rests on a label.
struct KeyAction {
  enum Kind { unhandled, open, focus, nextKeyView, previousKeyView };
  Kind kind = unhandled;
  // For `open` and `focus`: the label's index in the ranges.
  std::size_t index = 0;

  friend bool operator==(const KeyAction&, const KeyAction&) = default;
};

// Unhandled unless `focused` is set, equals the selection and is one of `ranges`.
KeyAction handleKey(Key key, Modifiers modifiers, std::optional<UTF16Range> focused,
                    UTF16Range selection, const std::vector<UTF16Range>& ranges);

} // namespace PassageFootnotes

} // namespace quorl
