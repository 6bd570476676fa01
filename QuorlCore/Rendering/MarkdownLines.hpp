#pragma once

// The lines of a Markdown text, split exactly as the parser splits them, and the index over them
// that the passes of one parse share.

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

namespace quorl {

// The byte offsets where the lines of `text` begin, splitting exactly as the Markdown parser does:
// at line feed, carriage return, and carriage return with line feed. Always starts with 0.
std::vector<std::size_t> markdownLineStarts(std::string_view text);

// The first line feed or carriage return at or after `from`, or npos. One pass for both bytes,
// where a search for either of a set of bytes calls a search of the set for every byte it reads.
std::size_t markdownLineBreak(std::string_view text, std::size_t from = 0);

// Where line `i` of `text` ends, before its terminator, given the text's line starts. Inline:
// the passes over a text's lines ask it of every line they look at.
inline std::size_t markdownLineEnd(std::string_view text, const std::vector<std::size_t>& starts,
                                   std::size_t i) {
  if (i + 1 >= starts.size()) return text.size();
  // Drop the terminator: "\n", "\r" or "\r\n".
  std::size_t end = starts[i + 1] - 1;
  if (end > starts[i] && text[end] == '\n' && text[end - 1] == '\r') --end;
  return end;
}

// The lines of `text`, split as markdownLineStarts does, without their terminators.
std::vector<std::string_view> markdownLines(std::string_view text);

// How often `what` (not empty) occurs in `text`, counting no further than `limit`: the guards
// against costly texts only need to know whether a text has more than a few.
std::size_t occurrencesUpTo(std::string_view text, std::string_view what, std::size_t limit);

// The lines of one text, split on first use, so that the passes a parse makes over one text split
// it once. Holds a view: the text must outlive it.
class MarkdownLineIndex {
 public:
  explicit MarkdownLineIndex(std::string_view text) : text_(text) {}

  std::string_view text() const { return text_; }
  const std::vector<std::size_t>& starts() const {
    if (starts_.empty()) starts_ = markdownLineStarts(text_);
    return starts_;
  }
  std::size_t size() const { return starts().size(); }
  std::size_t begin(std::size_t i) const { return starts()[i]; }
  std::size_t end(std::size_t i) const { return markdownLineEnd(text_, starts(), i); }
  std::string_view line(std::size_t i) const { return text_.substr(begin(i), end(i) - begin(i)); }
  // The line holding byte `offset`, looked for from line `from` on (which must not lie after it):
  // in steps that double, then by halves, since the line sought is mostly a few lines on.
  std::size_t lineHolding(std::size_t offset, std::size_t from = 0) const {
    const std::vector<std::size_t>& all = starts();
    std::size_t last = from, step = 1; // line `last` starts at or before `offset`
    while (last + step < all.size() && all[last + step] <= offset) {
      last += step;
      step *= 2;
    }
    const auto first = all.begin() + static_cast<std::ptrdiff_t>(last);
    const auto end = all.begin() + static_cast<std::ptrdiff_t>(std::min(last + step, all.size()));
    return static_cast<std::size_t>(std::upper_bound(first, end, offset) - all.begin()) - 1;
  }
  // Calls `visit(i)` once for each line i that holds byte `c`, in order. The passes that look
  // only at lines with some rare character jump from one to the next instead of reading every
  // line.
  template <class Visit> void forEachLineWith(char c, Visit visit) const {
    for (std::size_t at = text_.find(c), line = 0; at != std::string_view::npos;) {
      line = lineHolding(at, line);
      visit(line);
      if (line + 1 >= size()) break;
      at = text_.find(c, begin(line + 1));
    }
  }

 private:
  std::string_view text_;
  mutable std::vector<std::size_t> starts_; // never empty once split: the first line starts at 0
};

} // namespace quorl
