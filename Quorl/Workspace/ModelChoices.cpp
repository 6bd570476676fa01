// The models drawer's rows: candidates, titles, details, ticks and the search order.

#include "Quorl/Workspace/ModelChoices.hpp"

#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Providers/ModelQuery.hpp"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace quorl {
namespace model_choices_detail {

// The cast matters where char is signed: bytes from 0x80 up would be negative there and pass the
// test. Empty text counts as ASCII.
bool isASCII(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether every character beyond ASCII is neither a letter nor a mark ("·", "…", "$"), so that
// folding changes nothing but ASCII case.
bool foldsAsASCII(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    // Decoding also moves the position past the character, which is what advances the loop on this
    // path.
    const char32_t c = decodeCodePoint(text, at);
    // Numbers beyond ASCII rule out the fast path too, not just letters and marks.
    if (isLetter(c) || isMark(c) || isNumber(c)) return false;
  }
  return true;
}

// Case- and accent-blind containment; text that folds as plain ASCII takes a fast path that gives
// the same answer.
bool foldedContains(std::string_view text, std::string_view term) {
  if (term.empty()) return true;
  // The term must be pure ASCII, while the text may hold symbols: "mini" is found in "GPT · Mini"
  // here, but a text with "é" goes through full folding.
  if (isASCII(term) && foldsAsASCII(text)) {
    return std::search(text.begin(), text.end(), term.begin(), term.end(),
                       [](char a, char b) { return asciiLower(a) == asciiLower(b); }) != text.end();
  }
  const std::u16string folded = searchFolded(utf16(text)).text;
  const std::u16string needle = searchFolded(utf16(term)).text;
  return folded.find(needle) != std::u16string::npos;
}

bool hasWord(const std::vector<std::string_view>& words, std::string_view term) {
  return std::ranges::find(words, term) != words.end();
}

// A row's text is one line in a narrow list: a service's name of kilobytes is cut, at a character
// boundary, with an ellipsis.
constexpr std::size_t kLongestRowText = 240;

std::string clipped(std::string text) {
  if (text.size() <= kLongestRowText) return text;
  // The limit counts bytes, and text[end] is the first byte to be dropped. If a three-byte
  // character fills bytes 239 to 241, byte 240 is a continuation, so the cut moves back to 239 and
  // the character goes whole. The ellipsis adds three bytes after the cut.
  std::size_t end = kLongestRowText;
  while (end > 0 && isUTF8Continuation(static_cast<unsigned char>(text[end]))) --end;
  text.resize(end);
  text += "…";
  return text;
}

} // namespace model_choices_detail

std::vector<std::string_view> wordsIn(std::string_view text) {
  // The words are views into the given text, which must outlive them. "gpt-4o mini" gives "gpt",
  // "4o" and "mini".
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (std::size_t at = 0; at < text.size();) {
    // Kept from before the position advances, so a word ends in front of its separator, however
    // many bytes that takes.
    const std::size_t here = at;
    const auto byte = static_cast<unsigned char>(text[at]);
    bool inWord = false;
    if (byte < 0x80) {
      ++at;
      inWord = (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') ||
               (byte >= 'A' && byte <= 'Z');
    } else {
      const char32_t c = decodeCodePoint(text, at);
      inWord = isLetter(c) || isDigit(c);
    }
    if (inWord && start == std::string_view::npos) start = here;
    if (!inWord && start != std::string_view::npos) {
      words.push_back(text.substr(start, here - start));
      start = std::string_view::npos;
    }
  }
  // A word that runs to the end of the text has no separator to close it.
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

namespace model_choices_detail {

// Lower-cased as `lowercased` does it, without ICU for plain ASCII (nearly every model name).
std::string lower(std::string_view text) {
  if (!isASCII(text)) return lowercased(text);
  std::string out(text);
  for (char& c : out) c = asciiLower(c);
  return out;
}

// The score, asking for the detail only when a term is found nowhere else: building a model's
// description costs more than matching it.
template <class Detail>
std::optional<int> score(std::string_view title, std::string_view name, Detail&& detail,
                         const std::vector<std::string>& terms) {
  // Lower scores are better. Title and name are lowered here but the terms are not, so a term with
  // a capital can match only in the detail step, which folds both sides.
  const std::string shortTitle = lower(ModelID::shortName(title));
  const std::string lowTitle = lower(title);
  const std::string lowName = lower(name);
  std::string whole;
  for (const std::string& term : terms) {
    if (!whole.empty()) whole += ' ';
    whole += term;
  }
  if (whole == shortTitle || whole == lowTitle) return 0;
  if (whole == lowName) return 1;
  const std::vector<std::string_view> shortWords = wordsIn(shortTitle);
  const std::vector<std::string_view> nameWords = wordsIn(lowName);
  std::string compact;
  for (std::string_view word : shortWords) compact += word;
  // Starting at 2 keeps 0 and 1 for exact matches of the whole query. For a short title "gpt-4o",
  // the terms "gpt" and "4o" are both whole words and total 2.
  int total = 2;
  for (const std::string& term : terms) {
    if (hasWord(shortWords, term)) {
      total += 0;
    } else if (hasWord(nameWords, term)) {
      total += 1;
    } else if (shortTitle.starts_with(term) ||
               std::ranges::any_of(shortWords,
                                   [&](std::string_view w) { return w.starts_with(term); })) {
      total += 2;
    } else if (shortTitle.find(term) != std::string::npos) {
      total += 3;
    } else if (lowTitle.find(term) != std::string::npos ||
               lowName.find(term) != std::string::npos) {
      total += 4;
    } else if (utf16Length(term) >= 2 && compact.find(term) != std::string::npos) {
      // The short title's words run together, so "gpt4o" still finds "gpt-4o" though the hyphen
      // defeats the plain searches above.
      total += 5;
    } else if (foldedContains(detail(), term)) {
      total += 6;
    } else {
      // Every term must be found somewhere; one miss drops the row, however well the others match.
      return std::nullopt;
    }
  }
  return total;
}

} // namespace model_choices_detail

std::optional<int> ModelChoices::matchScore(std::string_view title, std::string_view name,
                                            std::string_view detail,
                                            const std::vector<std::string>& terms) {
  return model_choices_detail::score(
      title, name, [detail] { return detail; }, terms);
}

std::vector<ChoiceRow> ModelChoices::rows() const {
  const ModelQuery parsed(query);
  std::unordered_map<std::string_view, const CatalogModel*> entries;
  entries.reserve(catalog.size());
  // The first entry wins when an id is listed twice. The keys are views into the catalog's own
  // strings.
  for (const CatalogModel& model : catalog) entries.try_emplace(model.id, &model);

  std::vector<const std::string*> candidates;
  if (all) {
    candidates.reserve(catalog.size() + chosen.size());
    for (const CatalogModel& model : catalog) candidates.push_back(&model.id);
    // Chosen ids follow the catalog, so a chosen model the catalog lacks still gets a row.
    for (const std::string& id : chosen) candidates.push_back(&id);
  } else {
    for (const std::string& id : favorites) candidates.push_back(&id);
  }
  const std::unordered_set<std::string_view> chosenSet(chosen.begin(), chosen.end());
  const std::unordered_set<std::string_view> favoriteSet(favorites.begin(), favorites.end());
  std::unordered_map<std::string_view, int> leadPosition;
  for (std::size_t i = 0; i < lead.size(); ++i)
    leadPosition.try_emplace(lead[i], static_cast<int>(i));

  std::unordered_set<std::string_view> seen;
  seen.reserve(candidates.size());
  std::vector<std::pair<int, ChoiceRow>> scored;
  scored.reserve(candidates.size());
  for (const std::string* candidate : candidates) {
    const std::string& id = *candidate;
    // A repeated id keeps its first position, so a chosen model already listed by the catalog is
    // not shown twice.
    if (!seen.insert(id).second) continue;
    const auto found = entries.find(id);
    const CatalogModel* entry = found == entries.end() ? nullptr : found->second;
    // Batch models are left out only of the full list; one among the favorites keeps its row.
    if (all &&
        ModelID::isBatch(id, entry ? std::optional<std::string_view>(entry->name) : std::nullopt)) {
      continue;
    }
    if (parsed.hasFilters() &&
        !parsed.accepts(id, entry ? std::optional<CatalogModel>(*entry) : std::nullopt)) {
      continue;
    }
    ChoiceRow row;
    row.id = id;
    if (const auto custom = ModelID::custom(id)) {
      row.title = model_choices_detail::clipped(custom->model) + " · " +
                  displayName(connections, custom->connection).value_or("Unavailable connection");
    } else {
      row.title = model_choices_detail::clipped(id);
    }
    bool described = false;
    // Builds the detail at most once and stores it in the row, whether scoring asks for it or the
    // call after scoring does.
    const auto detail = [&]() -> std::string_view {
      if (!described) {
        described = true;
        if (entry) {
          // With an empty catalog the detail stays blank, since absence from it then says nothing
          // about the model.
          row.detail = model_choices_detail::clipped(entry->summary());
        } else if (!catalog.empty()) {
          row.detail = "Currently unlisted";
        }
      }
      return row.detail;
    };
    // Without search terms, lead models come first in their own order and the rest share the
    // largest score. Candidates a, b, c with lead b come out as b, a, c.
    int score = INT_MAX;
    if (parsed.terms.empty()) {
      if (const auto at = leadPosition.find(id); at != leadPosition.end()) score = at->second;
    } else {
      const auto match = model_choices_detail::score(
          row.title, entry ? std::string_view(entry->name) : std::string_view(), detail,
          parsed.terms);
      if (!match) continue;
      score = *match;
    }
    // Fills in the detail for rows that matched without needing it; rows dropped above never reach
    // this cost.
    detail();
    row.on = chosenSet.contains(id);
    row.favorite = favoriteSet.contains(id);
    scored.emplace_back(score, std::move(row));
  }
  // The sort must be stable: rows with equal scores keep the candidate order.
  std::ranges::stable_sort(scored, {}, &std::pair<int, ChoiceRow>::first);
  std::vector<ChoiceRow> rows;
  rows.reserve(scored.size());
  for (auto& [score, row] : scored) rows.push_back(std::move(row));
  return rows;
}

} // namespace quorl
