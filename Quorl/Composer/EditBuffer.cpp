// The text the modal editing keys work on: characters (grapheme clusters) with a cursor, and the
// UTF-16 offset of every character.

#include "Quorl/Composer/EditBuffer.hpp"

#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Platform/UTF8.hpp"

#include <algorithm>
#include <iterator>
#include <optional>

namespace quorl {

// Named rather than anonymous: the blocks below hold these types as members.
namespace editbuffer_detail {

// Where a character starts, in UTF-8 bytes and in UTF-16 units.
struct EditBufferEntry {
  std::uint32_t byte = 0;
  std::uint32_t unit = 0;
};

// Characters per block when a text is loaded; a block splits in two past twice as many.
constexpr std::size_t editBufferBlock = 1024;

char32_t editBufferFirstScalar(std::string_view character) {
  if (character.empty()) return 0;
  std::size_t pos = 0;
  return decodeCodePoint(character, pos);
}

// Calls `visit(entry)` with the start of each character of `text` segmented on its own, counted
// from `start`, and returns the end. Between two scalars below U+0300 (ASCII and the Latin
// letters) there is always a boundary but inside CR LF, which needs no ICU; elsewhere ICU's
// grapheme rules decide.
template <class Visit>
EditBufferEntry editBufferSegment(std::string_view text, EditBufferEntry start, Visit visit) {
  std::optional<GraphemeCursor> cursor;
  std::size_t at = 0;
  std::uint32_t unit = start.unit;
  while (at < text.size()) {
    visit(EditBufferEntry{start.byte + static_cast<std::uint32_t>(at), unit});
    const auto lead = static_cast<unsigned char>(text[at]);
    const auto follow = at + 1 < text.size() ? static_cast<unsigned char>(text[at + 1]) : 0;
    if (lead < 0x80 && follow < 0x80 && !(lead == '\r' && follow == '\n')) {
      ++at;
      ++unit;
      continue;
    }
    std::size_t pos = at;
    const char32_t first = decodeCodePoint(text, pos);
    std::size_t next = pos;
    bool simple = first < 0x300;
    if (simple && pos < text.size()) {
      std::size_t after = pos;
      const char32_t second = decodeCodePoint(text, after);
      simple = second < 0x300 && !(first == U'\r' && second == U'\n');
    }
    if (!simple) {
      if (!cursor) cursor.emplace(text);
      next = cursor->next(at);
    }
    for (std::size_t q = at; q < next; ++q) {
      const auto b = static_cast<unsigned char>(text[q]);
      if (!isUTF8Continuation(b)) unit += b >= 0xF0 ? 2 : 1;
    }
    at = next;
  }
  return {start.byte + static_cast<std::uint32_t>(text.size()), unit};
}

} // namespace editbuffer_detail

using namespace editbuffer_detail;

// A run of characters: their starts relative to the block's first character, which fit 16 bits
// (a block ends early rather than span more), so a long text's tables take 4 bytes a character.
struct EditBufferBlock {
  std::vector<std::uint16_t> bytes;
  std::vector<std::uint16_t> units;
  std::uint32_t byteSize = 0;
  std::uint32_t unitSize = 0;
};

// Collects character starts into blocks of at most `target` characters.
class EditBufferBlocks {
 public:
  explicit EditBufferBlocks(std::size_t target) : target_(target) {}
  void add(EditBufferEntry entry) {
    if (open_ && (block_.bytes.size() >= target_ || entry.byte - origin_.byte > 0xFFFF)) {
      close(entry);
    }
    if (!open_) {
      open_ = true;
      origin_ = entry;
      block_.bytes.reserve(target_);
      block_.units.reserve(target_);
    }
    block_.bytes.push_back(static_cast<std::uint16_t>(entry.byte - origin_.byte));
    block_.units.push_back(static_cast<std::uint16_t>(entry.unit - origin_.unit));
  }
  std::vector<EditBufferBlock> finish(EditBufferEntry end) {
    if (open_) close(end);
    return std::move(made_);
  }

 private:
  void close(EditBufferEntry next) {
    block_.byteSize = next.byte - origin_.byte;
    block_.unitSize = next.unit - origin_.unit;
    made_.push_back(std::move(block_));
    block_ = {};
    open_ = false;
  }

  std::size_t target_;
  bool open_ = false;
  EditBufferEntry origin_;
  EditBufferBlock block_;
  std::vector<EditBufferBlock> made_;
};

struct EditBuffer::Storage {
  std::string text;
  std::vector<EditBufferBlock> blocks;
  // Per block, the characters, bytes and units before it; one more entry holds the totals.
  std::vector<std::uint32_t> charStart{0};
  std::vector<std::uint32_t> byteStart{0};
  std::vector<std::uint32_t> unitStart{0};
  // The block the last look-up found: scans look at neighbouring characters.
  mutable std::size_t hint = 0;

  void recount(std::size_t from) {
    charStart.resize(blocks.size() + 1);
    byteStart.resize(blocks.size() + 1);
    unitStart.resize(blocks.size() + 1);
    for (std::size_t b = from; b < blocks.size(); ++b) {
      charStart[b + 1] = charStart[b] + static_cast<std::uint32_t>(blocks[b].bytes.size());
      byteStart[b + 1] = byteStart[b] + blocks[b].byteSize;
      unitStart[b + 1] = unitStart[b] + blocks[b].unitSize;
    }
    hint = 0;
  }
};

EditBuffer::EditBuffer() : storage_(std::make_shared<Storage>()) {}

EditBuffer::EditBuffer(std::string_view text, int cursorAt)
    : storage_(std::make_shared<Storage>()) {
  storage_->text = std::string(text);
  EditBufferBlocks blocks(editBufferBlock);
  const EditBufferEntry end =
      editBufferSegment(text, {}, [&](EditBufferEntry entry) { blocks.add(entry); });
  storage_->blocks = blocks.finish(end);
  storage_->recount(0);
  cursor = std::clamp(cursorAt, 0, count());
}

EditBuffer::Storage& EditBuffer::own() {
  if (storage_.use_count() != 1) storage_ = std::make_shared<Storage>(*storage_);
  return *storage_;
}

int EditBuffer::count() const {
  return static_cast<int>(storage_->charStart.back());
}

std::pair<std::size_t, std::size_t> EditBuffer::locate(int i) const {
  const Storage& s = *storage_;
  const auto at = static_cast<std::uint32_t>(i);
  std::size_t b = s.hint;
  if (b >= s.blocks.size() || at < s.charStart[b] || at >= s.charStart[b + 1]) {
    b = static_cast<std::size_t>(std::upper_bound(s.charStart.begin(), s.charStart.end() - 1, at) -
                                 s.charStart.begin()) -
        1;
    s.hint = b;
  }
  return {b, at - s.charStart[b]};
}

std::size_t EditBuffer::byteAt(int i) const {
  if (i >= count()) return storage_->text.size();
  const auto [b, j] = locate(i);
  return storage_->byteStart[b] + storage_->blocks[b].bytes[j];
}

std::string_view EditBuffer::character(int i) const {
  if (i < 0 || i >= count()) return {};
  const Storage& s = *storage_;
  const auto [b, j] = locate(i);
  const EditBufferBlock& block = s.blocks[b];
  const std::uint32_t start = block.bytes[j];
  const std::uint32_t end = j + 1 < block.bytes.size() ? block.bytes[j + 1] : block.byteSize;
  return std::string_view(s.text).substr(s.byteStart[b] + start, end - start);
}

const std::string& EditBuffer::text() const {
  return storage_->text;
}

std::string_view EditBuffer::slice(int from, int to) const {
  const int n = count();
  from = std::clamp(from, 0, n);
  to = std::clamp(to, from, n);
  const std::size_t start = byteAt(from);
  return std::string_view(storage_->text).substr(start, byteAt(to) - start);
}

void EditBuffer::replace(int from, int to, std::string_view with) {
  const int n = count();
  from = std::clamp(from, 0, n);
  to = std::clamp(to, from, n);
  const std::size_t fromByte = byteAt(from);
  const std::size_t toByte = byteAt(to);
  const auto fromUnit = static_cast<std::uint32_t>(utf16Offset(from));
  Storage& s = own();

  // The blocks the edit touches: those holding [from, to), or the last one for an append.
  std::size_t first = 0;
  std::size_t last = 0;
  const bool anyBlock = !s.blocks.empty();
  if (anyBlock) {
    first = from < n ? locate(from).first : s.blocks.size() - 1;
    last = to > from ? locate(to - 1).first : first;
  }
  std::vector<EditBufferEntry> entries;
  const EditBufferEntry insertedEnd =
      editBufferSegment(with, {static_cast<std::uint32_t>(fromByte), fromUnit},
                        [&](EditBufferEntry entry) { entries.push_back(entry); });
  const std::uint32_t byteShift =
      insertedEnd.byte - static_cast<std::uint32_t>(toByte); // wraps to subtract
  const std::uint32_t unitShift = insertedEnd.unit - static_cast<std::uint32_t>(utf16Offset(to));

  // The touched blocks are built again from what stays of them and what comes in; a block grows
  // to twice the load size before it splits.
  EditBufferBlocks rebuilt(2 * editBufferBlock);
  EditBufferEntry regionEnd = insertedEnd;
  if (anyBlock) {
    const auto absolute = [&](std::size_t b, std::size_t j) {
      return EditBufferEntry{s.byteStart[b] + s.blocks[b].bytes[j],
                             s.unitStart[b] + s.blocks[b].units[j]};
    };
    for (std::size_t j = 0; s.charStart[first] + j < static_cast<std::uint32_t>(from); ++j) {
      rebuilt.add(absolute(first, j));
    }
    for (const EditBufferEntry& entry : entries) rebuilt.add(entry);
    for (std::size_t j = static_cast<std::uint32_t>(to) - s.charStart[last];
         j < s.blocks[last].bytes.size(); ++j) {
      EditBufferEntry e = absolute(last, j);
      e.byte += byteShift;
      e.unit += unitShift;
      rebuilt.add(e);
    }
    regionEnd = {s.byteStart[last + 1] + byteShift, s.unitStart[last + 1] + unitShift};
  } else {
    for (const EditBufferEntry& entry : entries) rebuilt.add(entry);
  }
  std::vector<EditBufferBlock> made = rebuilt.finish(regionEnd);
  if (anyBlock) {
    s.blocks.erase(s.blocks.begin() + static_cast<std::ptrdiff_t>(first),
                   s.blocks.begin() + static_cast<std::ptrdiff_t>(last + 1));
  }
  s.blocks.insert(s.blocks.begin() + static_cast<std::ptrdiff_t>(first),
                  std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
  s.text.replace(fromByte, toByte - fromByte, with);
  s.recount(first);
  ++revision_;
}

int EditBuffer::utf16Offset(int i) const {
  const int n = count();
  i = std::clamp(i, 0, n);
  if (i == n) return static_cast<int>(storage_->unitStart.back());
  const auto [b, j] = locate(i);
  return static_cast<int>(storage_->unitStart[b] + storage_->blocks[b].units[j]);
}

int EditBuffer::characterIndex(int utf16) const {
  const Storage& s = *storage_;
  if (utf16 <= 0 || s.blocks.empty()) return 0;
  const auto target = static_cast<std::uint32_t>(utf16);
  if (target >= s.unitStart.back()) return count();
  const auto b = static_cast<std::size_t>(
      std::upper_bound(s.unitStart.begin(), s.unitStart.end() - 1, target) - s.unitStart.begin() -
      1);
  const std::vector<std::uint16_t>& units = s.blocks[b].units;
  const auto j = static_cast<std::size_t>(
      std::upper_bound(units.begin(), units.end(), target - s.unitStart[b]) - units.begin() - 1);
  return static_cast<int>(s.charStart[b] + j);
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
