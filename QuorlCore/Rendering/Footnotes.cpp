#include "QuorlCore/Rendering/Footnotes.hpp"

#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/Regex.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Rendering/MarkdownLines.hpp"
#include "QuorlCore/Rendering/MarkdownRuns.hpp"

#include <algorithm>
#include <cassert>
#include <functional>
#include <set>

namespace quorl {

namespace {

const Regex& definitionPattern() {
  static const Regex pattern(R"(^ {0,3}\[\^([^\]\s]+)\]:[ \t]*(.*)$)");
  return pattern;
}

// Calls `visit(begin, end, label)` for every reference "[^label]" in [from, to) of `text`, left to
// right, where the pattern \\.|\[\^([^\]\s]+)\] finds them: a backslash with the character after it
// (other than a line break) is an escape and hides that character; a label is one or more
// characters that are neither "]" nor white space.
template <class Visit>
void forEachReference(std::string_view text, std::size_t from, std::size_t to, Visit visit) {
  std::size_t i = from;
  while (i < to) {
    const char c = text[i];
    if (c == '\\' && i + 1 < to) {
      std::size_t next = i + 1;
      const char32_t escaped = decodeCodePoint(text, next);
      if (!isLineBreakCharacter(escaped) && next <= to) {
        i = next;
        continue;
      }
    }
    if (c == '[' && i + 2 < to && text[i + 1] == '^') {
      std::size_t end = i + 2;
      while (end < to) {
        if (text[end] == ']') break;
        std::size_t next = end;
        if (isWhiteSpace(decodeCodePoint(text, next)) || next > to) break;
        end = next;
      }
      if (end > i + 2 && end < to && text[end] == ']') {
        visit(i, end + 1, text.substr(i + 2, end - i - 2));
        i = end + 1;
        continue;
      }
    }
    ++i;
  }
}

// A cheap test before the pattern: at most three spaces, then "[^".
bool mayDefine(std::string_view line) {
  std::size_t i = 0;
  while (i < 3 && i < line.size() && line[i] == ' ') ++i;
  return line.substr(i, 2) == "[^";
}

bool isBlank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

// The lines joined with line feeds. `source` is the text most of them are views of.
std::string joinLines(const std::vector<std::string_view>& lines, std::string_view source) {
  std::size_t size = lines.size();
  for (const std::string_view line : lines) size += line.size();
  // Sized once: a reply is thousands of lines, and growing the text as they come copies it over
  // and over.
  std::string out;
  out.reserve(size);
  // Lines of `source` that stand one line feed apart in it are copied together: their join is
  // the text they stand in, and most lines are left as they were.
  const auto inSource = [&](const char* at) {
    return !source.empty() && std::less_equal<const char*>()(source.data(), at) &&
           std::less<const char*>()(at, source.data() + source.size());
  };
  for (std::size_t i = 0; i < lines.size();) {
    if (i > 0) out += '\n';
    const char* const begin = lines[i].data();
    const char* end = begin + lines[i].size();
    for (++i; i < lines.size() && inSource(end) && lines[i].data() == end + 1 && *end == '\n';
         ++i) {
      end = lines[i].data() + lines[i].size();
    }
    out.append(begin, static_cast<std::size_t>(end - begin));
  }
  return out;
}

bool isDefinitionLine(std::string_view line) {
  return mayDefine(line) && definitionPattern().matchesWhole(line);
}

// The runs of `runs` before the first with source at or past `end`.
std::size_t runsBefore(const MarkdownRuns& runs, std::size_t end) {
  const auto& all = runs.intentRuns();
  const auto& pieces = runs.pieces();
  std::size_t count = 0;
  for (; count < all.size(); ++count) {
    const auto& run = all[count];
    const auto last = pieces.begin() + static_cast<std::ptrdiff_t>(run.endPiece);
    const auto sourced = std::find_if(pieces.begin() + static_cast<std::ptrdiff_t>(run.firstPiece),
                                      last, [](const MarkdownRuns::Piece& piece) {
                                        return piece.sourceBegin != MarkdownRuns::kNoSource;
                                      });
    if (sourced != last && sourced->sourceBegin >= end) break;
  }
  return count;
}

} // namespace

bool Footnotes::hasDefinitionLines(std::string_view text) {
  if (!mayHoldDefinitions(text)) return false;
  const std::vector<std::string_view> lines = markdownLines(text);
  return std::any_of(lines.begin(), lines.end(), isDefinitionLine);
}

std::optional<std::vector<std::string>> Footnotes::referencedLabels(std::string_view text) {
  // Longer labels are no one's; listing labels nested in one another would cost their square.
  constexpr std::size_t longest = 256;
  std::vector<std::string> labels;
  // From every "[^", escaped or not: a search within any part of the text finds no other.
  // Labels that start inside one another end together, so each byte is looked at once.
  std::size_t end = 0;
  for (std::size_t at = text.find("[^"); at != std::string_view::npos;
       at = text.find("[^", at + 1)) {
    if (end < at + 2) end = at + 2;
    while (end < text.size() && text[end] != ']') {
      std::size_t next = end;
      if (isWhiteSpace(decodeCodePoint(text, next))) break;
      end = next;
    }
    if (end > at + 2 && end < text.size() && text[end] == ']') {
      if (end - at - 2 > longest) return std::nullopt;
      labels.push_back(lowercased(text.substr(at + 2, end - at - 2)));
    }
  }
  std::sort(labels.begin(), labels.end());
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  return labels;
}

Footnotes::Footnotes(std::string_view text, const MarkdownLineIndex* index) : body_(text) {
  if (!mayHoldDefinitions(text)) return;
  // Lines are split as the parser splits them, so the probe's line numbers name the same lines.
  std::vector<std::string_view> lines;
  if (index) {
    assert(index->text().data() == text.data() && index->text().size() == text.size());
    lines.reserve(index->size());
    for (std::size_t i = 0; i < index->size(); ++i) lines.push_back(index->line(i));
  } else {
    lines = markdownLines(text);
  }
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (isDefinitionLine(lines[i])) candidates.push_back(i);
  }
  if (candidates.empty()) return;

  // Probe: with their brackets escaped, definition lines that stand as paragraphs of their own
  // read as text starting "[^"; those inside code, lists or quotes read otherwise.
  std::vector<std::string> escaped;
  escaped.reserve(candidates.size());
  std::vector<std::string_view> probeLines = lines;
  for (const std::size_t i : candidates) {
    std::string line(lines[i]);
    line.insert(line.find('['), 1, '\\');
    escaped.push_back(std::move(line));
    probeLines[i] = escaped.back();
  }
  auto probe = MarkdownRuns::parse(joinLines(probeLines, text), true);
  if (!probe) return;
  std::set<std::size_t> marked;
  for (const auto& run : probe->intentRuns()) {
    const auto& element = probe->elements()[static_cast<std::size_t>(run.element)];
    if (element.kind != MarkdownElement::Kind::paragraph || element.parent != -1) continue;
    for (std::size_t p = run.firstPiece; p < run.endPiece; ++p) {
      const auto& piece = probe->pieces()[p];
      // The text first: looking up a position costs a search, and most pieces are no definition.
      if (!piece.intents.empty() || probe->text(piece).substr(0, 2) != "[^") continue;
      const auto position = probe->position(p);
      if (!position || position->startColumn > 4) continue;
      marked.insert(position->startLine - 1);
    }
  }
  if (marked.empty()) return;

  const std::string prefix = "quorl-note-" + lowercased(newID());
  std::vector<std::string_view> output = lines;
  for (const std::size_t k : candidates) {
    if (!marked.contains(k)) continue;
    const auto match = definitionPattern().matchAt(lines[k]);
    if (!match) continue;
    Note note{std::string(match->group(lines[k], 1)), std::string(match->group(lines[k], 2))};
    std::size_t next = k + 1;
    for (;;) {
      std::size_t probeLine = next;
      while (probeLine < lines.size() && isBlank(lines[probeLine])) ++probeLine;
      if (probeLine >= lines.size()) break;
      const std::string_view line = lines[probeLine];
      const bool indented = line.substr(0, 4) == "    " || line.substr(0, 1) == "\t";
      if (!indented) break;
      for (std::size_t skipped = next; skipped < probeLine; ++skipped) note.body += '\n';
      note.body += '\n';
      note.body += line.substr(line[0] == '\t' ? 1 : 4);
      next = probeLine + 1;
    }
    for (std::size_t i = k; i < next; ++i) output[i] = std::string_view();
    const std::string destination = prefix + ":" + std::to_string(notes_.size() + 1);
    destinations_[destination] = notes_.size();
    links_[lowercased(note.label)] = destination;
    notes_.push_back(std::move(note));
  }
  if (notes_.empty()) return;
  prefix_ = prefix;
  body_ = joinLines(output, text);

  // Definitions that all stand at the end, after a blank line, leave the lines before them as
  // the probe read them: nothing after a blank line reaches back into closed blocks, and an
  // escaped definition defines no link. The body's parse is then the probe's up to them.
  if (marked.size() == candidates.size() && !notes_.empty()) {
    const std::size_t first = *marked.begin();
    bool trailing = first == 0 || isBlank(output[first - 1]);
    for (std::size_t i = first; trailing && i < output.size(); ++i) trailing = isBlank(output[i]);
    if (trailing) {
      std::size_t end = 0;
      for (std::size_t i = 0; i < first; ++i) end += lines[i].size() + 1;
      // A block that only the definitions' paragraph closed in the probe, in a list item, takes
      // in the blank lines left in their place in the body.
      const std::size_t runCount = runsBefore(*probe, end);
      if (runCount == 0 || !probe->mayTakeBlankLines(runCount - 1, text, end)) {
        parsedBody_ = ParsedBody{std::make_shared<const MarkdownRuns>(std::move(*probe)), runCount};
      }
    }
  }
}

std::string Footnotes::withReferences(std::string_view text) const {
  if (notes_.empty() || text.find("[^") == std::string_view::npos) return std::string(text);
  const auto parsed = MarkdownRuns::parse(text, false);
  if (!parsed) return std::string(text);

  struct Replacement {
    std::size_t begin;
    std::size_t end;
    std::string text;
  };
  std::vector<Replacement> replacements; // in ascending order: runs come in source order
  for (const auto& run : parsed->intentRuns()) {
    const auto kind = parsed->elements()[static_cast<std::size_t>(run.element)].kind;
    if (kind != MarkdownElement::Kind::paragraph && kind != MarkdownElement::Kind::header &&
        kind != MarkdownElement::Kind::tableCell) {
      continue;
    }
    for (std::size_t p = run.firstPiece; p < run.endPiece; ++p) {
      const auto& piece = parsed->pieces()[p];
      if (piece.link >= 0 || piece.intents.contains(InlineIntent::code) ||
          piece.intents.contains(InlineIntent::inlineHTML)) {
        continue;
      }
      // The piece's source bytes; a source position always maps back onto them.
      const std::size_t begin = piece.sourceBegin, end = piece.sourceEnd;
      if (begin == MarkdownRuns::kNoSource || end == MarkdownRuns::kNoSource || end <= begin ||
          end > text.size()) {
        continue;
      }
      if (!replacements.empty() && begin < replacements.back().end) continue;
      forEachReference(
          text, begin, end, [&](std::size_t from, std::size_t to, std::string_view label) {
            const auto found = links_.find(lowercased(label));
            if (found == links_.end()) return;
            replacements.push_back(
                Replacement{from, to, "[^" + std::string(label) + "](" + found->second + ")"});
          });
    }
  }
  if (replacements.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size() + replacements.size() * 64);
  std::size_t copied = 0;
  for (const auto& replacement : replacements) {
    out.append(text.substr(copied, replacement.begin - copied));
    out += replacement.text;
    copied = replacement.end;
  }
  out.append(text.substr(copied));
  return out;
}

std::string Footnotes::withoutReferences(std::string_view text) const {
  if (prefix_.empty()) return std::string(text);
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = text.find(prefix_); at != std::string_view::npos;
       at = text.find(prefix_, at + 1)) {
    // "[^label](destination)", as withReferences writes it; the label holds no "]".
    const std::size_t close = text.find(')', at);
    if (at < copied + 4 || text.substr(at - 2, 2) != "](" || close == std::string_view::npos ||
        !destinations_.contains(text.substr(at, close - at))) {
      continue;
    }
    const std::size_t open = text.rfind("[^", at - 2);
    if (open == std::string_view::npos || open < copied ||
        text.substr(open, at - 2 - open).find(']') != std::string_view::npos) {
      continue;
    }
    out.append(text, copied, at - 1 - copied); // through the label's "]"
    copied = close + 1;
  }
  out.append(text, copied);
  return out;
}

std::optional<StyledText> Footnotes::reference(const std::string* link) const {
  if (!link || destinations_.empty()) return std::nullopt;
  const auto found = destinations_.find(*link);
  if (found == destinations_.end()) return std::nullopt;
  return marker(found->second);
}

StyledText Footnotes::marker(std::size_t index) const {
  const std::string number = std::to_string(index + 1);
  return StyledText(number, TextAttributes{.link = std::string(kFootnoteLinkPrefix) + number,
                                           .footnoteReference = notes_[index].label});
}

std::vector<Footnotes::Found> Footnotes::references(std::string_view text, std::size_t from,
                                                    std::size_t to) const {
  std::vector<Found> found;
  if (notes_.empty()) return found;
  forEachReference(text, from, std::min(to, text.size()),
                   [&](std::size_t begin, std::size_t end, std::string_view label) {
                     const auto link = links_.find(lowercased(label));
                     if (link == links_.end()) return;
                     found.push_back({begin, end, destinations_.at(link->second)});
                   });
  return found;
}

} // namespace quorl
