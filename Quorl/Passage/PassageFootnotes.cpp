/*
 * Finds footnote labels in a styled passage and decides where the keyboard goes among them. Both
 * ranges and marker merge neighbouring runs of equal label, so a label split by styling counts as
 * one. marker also needs a link that linkNumber can read. handleKey holds no state: the caller
 * passes the focused range, the selection and a list such as ranges returns, and carries out the
 * action.
 */
#include "Quorl/Passage/PassageFootnotes.hpp"

#include <algorithm>
#include <charconv>

namespace quorl::PassageFootnotes {

std::vector<UTF16Range> ranges(const StyledPassage& passage, bool hasDefinitions) {
  std::vector<UTF16Range> found;
  if (!hasDefinitions) return found;
  const SharedText* open = nullptr;
  for (const StyledPassage::Run& run : passage.runs()) {
    const SharedText& label = passage.attributes(run).footnoteLabel;
    if (!label) {
      open = nullptr;
      continue;
    }
    // Runs 4 to 6 and 6 to 9 with equal labels become one range at 4 of length 5. An unlabelled
    // run in between clears open, so the same label used twice keeps two ranges.
    if (open && *open == label && !found.empty() &&
        found.back().location + found.back().length == run.begin) {
      found.back().length += run.length();
    } else {
      found.push_back(UTF16Range{run.begin, run.length()});
    }
    open = &label;
  }
  return found;
}

std::optional<int> linkNumber(std::string_view link) {
  const std::size_t slash = link.rfind('/');
  std::string_view component = slash == std::string_view::npos ? link : link.substr(slash + 1);
  // std::from_chars takes a minus sign but no plus, so the plus is dropped here.
  if (!component.empty() && component.front() == '+') component.remove_prefix(1);
  if (component.empty() || component == "-") return std::nullopt;
  int number = 0;
  const auto [end, error] =
      std::from_chars(component.data(), component.data() + component.size(), number);
  // Leftover characters count as failure: a link ending in "/12" gives 12, one ending in "/12a"
  // none.
  if (error != std::errc() || end != component.data() + component.size()) return std::nullopt;
  return number;
}

std::optional<FootnoteMarker> marker(const StyledPassage& passage, std::size_t index) {
  if (index >= passage.length()) return std::nullopt;
  const StyledPassage::Run& run = passage.runAt(index);
  const PassageAttributes& attributes = passage.attributes(run);
  if (!attributes.footnoteLabel || !attributes.link) return std::nullopt;
  const std::optional<int> number = linkNumber(*attributes.link);
  if (!number) return std::nullopt;
  // The label's effective range: the neighbouring runs that carry the same label.
  const auto& runs = passage.runs();
  // The subtraction gives the run's index, which holds only while runAt returns a reference into
  // the vector that runs() exposes.
  std::size_t first = static_cast<std::size_t>(&run - runs.data());
  std::size_t last = first;
  while (first > 0 &&
         passage.attributes(runs[first - 1]).footnoteLabel == attributes.footnoteLabel) {
    --first;
  }
  while (last + 1 < runs.size() &&
         passage.attributes(runs[last + 1]).footnoteLabel == attributes.footnoteLabel) {
    ++last;
  }
  return FootnoteMarker{*number, UTF16Range{runs[first].begin, runs[last].end - runs[first].begin}};
}

KeyAction handleKey(Key key, Modifiers modifiers, std::optional<UTF16Range> focused,
                    UTF16Range selection, const std::vector<UTF16Range>& ranges) {
  if (!focused || !(*focused == selection)) return {};
  const auto found = std::find(ranges.begin(), ranges.end(), *focused);
  if (found == ranges.end()) return {};
  const auto i = static_cast<std::size_t>(found - ranges.begin());
  const bool none =
      !modifiers.shift && !modifiers.control && !modifiers.option && !modifiers.command;
  if (key == Key::enter && none) return KeyAction{KeyAction::open, i};
  if (key != Key::tab || modifiers.control || modifiers.option || modifiers.command) return {};
  if (modifiers.shift) {
    if (i == 0) return KeyAction{KeyAction::previousKeyView};
    return KeyAction{KeyAction::focus, i - 1};
  }
  // With three labels, Tab on index 1 focuses index 2, and Tab on index 2 moves on to the next
  // view.
  if (i + 1 >= ranges.size()) return KeyAction{KeyAction::nextKeyView};
  return KeyAction{KeyAction::focus, i + 1};
}

} // namespace quorl::PassageFootnotes
