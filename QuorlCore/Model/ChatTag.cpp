#include "QuorlCore/Model/ChatTag.hpp"

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/Text.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <climits>
#include <optional>

namespace quorl {

namespace {

constexpr std::string_view invalidName = "Enter a tag name without quotes or control characters.";

bool isControlOrFormat(char32_t c) {
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

std::string composed(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) {
    return std::string(text);
  }
  if (text.size() > INT32_MAX) throw AppError("Tag names couldn’t be compared.");
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) throw AppError("Tag names couldn’t be compared.");
  icu::UnicodeString result = nfc->normalize(
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int>(text.size()))),
      status);
  if (U_FAILURE(status)) throw AppError("Tag names couldn’t be compared.");
  std::string utf8;
  result.toUTF8String(utf8);
  return utf8;
}

// Case folding in the user's locale, for the picker's "contains, ignoring case" test: Turkish and
// Azerbaijani keep dotted and dotless i apart.
std::string localeFolded(std::string_view text) {
  const std::string language = icu::Locale::getDefault().getLanguage();
  const std::uint32_t options =
      language == "tr" || language == "az" ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT;
  // Composed first, so an accent typed apart matches one written together.
  const std::string source = composed(text);
  std::string result;
  icu::StringByteSink<std::string> sink(&result);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8Fold(options,
                         icu::StringPiece(source.data(), static_cast<std::int32_t>(source.size())),
                         sink, nullptr, status);
  if (U_FAILURE(status)) throw AppError("Tag names couldn’t be compared.");
  return result;
}

// Between a quote and a name's first or last character, a zero-width space keeps the two from
// reading as one character. The writer puts one there only where the character would join the
// quote (a combining mark after it, a Prepend character before it) or is itself such a space, and
// the reader drops one only there, so every name reads back and typed quotes keep their meaning.
constexpr std::string_view quoteBreak = "\u200B";

// Whether a character such as a quote or a comma, placed right before the text, would become one
// character with the text's first one.
bool joinsPrevious(std::string_view text) {
  if (text.empty()) return false;
  std::size_t end = 0;
  decodeCodePoint(text, end);
  return graphemeBoundaries("\"" + std::string(text.substr(0, end)))[1] != 1;
}

// Whether a quote or a comma right after the text would become one character with its last one.
bool joinsNext(std::string_view text) {
  std::size_t last = 0;
  for (std::size_t pos = 0; pos < text.size(); decodeCodePoint(text, pos)) last = pos;
  if (text.empty()) return false;
  const std::string pair = std::string(text.substr(last)) + "\"";
  return graphemeBoundaries(pair)[1] != pair.size() - 1;
}

bool needsBreakAtStart(std::string_view name) {
  return name.starts_with(quoteBreak) || joinsPrevious(name);
}
bool needsBreakAtEnd(std::string_view name) {
  return name.ends_with(quoteBreak) || joinsNext(name);
}

// The names of a hidden-tags text in order, first spelling of each folded name kept; none when a
// quote is left open. Quotes and commas count only as whole characters.
std::optional<std::vector<std::string>> readHiddenList(std::string_view text) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  auto finish = [&](std::string_view field) {
    field = trimmedSpace(field);
    std::string parsed;
    // Quotes are whole characters: a quote carrying a combining mark is text, not a quote.
    const std::vector<std::size_t> bounds = graphemeBoundaries(field);
    const std::size_t characters = bounds.size() - 1;
    if (characters >= 2 && field.substr(0, bounds[1]) == "\"" &&
        field.substr(bounds[characters - 1]) == "\"") {
      std::string_view inner = field.substr(1, field.size() - 2);
      if (inner.starts_with(quoteBreak) && needsBreakAtStart(inner.substr(quoteBreak.size()))) {
        inner.remove_prefix(quoteBreak.size());
      }
      if (inner.ends_with(quoteBreak) &&
          needsBreakAtEnd(inner.substr(0, inner.size() - quoteBreak.size()))) {
        inner.remove_suffix(quoteBreak.size());
      }
      parsed = std::string(inner);
    } else {
      parsed = ChatTag::inputName(field);
    }
    if (parsed.empty() || !seen.insert(ChatTag::fold(parsed)).second) return;
    names.push_back(std::move(parsed));
  };

  std::string field;
  bool quoted = false;
  const std::vector<std::size_t> bounds = graphemeBoundaries(text);
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    std::string_view character = text.substr(bounds[i], bounds[i + 1] - bounds[i]);
    if (character == "\"") {
      quoted = !quoted;
    } else if (character == "," && !quoted) {
      finish(field);
      field.clear();
      continue;
    }
    field += character;
  }
  if (quoted) return std::nullopt;
  finish(field);
  return names;
}

// One name as a field of the hidden-tags text. Names with a comma or a leading "#" go in quotes,
// others as they are; a name that would not read back that way (one holding quotes, say) takes
// the other form, or follows a "# " that reading drops.
std::string hiddenField(std::string_view name) {
  std::string quoted = "\"";
  if (needsBreakAtStart(name)) quoted += quoteBreak;
  quoted += name;
  if (needsBreakAtEnd(name)) quoted += quoteBreak;
  quoted += "\"";
  const std::string plain(name);
  const bool quotedFirst = name.find(',') != std::string_view::npos || name.starts_with('#');
  for (const std::string* field :
       {quotedFirst ? &quoted : &plain, quotedFirst ? &plain : &quoted}) {
    const auto read = readHiddenList(*field);
    if (read && read->size() == 1 && read->front() == name) return *field;
  }
  const std::string marked = "# " + plain;
  const auto read = readHiddenList(marked);
  if (read && read->size() == 1 && read->front() == name) return marked;
  return quotedFirst ? quoted : plain;
}

} // namespace

// ---- ChatTag -----------------------------------------------------------------------------------

ChatTag ChatTag::make(std::string_view name, bool hidden, std::string key,
                      std::optional<std::string> id) {
  std::string trimmed(trimmedSpace(name));
  std::string tagID = id ? std::move(*id) : sha256Hex(fold(trimmed));
  return ChatTag{std::move(tagID), std::move(trimmed), hidden, std::move(key)};
}

std::string ChatTag::fold(std::string_view name) {
  return lowercased(composed(name));
}

std::string ChatTag::inputName(std::string_view typed) {
  std::string_view name = trimmedSpace(typed);
  while (!name.empty() && name.front() == '#') name.remove_prefix(1);
  return std::string(trimmedSpace(name));
}

void ChatTag::validateName() const {
  bool refused = name.empty() || trimmedSpace(name).size() != name.size() ||
                 name.find('"') != std::string::npos;
  forEachCodePoint(name, [&](char32_t c) { refused = refused || isControlOrFormat(c); });
  if (refused) throw AppError(std::string(invalidName));
}

const ChatTag& ChatTag::hiddenTag() {
  static const ChatTag tag = make("hidden", true, "");
  return tag;
}

std::string ChatTag::filter() const {
  bool spaced = false;
  forEachCodePoint(name, [&](char32_t c) { spaced = spaced || isWhiteSpace(c); });
  return spaced ? "tag:\"" + name + "\"" : "tag:" + name;
}

std::string ChatTag::hiddenList(const std::vector<std::string>& names) {
  std::string text;
  bool takesComma = false;
  for (const std::string& name : names) {
    // A space keeps a field's last character from taking the comma into itself; reading trims it.
    if (!text.empty()) text += takesComma ? " , " : ", ";
    const std::string field = hiddenField(name);
    takesComma = joinsNext(field);
    text += field;
  }
  return text;
}

std::vector<std::string> ChatTag::parseHiddenList(std::string_view text) {
  std::optional<std::vector<std::string>> names = readHiddenList(text);
  if (!names) throw AppError("Close the quoted tag name.");
  return std::move(*names);
}

constexpr auto chatTagFields = [](auto&& f, auto& tag) {
  f.field("id", tag.id).field("name", tag.name).field("hidden", tag.hidden).field("key", tag.key);
};

QUORL_JSON_FIELDS(ChatTag, chatTagFields);

// ---- ChatTagIndex ------------------------------------------------------------------------------

std::vector<ChatTag> ChatTagIndex::tagsOn(std::string_view chat) const {
  std::vector<ChatTag> carried;
  auto found = memberships.find(chat);
  if (found == memberships.end()) return carried;
  for (const ChatTag& tag : tags) {
    if (found->second.contains(tag.id)) carried.push_back(tag);
  }
  return carried;
}

bool ChatTagIndex::isHidden(std::string_view chat) const {
  auto found = memberships.find(chat);
  if (found == memberships.end()) return false;
  return std::any_of(found->second.begin(), found->second.end(), [&](const std::string& id) {
    return std::none_of(tags.begin(), tags.end(),
                        [&](const ChatTag& tag) { return tag.id == id && !tag.hidden; });
  });
}

std::vector<ChatTag> ChatTagIndex::available() const {
  const ChatTag& builtIn = ChatTag::hiddenTag();
  if (defaultHiddenDeleted ||
      std::any_of(tags.begin(), tags.end(), [&](const ChatTag& t) { return t.id == builtIn.id; })) {
    return tags;
  }
  std::vector<std::pair<std::string, ChatTag>> keyed;
  keyed.reserve(tags.size() + 1);
  for (const ChatTag& tag : tags) keyed.emplace_back(ChatTag::fold(tag.name), tag);
  keyed.emplace_back(ChatTag::fold(builtIn.name), builtIn);
  // UTF-8 byte order is the order of Unicode scalar values.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ChatTag> offered;
  offered.reserve(keyed.size());
  for (auto& entry : keyed) offered.push_back(std::move(entry.second));
  return offered;
}

std::vector<std::string> ChatTagIndex::hiddenNames() const {
  std::vector<std::string> names;
  for (const ChatTag& tag : available()) {
    if (tag.hidden) names.push_back(tag.name);
  }
  return names;
}

std::vector<ChatTag> ChatTagIndex::matching(std::string_view typed) const {
  const std::string query = ChatTag::inputName(typed);
  std::vector<ChatTag> offered = available();
  if (query.empty()) return offered;
  const std::string needle = localeFolded(query);
  const std::string folded = ChatTag::fold(query);
  std::vector<ChatTag> exact;
  std::vector<ChatTag> others;
  for (ChatTag& tag : offered) {
    if (localeFolded(tag.name).find(needle) == std::string::npos) continue;
    (ChatTag::fold(tag.name) == folded ? exact : others).push_back(std::move(tag));
  }
  exact.insert(exact.end(), std::make_move_iterator(others.begin()),
               std::make_move_iterator(others.end()));
  return exact;
}

bool ChatTagIndex::canCreate(std::string_view typed) const {
  const std::string name = ChatTag::inputName(typed);
  if (name.empty()) return false;
  const std::string folded = ChatTag::fold(name);
  const std::vector<ChatTag> offered = available();
  return std::none_of(offered.begin(), offered.end(),
                      [&](const ChatTag& tag) { return ChatTag::fold(tag.name) == folded; });
}

} // namespace quorl
