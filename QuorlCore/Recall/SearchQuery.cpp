/*
 * Splits a search text into words, phrases, model filters and tag filters, then puts them to use
 * in two separate ways. The constructor fills the four lists and the other methods only read them.
 * For a message already loaded, `hit` tests both `accepts` overloads and cuts an excerpt near the
 * term `lead` picks. For the full-text index, `recallPasses` cleans the words, quotes them and
 * writes the match expressions. Tags are tested by neither way, and models only by the first, so
 * callers have to apply those filters themselves.
 */
#include "QuorlCore/Recall/SearchQuery.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Store/RecallIndex.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <set>

namespace quorl {
namespace {

// Caps the word terms of one match expression, counted after stop words and duplicates are gone.
// Phrases are not counted.
constexpr std::size_t maxTerms = 48;
constexpr std::string_view tagPrefix = "tag:";
constexpr std::string_view modelPrefix = "model:";

const std::set<std::string, std::less<>>& stopWords() {
  static const std::set<std::string, std::less<>> words = [] {
    std::set<std::string, std::less<>> set;
    // Adjacent literals join into one line, so each literal that continues needs its trailing
    // blank: without it "how" and "i" would become "howi".
    for (std::string_view line :
         {"a an and about are at can chat chats conversation did do does for from had have hey how "
          "i in is it me my",
          "of on or our said some talk talked talking that the there this to us was we were what "
          "when where which with you"}) {
      std::size_t pos = 0;
      while (pos < line.size()) {
        std::size_t end = line.find(' ', pos);
        // The last word of a line has no blank after it and ends at the line's size; `pos` then
        // lands past the size and the loop stops.
        if (end == std::string_view::npos) end = line.size();
        if (end > pos) set.emplace(line.substr(pos, end - pos));
        pos = end + 1;
      }
    }
    return set;
  }();
  return words;
}

bool isControl(char32_t c) {
  return u_charType(static_cast<UChar32>(c)) == U_CONTROL_CHAR;
}

// The value between a straight or left curly double quote at the start of `text` and its first
// closing quote, with the byte length through that quote; none without a closing quote.
std::optional<std::pair<std::string_view, std::size_t>> quotedValue(std::string_view text) {
  std::string_view close;
  if (text.starts_with("\"")) {
    close = "\"";
  } else if (text.starts_with("\u201C")) {
    close = "\u201D";
  } else {
    return std::nullopt;
  }
  // The opening quote is one byte when straight and several when curly, so the value starts at a
  // different offset. For `"ab" c` the value starts at 1, the closing quote is at 3, and the
  // length returned is 4.
  const std::size_t open = text.starts_with("\"") ? 1 : std::string_view("\u201C").size();
  const std::size_t end = text.find(close, open);
  if (end == std::string_view::npos) return std::nullopt;
  return std::pair{text.substr(open, end - open), end + close.size()};
}

// The pieces of `text` between characters `separates` accepts, empty pieces dropped.
template <class Separator>
std::vector<std::string> splitAt(std::string_view text, Separator separates) {
  std::vector<std::string> pieces;
  std::string current;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Decoding moves `pos` past the character, so its bytes are the range from `start` to `pos`.
    const std::size_t start = pos;
    const char32_t c = decodeCodePoint(text, pos);
    if (separates(c)) {
      if (!current.empty()) pieces.push_back(std::move(current));
      current.clear();
    } else {
      current.append(text.substr(start, pos - start));
    }
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

bool hasLetterOrDigit(std::string_view text) {
  bool found = false;
  forEachCodePoint(text, [&](char32_t c) { found = found || isLetter(c) || isDigit(c); });
  return found;
}

// Lower case with punctuation trimmed from both ends, as the stop-word list is written.
std::string stopWordForm(std::string_view term) {
  // These start crossed over, so a term of nothing but punctuation leaves `first` above `last` and
  // gives an empty string. For "(What?)" they end at 1 and 5, which gives "what". Punctuation
  // inside the term stays, since only the outermost other characters set the two ends.
  std::size_t first = term.size();
  std::size_t last = 0;
  std::size_t pos = 0;
  while (pos < term.size()) {
    const std::size_t start = pos;
    if (u_ispunct(static_cast<UChar32>(decodeCodePoint(term, pos)))) continue;
    first = std::min(first, start);
    last = pos;
  }
  return first < last ? lowercased(term.substr(first, last - first)) : std::string();
}

// Between double quotes, its own quotes doubled and control characters read as blanks.
std::string ftsQuoted(std::string_view text) {
  std::string token = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = decodeCodePoint(text, pos);
    if (isControl(c)) {
      token.push_back(' ');
    } else {
      // A doubled quote is how FTS5 reads a quote inside a string: `a"b` becomes `"a""b"`.
      if (c == '"') token.push_back('"');
      token.append(text.substr(start, pos - start));
    }
  }
  return token + "\"";
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const std::string& item : items) {
    // Tests what is written so far, not the item's position, so items must not be empty. The
    // quoted tokens joined here never are.
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

// Case-insensitive (simple case folding, no locale) byte offset of `needle` in `text`.
std::optional<std::size_t> caselessFind(std::string_view text, std::string_view needle) {
  // Simple folding turns one code point into exactly one, so `folded` and `offsets` stay parallel
  // and an index in the first finds its byte offset in the second. Full folding, which can
  // lengthen the text, would break this.
  std::u32string folded;
  std::vector<std::size_t> offsets;
  std::size_t pos = 0;
  while (pos < text.size()) {
    offsets.push_back(pos);
    folded.push_back(static_cast<char32_t>(
        u_foldCase(static_cast<UChar32>(decodeCodePoint(text, pos)), U_FOLD_CASE_DEFAULT)));
  }
  std::u32string wanted;
  forEachCodePoint(needle, [&](char32_t c) {
    wanted.push_back(
        static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT)));
  });
  const std::size_t at = folded.find(wanted);
  if (at == std::u32string::npos) return std::nullopt;
  // `offsets` has no entry for the end of the text, which is where an empty needle is found in an
  // empty text.
  return at < offsets.size() ? offsets[at] : text.size();
}

} // namespace

SearchQuery::SearchQuery(std::string_view text, bool tagFilters) {
  // Characters are grapheme clusters; a quoted value may end inside one, and reading goes on
  // from the next boundary.
  const std::vector<std::size_t> bounds = graphemeBoundaries(text);
  // Index into `bounds`, whose last entry is the end of the text; a character exists at `i` only
  // while `i + 1` is in range.
  std::size_t i = 0;
  const auto blankAt = [&](std::size_t k) {
    return isWhiteSpaceCharacter(text.substr(bounds[k], bounds[k + 1] - bounds[k]));
  };
  const auto skipTo = [&](std::size_t byte) {
    while (i + 1 < bounds.size() && bounds[i] < byte) ++i;
  };
  while (i + 1 < bounds.size()) {
    if (blankAt(i)) {
      ++i;
      continue;
    }
    const std::string_view rest = text.substr(bounds[i]);
    // Tried before the plain word below, which would stop at the first blank inside the quotes.
    // `tag:"to do"` gives the tag `to do` and skips 4 + 7 bytes. Without a closing quote it falls
    // through, and `tag:"to` becomes a tag that keeps its quote.
    if (tagFilters && rest.starts_with(tagPrefix)) {
      if (auto value = quotedValue(rest.substr(tagPrefix.size()))) {
        tags.emplace_back(value->first);
        skipTo(bounds[i] + tagPrefix.size() + value->second);
        continue;
      }
    }
    // A phrase starts only where a word could start; a quote further inside a word stays part of
    // that word. `""` adds an empty phrase, which `recallPasses` leaves out.
    if (auto value = quotedValue(rest)) {
      phrases.emplace_back(value->first);
      skipTo(bounds[i] + value->second);
      continue;
    }
    const std::size_t first = i;
    while (i + 1 < bounds.size() && !blankAt(i)) ++i;
    const std::string_view token = text.substr(bounds[first], bounds[i] - bounds[first]);
    const std::size_t characters = i - first;
    // The prefixes are ASCII, so their byte size is also their character count. A bare "tag:" or
    // "model:" has no value and stays an ordinary word.
    if (tagFilters && token.starts_with(tagPrefix) && characters > tagPrefix.size()) {
      tags.emplace_back(token.substr(tagPrefix.size()));
    } else if (token.starts_with(modelPrefix) && characters > modelPrefix.size()) {
      models.emplace_back(token.substr(modelPrefix.size()));
    } else {
      words.emplace_back(token);
    }
  }
}

std::optional<std::string> SearchQuery::lead() const {
  if (!phrases.empty()) return phrases.front();
  if (!words.empty()) return words.front();
  return std::nullopt;
}

bool SearchQuery::accepts(std::string_view text) const {
  const auto contained = [&](const std::string& term) { return recallContains(text, term); };
  // With no words and no phrases both tests hold, so a query of filters alone accepts any text.
  return std::all_of(words.begin(), words.end(), contained) &&
         std::all_of(phrases.begin(), phrases.end(), contained);
}

bool SearchQuery::accepts(const Message& message) const {
  return std::all_of(models.begin(), models.end(), [&](const std::string& model) {
    return recallContains(message.model, model);
  });
}

std::optional<SearchHit> SearchQuery::hit(const Message& message, std::string_view chat,
                                          std::string_view title) const {
  if (!accepts(message) || !accepts(message.text)) return std::nullopt;
  // The excerpt starts from the beginning of the message when the query has no lead term or the
  // folded search does not find it.
  std::size_t anchor = 0;
  if (const std::optional<std::string> term = lead()) {
    anchor = caselessFind(message.text, *term).value_or(0);
  }
  const std::vector<std::size_t> bounds = graphemeBoundaries(message.text);
  // The boundaries hold every character's start and the text's end.
  const auto at = std::lower_bound(bounds.begin(), bounds.end(), anchor) - bounds.begin();
  // Up to 30 characters come before the term, in a window of at most 125. A term at character 100
  // shows 70 to 195; one at character 10 shows 0 to 125. The subtraction is signed, so it can go
  // below zero and be raised to 0.
  const std::size_t first = static_cast<std::size_t>(std::max<std::ptrdiff_t>(at - 30, 0));
  const std::size_t last = std::min(first + 125, bounds.empty() ? 0 : bounds.size() - 1);
  SearchHit hit;
  hit.chat = std::string(chat);
  hit.title = std::string(title);
  hit.message = message.id;
  if (!bounds.empty())
    hit.excerpt = message.text.substr(bounds[first], bounds[last] - bounds[first]);
  hit.matchedText = phrases;
  hit.matchedText.insert(hit.matchedText.end(), words.begin(), words.end());
  return hit;
}

std::vector<SearchQuery::Pass> SearchQuery::recallPasses(bool browsing) const {
  // Example: `plan | the budget "blue sky"` leaves the terms budget and plan. The first pass is
  // `"blue sky" AND "budget"* AND "plan"*`, the second `"blue sky" AND ("budget"* OR "plan"*)`.
  std::vector<std::string> pieces;
  for (const std::string& word : words) {
    for (std::string& piece : splitAt(word, [](char32_t c) { return c == '|' || isControl(c); })) {
      pieces.push_back(std::move(piece));
    }
  }
  std::vector<std::string> candidates;
  for (std::string& piece : pieces) {
    // "or" goes here as well as in the stop words, because the candidates may be searched as they
    // are when only stop words remain.
    if (hasLetterOrDigit(piece) && uppercased(piece) != "OR")
      candidates.push_back(std::move(piece));
  }
  std::vector<std::string> terms;
  // Copies the terms rather than moving them, since the fallback below still needs the whole
  // candidate list.
  for (const std::string& term : candidates) {
    if (!stopWords().contains(stopWordForm(term))) terms.push_back(term);
  }
  // Stop words alone still find something, unless a phrase is there to search.
  if (terms.empty() && phrases.empty()) terms = std::move(candidates);
  // `unique` drops only neighbours, so the sort must come first. It compares exact text: "Cat" and
  // "cat" both stay. The cap after it therefore keeps the first terms in sorted order, not the
  // first ones typed.
  std::sort(terms.begin(), terms.end());
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
  if (terms.size() > maxTerms) terms.resize(maxTerms);

  std::vector<std::string> phraseTokens;
  for (const std::string& phrase : phrases) {
    if (!phrase.empty()) phraseTokens.push_back(ftsQuoted(phrase));
  }
  std::vector<std::string> wordTokens;
  // The star stands outside the quotes, where FTS5 reads it as a prefix search: "plan" also finds
  // "planning". Phrases get no star.
  for (const std::string& term : terms) wordTokens.push_back(ftsQuoted(term) + "*");

  std::vector<Pass> passes;
  if (phraseTokens.empty() && wordTokens.empty()) {
    if (browsing) passes.push_back(Pass{});
    return passes;
  }
  std::vector<std::string> all = phraseTokens;
  all.insert(all.end(), wordTokens.begin(), wordTokens.end());
  passes.push_back(Pass{joined(all, " AND "), false});
  // With a single word, any of the words would mean the same as all of them.
  if (wordTokens.size() >= 2) {
    // Phrases stay required in the second pass; only the words become alternatives.
    std::vector<std::string> any = phraseTokens;
    any.push_back("(" + joined(wordTokens, " OR ") + ")");
    // Reads the words as typed, since the pieces have lost their bars and "or". Someone who wrote
    // alternatives asked for any of them, so those hits are not marked partial.
    const bool alternatives = std::any_of(words.begin(), words.end(), [](const std::string& word) {
      return lowercased(word) == "or" || word.find('|') != std::string::npos;
    });
    passes.push_back(Pass{joined(any, " AND "), !alternatives});
  }
  return passes;
}

} // namespace quorl
