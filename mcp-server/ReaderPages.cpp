/*
 * Packs text into pages of limited byte size and hands out the later pages of a long reading by
 * cursor. Blocks go into one open page through `add` and `message`, which move it to the finished
 * list when the next block does not fit, and `take` closes the last one. `PageCache::start`
 * returns the first page and keeps a reading of several pages; `resume` finds it again by id,
 * signature and page index. `checkVisibility` has to run before `resume` for a change of the
 * readable chats to reach kept readings.
 */
#include "mcp-server/ReaderPages.hpp"

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace quorl {
namespace {

// Signed, because the room left on a page drops below zero when attributes are very long; an
// unsigned difference would wrap to a huge room.
constexpr std::int64_t pageBytes = static_cast<std::int64_t>(ReaderPages::budget);

std::int64_t bytesOf(std::string_view text) {
  return static_cast<std::int64_t>(text.size());
}

// Digits come out lowest first and are reversed: 71 gives "z", then "1", so "1z". The do loop runs
// once for 0, so the result is "0" and not empty, which `session` relies on.
std::string base36(std::uint64_t value) {
  std::string digits;
  do {
    const int digit = static_cast<int>(value % 36);
    digits.push_back(static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10));
    value /= 36;
  } while (value != 0);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

// A decimal integer with an optional sign and nothing else, within int64.
std::optional<std::int64_t> decimalIndex(std::string_view text) {
  // `from_chars` accepts a minus but no plus, so the plus is taken off first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

} // namespace

// ---- ReaderPages -------------------------------------------------------------------------------

std::size_t ReaderPages::cut(std::string_view text, std::int64_t bytes) {
  // A negative count becomes 0. For "aé" (three bytes) and a limit of 2, byte 2 continues the "é",
  // so the cut steps back to 1.
  std::size_t at = static_cast<std::size_t>(std::max<std::int64_t>(bytes, 0));
  if (at >= text.size()) return text.size();
  while (at > 0 && isUTF8Continuation(static_cast<unsigned char>(text[at]))) --at;
  return at;
}

std::size_t ReaderPages::scalarsForward(std::string_view text, std::size_t begin,
                                        std::size_t count) {
  std::size_t at = begin;
  for (std::size_t n = 0; n < count && at < text.size(); ++n) {
    ++at;
    while (at < text.size() && isUTF8Continuation(static_cast<unsigned char>(text[at]))) ++at;
  }
  return at;
}

std::size_t ReaderPages::scalarsBack(std::string_view text, std::size_t end, std::size_t count) {
  std::size_t at = end;
  for (std::size_t n = 0; n < count && at > 0; ++n) {
    --at;
    while (at > 0 && isUTF8Continuation(static_cast<unsigned char>(text[at]))) --at;
  }
  return at;
}

void ReaderPages::finish() {
  if (!current_.empty()) pages_.push_back(std::move(current_));
  current_.clear();
  hasMessage_ = false;
}

void ReaderPages::add(std::string_view entry, std::optional<std::string_view> continued) {
  // The 2 is the empty line between entries. An entry larger than a page also closes a page that
  // has text, so the splitting below starts on an empty one.
  if (!current_.empty() && pageBytes - bytesOf(current_) < bytesOf(entry) + 2) finish();
  if (bytesOf(entry) <= pageBytes) {
    if (!current_.empty()) current_.append("\n\n");
    current_.append(entry);
    return;
  }
  std::string header;
  if (continued) {
    header =
        std::string(continued->substr(0, scalarsForward(*continued, 0, 160))) + " (continued)\n\n";
  }
  std::string_view rest = entry;
  while (true) {
    // The label is clipped to 160 code points, at most 640 bytes, so a page that starts with the
    // header still has room and each round shortens the rest.
    std::size_t at = cut(rest, pageBytes - bytesOf(current_));
    if (continued && at < rest.size()) {
      // The line end stays with the earlier piece. A piece without one is cut at the byte limit,
      // so a single huge line still gets through.
      const std::size_t newline = rest.substr(0, at).rfind('\n');
      if (newline != std::string_view::npos) at = newline + 1;
    }
    current_.append(rest.substr(0, at));
    rest.remove_prefix(at);
    if (rest.empty()) return;
    if (!current_.empty()) pages_.push_back(std::move(current_));
    hasMessage_ = false;
    current_ = header;
  }
}

void ReaderPages::message(std::string_view tag, std::string_view attributes,
                          std::string_view body) {
  // Pieces are appended in place: a long outline writes thousands of small blocks.
  auto appendHead = [&](std::string& out, std::string_view part) {
    out.append("<").append(tag).append(" ").append(attributes).append(part).append(">\n");
  };
  auto appendClose = [&](std::string& out) { out.append("\n</").append(tag).append(">"); };
  std::string_view rest = body;
  std::int64_t remaining = bytesOf(body);
  for (int part = 1;; ++part) {
    const std::string partAttribute =
        part > 1 ? " part=\"" + std::to_string(part) + "\"" : std::string();
    // The 8 counts the fixed characters: "<", the space, ">" and a line end in the head, then a
    // line end, "</" and ">" in the close. It is recomputed for each part because the part number
    // takes space too.
    const std::int64_t overhead =
        bytesOf(tag) * 2 + bytesOf(attributes) + bytesOf(partAttribute) + 8;
    // A code point takes up to 4 bytes, so with less room a cut could stop at 0 and the loop would
    // not advance. The block then goes through `add` as plain text.
    if (pageBytes - overhead < 4) {
      std::string whole;
      appendHead(whole, partAttribute);
      whole.append(rest);
      appendClose(whole);
      add(whole);
      return;
    }
    const std::int64_t room = pageBytes - bytesOf(current_) - overhead - 2;
    // A new page starts when a tiny rest does not fit whole, when not even one code point is sure
    // to fit, or when a page that already has a message would split a body that fits whole on a
    // fresh page. With 948 bytes of room, a body of 2000 moves on after another message but is
    // split after a plain entry.
    if (!current_.empty() &&
        ((remaining < 5 && room < remaining) || (remaining >= 5 && room < 4) ||
         (hasMessage_ && pageBytes - overhead >= remaining && room < remaining))) {
      finish();
    }
    if (!current_.empty()) current_.append("\n\n");
    const std::size_t at = cut(rest, pageBytes - bytesOf(current_) - overhead);
    appendHead(current_, partAttribute);
    current_.append(rest.substr(0, at));
    appendClose(current_);
    hasMessage_ = true;
    remaining -= static_cast<std::int64_t>(at);
    rest.remove_prefix(at);
    if (rest.empty()) return;
    if (!current_.empty()) pages_.push_back(std::move(current_));
    current_.clear();
    hasMessage_ = false;
  }
}

// ---- PageCache ---------------------------------------------------------------------------------

const std::string& PageCache::session() {
  if (session_.empty()) {
    std::uint32_t value = 0;
    const std::string bytes = randomBytes(sizeof value);
    std::memcpy(&value, bytes.data(), sizeof value);
    session_ = base36(value);
  }
  return session_;
}

JSONObject PageCache::Reading::page(std::size_t index) const {
  // `index` must be below the page count, or this unsigned subtraction wraps. Page 0 of 3
  // announces 2 more pages and a cursor ending in "/1".
  const std::size_t later = pages.size() - index - 1;
  if (later == 0) return textContent(pages[index]);
  std::string text = pages[index];
  text += "\n\n---\n" + std::to_string(later) + " more page" + (later == 1 ? "" : "s") +
          ". Next cursor: `" + id + "/" + std::to_string(index + 1) + "`";
  return textContent(std::move(text));
}

JSONObject PageCache::start(std::vector<std::string> pages, std::string signature) {
  if (pages.empty()) return textContent("");
  ++serial_;
  Reading reading{session() + "-" + base36(serial_), std::move(signature), std::move(pages)};
  if (reading.pages.size() == 1) return reading.page(0);
  // Readings are dropped by age of creation; resuming one does not renew it.
  if (saved_.size() >= capacity) saved_.erase(saved_.begin());
  saved_.push_back(std::move(reading));
  return saved_.back().page(0);
}

JSONObject PageCache::resume(std::string_view cursor, std::string_view signature) const {
  const std::size_t slash = cursor.find('/');
  if (slash == std::string_view::npos || cursor.find('/', slash + 1) != std::string_view::npos)
    throw AppError(std::string(unknownCursor));
  const std::string_view id = cursor.substr(0, slash);
  auto reading =
      std::find_if(saved_.begin(), saved_.end(), [&](const Reading& r) { return r.id == id; });
  // Each refusal here gives the same text, so a caller cannot tell a dropped reading from changed
  // arguments.
  if (reading == saved_.end() || reading->signature != signature)
    throw AppError(std::string(unknownCursor));
  auto index = decimalIndex(cursor.substr(slash + 1));
  if (!index || *index < 0 || *index >= static_cast<std::int64_t>(reading->pages.size()))
    throw AppError(std::string(unknownCursor));
  return reading->page(static_cast<std::size_t>(*index));
}

void PageCache::checkVisibility(Library& library) {
  std::optional<std::string> revision = library.settingText("trashRevision");
  if (revision == visibilityRevision_) return;
  saved_.clear();
  visibilityRevision_ = std::move(revision);
}

} // namespace quorl
