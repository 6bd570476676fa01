// The text the modal editing keys work on: characters (grapheme clusters) with a cursor, and the
// UTF-16 offset of every character.

#include "Quorl/Composer/EditBuffer.hpp"

#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Platform/UTF8.hpp"

#include <algorithm>

namespace quorl {

namespace {

// Where a character starts, in UTF-8 bytes and in UTF-16 units.
struct EditBufferEntry {
  std::uint32_t byte = 0;
  std::uint32_t unit = 0;
};

// UTF-16 units of valid UTF-8 bytes: one per scalar, two for those beyond the BMP.
std::uint32_t editBufferUnits(std::string_view bytes) {
  std::uint32_t units = 0;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (!isUTF8Continuation(b)) units += b >= 0xF0 ? 2 : 1;
  }
  return units;
}

// The entries of `text` segmented on its own, starting from `start`, with the end entry last.
std::vector<EditBufferEntry> editBufferSegment(std::string_view text, EditBufferEntry start) {
  std::vector<EditBufferEntry> entries;
  entries.reserve(text.size() + 1);
  entries.push_back(start);
  if (!text.empty()) {
    GraphemeCursor cursor(text);
    std::size_t at = 0;
    std::uint32_t unit = start.unit;
    while (at < text.size()) {
      const std::size_t next = cursor.next(at);
      unit += next == at + 1 && static_cast<unsigned char>(text[at]) < 0x80
                  ? 1
                  : editBufferUnits(text.substr(at, next - at));
      at = next;
      entries.push_back({start.byte + static_cast<std::uint32_t>(at), unit});
    }
  }
  return entries;
}

char32_t editBufferFirstScalar(std::string_view character) {
  if (character.empty()) return 0;
  std::size_t pos = 0;
  return decodeCodePoint(character, pos);
}

} // namespace

struct EditBuffer::Storage {
  std::string text;
  // count + 1 entries: the start of every character, then the end of the text.
  std::vector<EditBufferEntry> entries{EditBufferEntry{}};
};

EditBuffer::EditBuffer() : storage_(std::make_shared<Storage>()) {}

EditBuffer::EditBuffer(std::string_view text, int cursorAt)
    : storage_(std::make_shared<Storage>()) {
  storage_->text = std::string(text);
  storage_->entries = editBufferSegment(text, {});
  cursor = std::clamp(cursorAt, 0, count());
}

EditBuffer::Storage& EditBuffer::own() {
  if (storage_.use_count() != 1) storage_ = std::make_shared<Storage>(*storage_);
  return *storage_;
}

int EditBuffer::count() const {
  return static_cast<int>(storage_->entries.size()) - 1;
}

std::string_view EditBuffer::character(int i) const {
  if (i < 0 || i >= count()) return {};
  const auto& entries = storage_->entries;
  const auto index = static_cast<std::size_t>(i);
  return std::string_view(storage_->text)
      .substr(entries[index].byte, entries[index + 1].byte - entries[index].byte);
}

const std::string& EditBuffer::text() const {
  return storage_->text;
}

std::string_view EditBuffer::slice(int from, int to) const {
  const int n = count();
  from = std::clamp(from, 0, n);
  to = std::clamp(to, from, n);
  const auto& entries = storage_->entries;
  const std::uint32_t start = entries[static_cast<std::size_t>(from)].byte;
  return std::string_view(storage_->text)
      .substr(start, entries[static_cast<std::size_t>(to)].byte - start);
}

void EditBuffer::replace(int from, int to, std::string_view with) {
  const int n = count();
  from = std::clamp(from, 0, n);
  to = std::clamp(to, from, n);
  Storage& s = own();
  const auto f = static_cast<std::size_t>(from);
  const auto t = static_cast<std::size_t>(to);
  const EditBufferEntry start = s.entries[f];
  const EditBufferEntry end = s.entries[t];
  std::vector<EditBufferEntry> inserted = editBufferSegment(with, start);
  const EditBufferEntry insertedEnd = inserted.back();
  s.text.replace(start.byte, end.byte - start.byte, with);
  // Entries from `to` on move by what the edit added or removed.
  const std::uint32_t byteShift = insertedEnd.byte - end.byte;
  const std::uint32_t unitShift = insertedEnd.unit - end.unit;
  if (byteShift != 0 || unitShift != 0) {
    for (std::size_t i = t + 1; i < s.entries.size(); ++i) {
      s.entries[i].byte += byteShift; // unsigned wrap-around subtracts
      s.entries[i].unit += unitShift;
    }
  }
  // [from, to] gives way to the inserted starts; the old `to` entry becomes the inserted end.
  s.entries[t] = insertedEnd;
  s.entries.erase(s.entries.begin() + static_cast<std::ptrdiff_t>(f),
                  s.entries.begin() + static_cast<std::ptrdiff_t>(t));
  s.entries.insert(s.entries.begin() + static_cast<std::ptrdiff_t>(f), inserted.begin(),
                   inserted.end() - 1);
  ++revision_;
}

int EditBuffer::utf16Offset(int i) const {
  const int n = count();
  return static_cast<int>(storage_->entries[static_cast<std::size_t>(std::clamp(i, 0, n))].unit);
}

int EditBuffer::characterIndex(int utf16) const {
  const auto& entries = storage_->entries;
  if (utf16 <= 0) return 0;
  const auto target = static_cast<std::uint32_t>(utf16);
  const auto it = std::upper_bound(
      entries.begin(), entries.end(), target,
      [](std::uint32_t value, const EditBufferEntry& entry) { return value < entry.unit; });
  return static_cast<int>(it - entries.begin()) - 1;
}

bool EditBuffer::isLineBreak(int i) const {
  const std::string_view c = character(i);
  if (c.empty()) return false;
  const auto b = static_cast<unsigned char>(c[0]);
  if (b < 0x80) return b >= 0x0A && b <= 0x0D;
  return isLineBreakCharacter(editBufferFirstScalar(c));
}

bool EditBuffer::isWhitespace(int i) const {
  const std::string_view c = character(i);
  if (c.empty()) return false;
  const auto b = static_cast<unsigned char>(c[0]);
  if (b < 0x80) return b == ' ' || (b >= 0x09 && b <= 0x0D);
  return isWhiteSpace(editBufferFirstScalar(c));
}

int EditBuffer::lineStart(int p) const {
  p = std::clamp(p, 0, count());
  while (p > 0 && !isLineBreak(p - 1)) --p;
  return p;
}

int EditBuffer::lineEnd(int p) const {
  const int n = count();
  p = std::clamp(p, 0, n);
  while (p < n && !isLineBreak(p)) ++p;
  return p;
}

int EditBuffer::normalPosition(int p) const {
  const int n = count();
  p = std::clamp(p, 0, n);
  if (p < n && !isLineBreak(p)) return p;
  if (p > 0 && !isLineBreak(p - 1)) return p - 1;
  return p;
}

int EditBuffer::firstNonBlank(int p) const {
  const int n = count();
  p = std::clamp(p, 0, n);
  while (p < n && !isLineBreak(p) && isWhitespace(p)) ++p;
  return p;
}

bool EditBuffer::isBlankLine(int p) const {
  const int first = firstNonBlank(lineStart(p));
  return first == count() || isLineBreak(first);
}

int EditBuffer::wordClass(int p, bool big) const {
  if (p < 0 || p >= count()) return -1;
  if (isWhitespace(p)) return 0;
  if (big) return 1;
  const std::string_view c = character(p);
  const auto b = static_cast<unsigned char>(c[0]);
  if (b < 0x80) {
    return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_'
               ? 1
               : 2;
  }
  const char32_t scalar = editBufferFirstScalar(c);
  return isLetter(scalar) || isNumber(scalar) ? 1 : 2;
}

} // namespace quorl
