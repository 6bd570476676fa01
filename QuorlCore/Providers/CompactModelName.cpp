/*
 * Shortens a model's identifier and optional catalog name into a family and three labels: `dated`,
 * `versioned` without dates, and `shortForm`, which usually drops versions too. The constructor
 * picks a display text, cuts it into lower-case words, sorts out dates and versions, then adjusts
 * the result for certain families. `labels` takes finished names keyed by identifier and gives
 * each the briefest of its labels that sets it apart from the others in the map.
 */
#include "QuorlCore/Providers/CompactModelName.hpp"

#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Platform/Regex.hpp"
#include "QuorlCore/Platform/Text.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace quorl {

namespace {

// Words that do not name a line within a family. As second word they leave the family alone:
// "gemini 2.5 pro" stays in "gemini", while "claude sonnet 4" moves to "claude sonnet".
constexpr std::array<std::string_view, 17> generic{
    "mini",  "nano", "pro",   "flash",   "lite",   "ultra", "omni",  "oss", "image",
    "audio", "chat", "turbo", "preview", "latest", "free",  "batch", "tee"};

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool allDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), isDigit);
}

// "4", "2.5", "3.1.2".
bool isVersion(std::string_view word) {
  if (word.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = word.find('.', start);
    std::string_view part = word.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // An empty part fails, so "3." and ".5" are not versions.
    if (part.empty() || !allDigits(part)) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Four or eight digits, "yyyy-mm-dd", or two digits, a hyphen and two or four digits.
bool isDate(std::string_view word) {
  auto hyphenated = [&](std::initializer_list<std::size_t> groups) {
    std::size_t at = 0;
    for (std::size_t length : groups) {
      // A hyphen is required only before the second and later groups, when `at` is no longer zero;
      // the test also steps over it.
      if (at && (at >= word.size() || word[at++] != '-')) return false;
      if (at + length > word.size() || !allDigits(word.substr(at, length))) return false;
      at += length;
    }
    return at == word.size();
  };
  return hyphenated({4}) || hyphenated({8}) || hyphenated({4, 2, 2}) || hyphenated({2, 4}) ||
         hyphenated({2, 2});
}

const Regex& wordPattern() {
  // The date forms stand before the general word, which stops at hyphens; otherwise "2024-05-13"
  // would fall apart into three words.
  static const Regex pattern(
      R"([0-9]{4}-[0-9]{2}-[0-9]{2}|[0-9]{2}-(?:[0-9]{4}|[0-9]{2})\b|[^\s_()\-]+)");
  return pattern;
}

bool startsWithLetter(std::string_view word) {
  if (word.empty()) return false;
  std::size_t at = 0;
  return isLetter(decodeCodePoint(word, at));
}

std::string joinedWithSpaces(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& word : words) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// The identifier's name split at its first ":" into the name and its variant ("model:free");
// empty parts are left out.
std::vector<std::string_view> pieces(std::string_view base) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (base[i] != ':') continue;
    if (i > start) parts.push_back(base.substr(start, i - start));
    start = i + 1;
    // Stops once a name is found, so "a:b:c" gives "a" and "b:c", while ":free" gives only "free".
    if (!parts.empty()) break;
  }
  if (start < base.size()) parts.push_back(base.substr(start));
  return parts;
}

} // namespace

CompactModelName::CompactModelName(std::string_view id,
                                   std::optional<std::string_view> catalogName) {
  // `parts` holds views into this string, so it must stay alive and unchanged for the rest of the
  // constructor.
  const std::string base = ModelID::shortName(id);
  const std::vector<std::string_view> parts = pieces(base);

  std::string display(catalogName ? trimmedSpace(*catalogName) : std::string_view());
  auto custom = ModelID::custom(id);
  // A display name that only repeats the identifier adds nothing, so the part before the colon is
  // used. The variant is added back below as a word of its own, since the word pattern does not
  // split at ":".
  if (display.empty() || display == id || (custom && display == custom->model) || display == base) {
    display = parts.empty() ? std::string() : std::string(parts.front());
  }
  if (auto colon = display.find(": "); colon != std::string::npos) display.erase(0, colon + 2);
  display = lowercased(display);
  // Drops a bracketed Gemini name but keeps its preview mark: "foo (gemini 2.5 preview)" becomes
  // "foo preview".
  if (auto gemini = display.find(" (gemini"); gemini != std::string::npos) {
    const bool preview = display.find("preview", gemini) != std::string::npos;
    display.erase(gemini);
    if (preview) display += " preview";
  }

  std::vector<std::string> words;
  wordPattern().forEachMatch(display, [&](const Regex::Match& match) {
    words.emplace_back(display.substr(match.begin(), match.end() - match.begin()));
    return true;
  });
  if (parts.size() == 2) {
    std::string variant = lowercased(parts[1]);
    if (std::find(words.begin(), words.end(), variant) == words.end()) {
      words.push_back(std::move(variant));
    }
  }
  if (words.size() >= 2 && words[0] == "amazon" && words[1] == "ergo") words.erase(words.begin());
  // "qwen3" becomes "qwen" and "3", so that the number counts as a version and all such models
  // share one family. Plain "qwen" leaves an empty remainder, which is no version, and stays as it
  // is.
  if (!words.empty() && words[0].starts_with("qwen") && isVersion(words[0].substr(4))) {
    std::string number = words[0].substr(4);
    words[0] = "qwen";
    words.insert(words.begin() + 1, std::move(number));
  }

  family = words.empty() ? std::string() : words.front();
  const char prefix = family == "kimi" ? 'k' : family == "minimax" ? 'm' : 'v';
  std::vector<std::string> undated, unversioned;
  for (const std::string& word : words) {
    // Dates are tested first because four digits such as "0613" would also pass as a version. Each
    // list is a subset of the one before: "kimi k2 0905" gives "kimi k2" undated and "kimi"
    // unversioned.
    if (isDate(word)) continue;
    undated.push_back(word);
    const bool version =
        isVersion(word) || (word.size() > 1 && word[0] == prefix && isVersion(word.substr(1)));
    if (!version) unversioned.push_back(word);
  }

  const std::string second = unversioned.size() > 1 ? unversioned[1] : std::string();
  const bool linedFamily = family == "claude" || family == "gpt" || family == "gemini";
  // Called only for claude, gpt and gemini. These are neither dates nor versions, so all three
  // lists begin with the family word and lose the same one.
  auto dropFamilyWord = [&] {
    for (auto* list : {&words, &undated, &unversioned}) {
      if (!list->empty()) list->erase(list->begin());
    }
  };
  if (linedFamily && startsWithLetter(second) &&
      std::find(generic.begin(), generic.end(), second) == generic.end()) {
    dropFamilyWord();
    family += " " + second;
  } else if (family == "gpt" && second == "4o") {
    // The label becomes "4o", but the family stays "gpt", so `labels` still counts it with the
    // other gpt models.
    dropFamilyWord();
  } else if (family == "gpt" || (family == "deepseek" && unversioned.size() == 1 &&
                                 unversioned.front() == "deepseek")) {
    // Without its number such a name would say too little, so the short form keeps it: "gpt 5
    // mini", "deepseek v3".
    unversioned = undated;
  }

  // Each label falls back to the next longer one when its words run out; a name that is only "4.5"
  // keeps "4.5" as its short form.
  dated = words.empty() ? base : joinedWithSpaces(words);
  versioned = undated.empty() ? dated : joinedWithSpaces(undated);
  shortForm = unversioned.empty() ? versioned : joinedWithSpaces(unversioned);
}

std::map<std::string, std::string>
CompactModelName::labels(const std::map<std::string, CompactModelName>& names) {
  std::map<std::string, std::string> result;
  if (names.size() < 2) {
    for (const auto& [id, name] : names) result[id] = name.shortForm;
    return result;
  }
  std::map<std::string, int> families;
  for (const auto& [id, name] : names) ++families[name.family];

  std::map<std::string, std::vector<std::string>> candidates;
  for (const auto& [id, name] : names) {
    const std::string last = ModelID::shortName(id);
    // Ordered from brief to exact. Models that share a family start with their version showing.
    // The last entry is the map key, which no two models share.
    candidates[id] = {families[name.family] > 1 ? name.versioned : name.shortForm, name.versioned,
                      name.dated, last, id};
  }
  // Ends because two models down to their last entry hold different identifiers, so every clash
  // shortens at least one list. "gpt-5" and "gpt-5-2025-08-07" clash twice on "gpt 5", then part
  // at their dated labels.
  while (true) {
    // Rebuilt every round, since a label just moved to may clash with one that was unique before.
    std::map<std::string, std::vector<std::string>> holders;
    for (const auto& [id, remaining] : candidates) holders[remaining.front()].push_back(id);
    bool shared = false;
    for (const auto& [label, ids] : holders) {
      if (ids.size() < 2) continue;
      shared = true;
      for (const std::string& id : ids) {
        auto& remaining = candidates[id];
        if (remaining.size() > 1) remaining.erase(remaining.begin());
      }
    }
    if (!shared) break;
  }
  for (const auto& [id, remaining] : candidates) result[id] = remaining.front();
  return result;
}

} // namespace quorl
