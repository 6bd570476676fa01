/*
 * Runs ICU searches directly over the caller's UTF-8 bytes. The constructor compiles the pattern
 * once; each search then builds its own Matcher, which opens the text, limits it to the requested
 * region and, on a hit, turns ICU's group positions into a Match. The matching state lives in that
 * local Matcher, so concurrent searches share only the compiled pattern. replaceAll builds on
 * forEachMatch and relies on its left-to-right order.
 */
#include "QuorlCore/Platform/Regex.hpp"

#include <stdexcept>

#include <unicode/regex.h>
#include <unicode/utext.h>

namespace quorl {

namespace {

struct UTextCloser {
  void operator()(UText* text) const { utext_close(text); }
};

// One matcher over a UTF-8 text, whose native indexes are byte offsets.
class Matcher {
 public:
  // Opens `text` without copying it, so the bytes must outlive the matcher.
  Matcher(const icu::RegexPattern& pattern, std::string_view text, std::size_t from,
          std::size_t to) {
    UErrorCode status = U_ZERO_ERROR;
    text_.reset(utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    if (U_FAILURE(status)) throw std::runtime_error("cannot open text for matching");
    matcher_.reset(pattern.matcher(status));
    if (U_FAILURE(status)) throw std::runtime_error("cannot create a matcher");
    matcher_->reset(text_.get());
    // Both bounds are clamped, so out-of-range values give an empty region instead of an ICU
    // error: with 5 bytes, `from` 9 and no `to`, the region is [5, 5).
    const std::size_t end = to == std::string_view::npos ? text.size() : std::min(to, text.size());
    matcher_->region(static_cast<int64_t>(std::min(from, end)), static_cast<int64_t>(end), status);
    if (U_FAILURE(status)) throw std::runtime_error("cannot set the matching region");
  }

  icu::RegexMatcher& operator*() { return *matcher_; }
  icu::RegexMatcher* operator->() { return matcher_.get(); }

  // Call only after a successful match: otherwise ICU reports an error, group 0 gets no range, and
  // Match::begin() would read an empty optional.
  Regex::Match current() {
    UErrorCode status = U_ZERO_ERROR;
    Regex::Match match;
    const int32_t count = matcher_->groupCount();
    match.groups.reserve(static_cast<std::size_t>(count) + 1);
    for (int32_t g = 0; g <= count; ++g) {
      const int64_t begin = matcher_->start64(g, status);
      const int64_t end = matcher_->end64(g, status);
      // ICU gives -1 as the start of a group that took no part. The empty entry keeps later groups
      // at their own index.
      if (U_FAILURE(status) || begin < 0) {
        match.groups.emplace_back(std::nullopt);
      } else {
        match.groups.emplace_back(
            std::pair{static_cast<std::size_t>(begin), static_cast<std::size_t>(end)});
      }
    }
    return match;
  }

 private:
  // Declared before matcher_, so it is destroyed after the matcher that reads through it.
  std::unique_ptr<UText, UTextCloser> text_;
  std::unique_ptr<icu::RegexMatcher> matcher_;
};

} // namespace

struct Regex::Pattern {
  std::unique_ptr<icu::RegexPattern> compiled;
};

std::string_view Regex::Match::group(std::string_view text, std::size_t index) const {
  // `text` must be the string that was searched, since the ranges are offsets into it.
  if (index >= groups.size() || !groups[index]) return {};
  return text.substr(groups[index]->first, groups[index]->second - groups[index]->first);
}

Regex::Regex(std::string_view pattern, bool caseInsensitive) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
  pattern_ = std::make_unique<Pattern>();
  pattern_->compiled.reset(icu::RegexPattern::compile(
      source, caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, where, status));
  if (U_FAILURE(status)) {
    throw std::logic_error("invalid regular expression: " + std::string(pattern) + " (" +
                           u_errorName(status) + ")");
  }
}

// Defaulted here, where Pattern is complete, as unique_ptr needs that to delete it.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::optional<Regex::Match> Regex::find(std::string_view text, std::size_t from,
                                        std::size_t to) const {
  Matcher matcher(*pattern_->compiled, text, from, to);
  UErrorCode status = U_ZERO_ERROR;
  // An ICU failure during the search, such as a backtracking stack overflow, also comes back as no
  // match.
  if (!matcher->find(status) || U_FAILURE(status)) return std::nullopt;
  return matcher.current();
}

std::optional<Regex::Match> Regex::matchAt(std::string_view text, std::size_t from,
                                           std::size_t to) const {
  Matcher matcher(*pattern_->compiled, text, from, to);
  UErrorCode status = U_ZERO_ERROR;
  // lookingAt ties the match to the region's start but, unlike matches(), lets it stop before the
  // end.
  if (!matcher->lookingAt(status) || U_FAILURE(status)) return std::nullopt;
  return matcher.current();
}

bool Regex::matchesWhole(std::string_view text, std::size_t from, std::size_t to) const {
  Matcher matcher(*pattern_->compiled, text, from, to);
  UErrorCode status = U_ZERO_ERROR;
  return matcher->matches(status) && U_SUCCESS(status);
}

void Regex::forEachMatch(std::string_view text, const std::function<bool(const Match&)>& visit,
                         std::size_t from, std::size_t to) const {
  Matcher matcher(*pattern_->compiled, text, from, to);
  UErrorCode status = U_ZERO_ERROR;
  // After an empty match ICU moves forward before searching again, so the loop still ends.
  while (matcher->find(status) && U_SUCCESS(status)) {
    if (!visit(matcher.current())) return;
  }
}

std::string Regex::replaceAll(std::string_view text, std::string_view replacement) const {
  std::string out;
  // End of the last match in `text`. Replacing `\d+` in "a1b22" with "<$0>" moves it 0, 2, 5 and
  // gives "a<1>b<22>".
  std::size_t copied = 0;
  forEachMatch(text, [&](const Match& match) {
    out.append(text.substr(copied, match.begin() - copied));
    for (std::size_t i = 0; i < replacement.size(); ++i) {
      const char c = replacement[i];
      if (c == '\\' && i + 1 < replacement.size()) {
        // A backslash that ends the template has nothing to escape and is copied as it is.
        out.push_back(replacement[++i]);
      } else if (c == '$' && i + 1 < replacement.size() && replacement[i + 1] >= '0' &&
                 replacement[i + 1] <= '9') {
        // Only one digit is read: "$12" is group 1 followed by "2". A group the pattern lacks adds
        // nothing.
        out.append(match.group(text, static_cast<std::size_t>(replacement[++i] - '0')));
      } else {
        out.push_back(c);
      }
    }
    copied = match.end();
    return true;
  });
  out.append(text.substr(copied));
  return out;
}

} // namespace quorl
