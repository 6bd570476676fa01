#pragma once

#include <string>

namespace quorl {

// A LaTeX formula found in Markdown: its source as written (delimiters included), the trimmed
// LaTeX between the delimiters, and whether it is set in display style.
struct Formula {
  std::string source;
  std::string latex;
  bool display = false;

  bool operator==(const Formula&) const = default;
};

} // namespace quorl
