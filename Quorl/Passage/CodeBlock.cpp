/*
 * Holds a block of code with its copy confirmation and turns code into coloured, styled text.
 * Styling runs in two steps: the highlighter yields ranges with palette roles over UTF-16 text,
 * and these are then laid over a plain style to form consecutive runs. Copying hands over the
 * stored code unchanged, whereas the displayed text loses one final newline.
 */
#include "Quorl/Passage/CodeBlock.hpp"

#include "Quorl/Workspace/Preferences.hpp"

#include <algorithm>

namespace quorl {

CodeBlock::CodeBlock(std::string code, std::optional<std::string> language, Scheduler* scheduler)
    : code_(std::move(code)), language_(std::move(language)), scheduler_(scheduler) {}

std::optional<std::string_view> CodeBlock::label() const {
  // A missing language and an empty one both mean that there is no label.
  if (!language_ || language_->empty()) return std::nullopt;
  return std::string_view(*language_);
}

void CodeBlock::copy(const PlainTextWriter& target) {
  if (target) target(code_);
  // Without a scheduler nothing could clear the confirmation later, so it is not shown at all.
  if (!scheduler_) return;
  // Drops waits that have already ended, so repeated presses do not make the list grow for good.
  std::erase_if(confirmations_,
                [](const ScopedCancellable& pending) { return !pending.isPending(); });
  copied_.set(true);
  // Every press has its own wait; the first to end clears the confirmation.
  confirmations_.emplace_back(scheduler_->after(confirmation, [this] { copied_.set(false); }));
}

std::string_view CodeBlock::shown(std::string_view code) {
  // Removes one newline at most: "a\n\n" is shown as "a\n", keeping a blank last line that belongs
  // to the code.
  if (code.ends_with('\n')) code.remove_suffix(1);
  return code;
}

Palette::Role CodeBlock::color(Syntax::Role role) {
  switch (role) {
  case Syntax::Role::keyword:
    return Palette::Role::accent;
  case Syntax::Role::comment:
    return Palette::Role::tertiary;
  case Syntax::Role::string:
    return Palette::Role::second;
  case Syntax::Role::number:
  case Syntax::Role::deletion:
    return Palette::Role::trouble;
  case Syntax::Role::addition:
    return Palette::Role::addition;
  }
  return Palette::Role::ink;
}

HighlightedCode CodeBlock::highlighted(std::string_view code,
                                       const std::optional<std::string>& language) {
  HighlightedCode result;
  result.text = utf16(shown(code));
  // No language, or one the highlighter does not know, leaves the text without colour ranges, and
  // it is shown plain.
  const Syntax::Language* syntax = language ? Syntax::language(*language) : nullptr;
  if (!syntax) return result;
  // Line by line, each with its terminator, carrying what a line leaves open to the next.
  for (const Syntax::Span& span : Syntax::highlight(result.text, *syntax)) {
    result.colors.push_back(
        {.range = {span.range.location, span.range.length}, .role = color(span.role)});
  }
  return result;
}

StyledPassage CodeBlock::passage(std::string_view code, const std::optional<std::string>& language,
                                 const Preferences& preferences) {
  const HighlightedCode highlight = highlighted(code, language);
  PassageAttributes plain;
  // The size is taken from the reading font at 13, so code grows and shrinks with the reading
  // text.
  plain.font = PassageFont{Appearance::codeFont(
      preferences, Appearance::readingFont(preferences, 13, FontWeight::regular).size)};
  plain.paragraph.lineSpacing = lineSpacing;
  StyledPassage result;
  // Each coloured range may have a plain run before it, and one more may follow the last: 3 ranges
  // make at most 7 runs.
  result.reserve(highlight.text.size(), 2 * highlight.colors.size() + 1);
  const std::u16string_view text = highlight.text;
  std::size_t at = 0;
  PassageAttributes colored = plain;
  for (const CodeColor& color : highlight.colors) {
    // `at` marks how far the text has been appended, and ranges are held between it and the end,
    // so no character is appended twice. For 10 characters and a range of 3 at position 2, the
    // runs are 0 to 2 plain, 2 to 5 coloured and 5 to 10 plain.
    const std::size_t begin = std::clamp<std::size_t>(color.range.location, at, text.size());
    const std::size_t end = std::min<std::size_t>(begin + color.range.length, text.size());
    if (begin > at) result.append(text.substr(at, begin - at), plain);
    if (end > begin) {
      colored.foreground = PassageColor::of(color.role);
      result.append(text.substr(begin, end - begin), colored);
    }
    at = std::max(at, end);
  }
  if (at < text.size()) result.append(text.substr(at), plain);
  return result;
}

double WidthLimit::offered(std::optional<double> offeredWidth) const {
  // With a limit of 640, an offer of 500 gives 500, while an offer of 900 or none gives 640.
  return offeredWidth ? std::min(*offeredWidth, width) : width;
}

} // namespace quorl
