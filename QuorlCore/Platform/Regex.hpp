#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

// ICU regular expressions over UTF-8 text, for the patterns that need ICU's syntax (`\h`,
// look-ahead, Unicode classes) and "$1" replacement templates. A Regex is immutable once built
// and may be shared between threads; positions are UTF-8 byte offsets.
class Regex {
 public:
  struct Match {
    // [begin, end) of the whole match (group 0) and of each capture group; an unmatched group
    // has no range.
    std::vector<std::optional<std::pair<std::size_t, std::size_t>>> groups;

    std::size_t begin() const { return groups[0]->first; }
    std::size_t end() const { return groups[0]->second; }
    // The text of group `index` in the matched text, or an empty view when it did not take part.
    std::string_view group(std::string_view text, std::size_t index) const;
  };

  // A pattern that ICU refuses is a programming error: the constructor throws std::logic_error.
  explicit Regex(std::string_view pattern, bool caseInsensitive = false);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

  // The first match starting at or after `from`, searching up to `to` (the end of the text by
  // default). `^` and `$` anchor at the bounds of [from, to).
  std::optional<Match> find(std::string_view text, std::size_t from = 0,
                            std::size_t to = std::string_view::npos) const;
  // A match that begins exactly at `from`, within [from, to).
  std::optional<Match> matchAt(std::string_view text, std::size_t from = 0,
                               std::size_t to = std::string_view::npos) const;
  // Whether the pattern matches the whole of [from, to).
  bool matchesWhole(std::string_view text, std::size_t from = 0,
                    std::size_t to = std::string_view::npos) const;
  // Every match in [from, to), left to right, without overlap; `visit` returns false to stop.
  void forEachMatch(std::string_view text, const std::function<bool(const Match&)>& visit,
                    std::size_t from = 0, std::size_t to = std::string_view::npos) const;
  // Replaces every match with `replacement`, where "$0" to "$9" stand for the groups (an unmatched
  // group for nothing) and a backslash takes the next character literally.
  std::string replaceAll(std::string_view text, std::string_view replacement) const;

 private:
  struct Pattern;
  std::unique_ptr<Pattern> pattern_;
};

} // namespace quorl
