#pragma once

// The text the modal editing keys work on: characters (grapheme clusters) with a cursor, and the
// UTF-16 offset of every character so that positions convert to and from a text view's carets.
//
// Copies are cheap: the characters are shared until one of the copies is edited, so a snapshot
// taken when an insert run opens costs nothing however long the text is. The tables of character
// starts are kept in blocks of about a thousand characters: an edit segments only what it
// inserts and rebuilds only the blocks it touches, so a key's cost does not grow with the tables.
// Loading a text is the one step whose cost follows the whole text: a view keeps its buffer after
// a key (its text is already the new text) and applies its own typing with `replace` rather than
// building a new buffer for every change.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorl {

class EditBuffer {
 public:
  EditBuffer();
  // Segments `text` (UTF-8) into characters once. The cursor is a character index, clamped.
  explicit EditBuffer(std::string_view text, int cursor = 0);

  // ---- The text

  int count() const;
  // Character `i` as UTF-8; empty outside 0..count-1.
  std::string_view character(int i) const;
  // The whole text as UTF-8.
  const std::string& text() const;
  // The characters [from, to) as UTF-8, both clamped to the text.
  std::string_view slice(int from, int to) const;
  // Incremented by every edit: a view compares it before and after a key.
  std::uint64_t revision() const { return revision_; }

  // The character index of the cursor. Commands keep it within 0...count.
  int cursor = 0;

  // Replaces the characters [from, to) (0 <= from <= to <= count) with the characters of `with`,
  // segmented on their own. Leaves the cursor where it is; the command sets it.
  void replace(int from, int to, std::string_view with);

  // ---- UTF-16 positions

  // The UTF-16 offset of the start of character `i` (clamped to 0...count: `count` gives the
  // whole text's UTF-16 length).
  int utf16Offset(int i) const;
  int utf16Length() const { return utf16Offset(count()); }
  // The character holding the UTF-16 offset: the largest i whose offset is not above it.
  int characterIndex(int utf16) const;

  // ---- Lines, blanks and words

  // Whether character `i` breaks a line (its first scalar is U+000A...U+000D, U+0085, U+2028 or
  // U+2029; CR LF is one character). False outside the text.
  bool isLineBreak(int i) const;
  // Whether character `i` is white space (line breaks included). False outside the text.
  bool isWhitespace(int i) const;
  // `p` moved back while the character before it is not a line break.
  int lineStart(int p) const;
  // The first line break at or after `p`, or count.
  int lineEnd(int p) const;
  // Where normal mode shows a cursor meant for `p`: never on a line break unless its line is
  // empty, never past the last character.
  int normalPosition(int p) const;
  // The first non-white character at or after `p` on p's line; its line break or count when none.
  int firstNonBlank(int p) const;
  // The line holding `p` has nothing but white space.
  bool isBlankLine(int p) const;
  // -1 outside the text, 0 for white space, 1 for word characters (letters, numbers, "_") or, with
  // `big`, every other character; 2 for other characters.
  int wordClass(int p, bool big) const;

 private:
  struct Storage;
  Storage& own();
  // The block holding character `i` (0 <= i < count) and the character's place in it.
  std::pair<std::size_t, std::size_t> locate(int i) const;
  std::size_t byteAt(int i) const;

  std::shared_ptr<Storage> storage_;
  std::uint64_t revision_ = 0;
};

} // namespace quorl
