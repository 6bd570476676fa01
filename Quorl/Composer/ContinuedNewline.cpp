/*
 * Splits the line into indentation and rest, looks for a list marker at the start of the rest, and
 * joins a newline, the indentation and the continued marker.
 */
#include "Quorl/Composer/ContinuedNewline.hpp"

#include <array>
#include <charconv>
#include <cstdint>

namespace quorl::ContinuedNewline {

std::string insertion(std::string_view lineBeforeSelection) {
  // A line of only blanks is all indentation, so it is repeated whole.
  const std::size_t indentEnd = lineBeforeSelection.find_first_not_of(" \t");
  const std::string_view indentation = lineBeforeSelection.substr(
      0, indentEnd == std::string_view::npos ? lineBeforeSelection.size() : indentEnd);
  const std::string_view rest = lineBeforeSelection.substr(indentation.size());

  std::string marker;
  // The first prefix that matches wins; the unticked box is what a ticked one continues as.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> bullets{{
      {"- [ ] ", "- [ ] "},
      {"- [x] ", "- [ ] "},
      {"- ", "- "},
      {"* ", "* "},
      {"+ ", "+ "},
  }};
  // Task boxes precede "- " in the table because they start with it too and would otherwise lose
  // their box.
  for (const auto& [prefix, continued] : bullets) {
    if (rest.size() > prefix.size() && rest.starts_with(prefix)) {
      marker = continued;
      break;
    }
  }
  if (const std::size_t dot = rest.find('.');
      dot != std::string_view::npos && dot > 0 && rest.substr(dot).starts_with(". ")) {
    const std::string_view digits = rest.substr(0, dot);
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // The number must reach right up to the dot, so "3a. x" gives no marker; the upper bound keeps
    // number + 1 from overflowing.
    if (error == std::errc() && end == digits.data() + digits.size() && number < INT64_MAX) {
      marker = std::to_string(number + 1) + ". ";
    }
  }
  std::string text = "\n";
  text += indentation;
  text += marker;
  return text;
}

} // namespace quorl::ContinuedNewline
