/*
 * Checks a Vim key engine and the text buffer it edits. A table case goes through markedBuffer,
 * which turns a marked string into a buffer with a cursor, then press, which feeds the keys, then
 * marked, which turns the result back into a string to compare. The engine keeps its mode, pending
 * keys, register and insert run between calls but gets the buffer as an argument each time.
 * Further tests look at that state directly, and the EditBuffer tests check character and UTF-16
 * positions, partly against a plain list of characters.
 */
#include "Quorl/Composer/Vim.hpp"

#include "QuorlCore/Platform/UTF8.hpp"

#include <gtest/gtest.h>

#include <random>

#include <string>
#include <string_view>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// "|" marks the cursor in a text (before the character it stands on); "\x1b" is Escape.
constexpr char escapeKey = '\x1b';

// The text needs a "|": without one, find gives npos and erase throws std::out_of_range. Only the
// first "|" is taken as the mark, so a text under test can't hold one before it.
EditBuffer markedBuffer(std::string_view marked) {
  const std::size_t bar = marked.find('|');
  std::string text(marked);
  text.erase(bar, 1);
  EditBuffer buffer(text);
  // The cursor counts whole characters, not bytes, so the prefix is measured in UTF-16 units and
  // then converted by the buffer. For "ab|c" the prefix is 2 units long and the cursor becomes 2.
  buffer.cursor = buffer.characterIndex(static_cast<int>(utf16Length(marked.substr(0, bar))));
  return buffer;
}

// The inverse of markedBuffer, so text and cursor are compared in one string and a failure shows
// both. A cursor at count() puts the mark at the end.
std::string marked(const EditBuffer& buffer) {
  return std::string(buffer.slice(0, buffer.cursor)) + "|" +
         std::string(buffer.slice(buffer.cursor, buffer.count()));
}

// Feeds keys one by one as the text view does: in insert mode a key is typed into the text
// (opening an insert run when none is open), anything else goes to the engine.
void press(Vim& vim, EditBuffer& buffer, std::string_view keys) {
  // Goes byte by byte, so keys must be ASCII. A key of several bytes has to be passed to handle in
  // one call, as KeysBeyondASCIIAreWholeCharacters does.
  for (const char key : keys) {
    if (key == escapeKey) {
      vim.handle("ESC", buffer);
    } else if (vim.mode == Mode::insert) {
      // The run has to be open before the text changes, because Escape works out what was typed by
      // comparing with the state at its opening.
      if (!vim.insertRunOpen()) vim.openInsertRun(buffer);
      buffer.replace(buffer.cursor, buffer.cursor, std::string(1, key));
      // replace is given the text alone, so the cursor is moved here. One step is right because
      // each typed key is one ASCII character.
      ++buffer.cursor;
    } else {
      vim.handle(std::string_view(&key, 1), buffer);
    }
  }
}

// One row of the tables: before and after use the "|" mark, and mode is the one expected once all
// keys are handled. For example, "|a b c d e f g h" with "2d3w" removes 2 × 3 = 6 words and leaves
// "|g h".
struct KeyCase {
  std::string before;
  std::string keys;
  std::string after;
  Mode mode = Mode::normal;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter, so it
// must stay in the namespace of KeyCase. A failing case then shows its text and keys.
void PrintTo(const KeyCase& c, std::ostream* out) {
  *out << "\"" << c.before << "\" + \"" << c.keys << "\"";
}

class VimKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(VimKeys, TextAndCursorAfterKeys) {
  const KeyCase& c = GetParam();
  Vim vim;
  // Set explicitly so that the cases don't depend on the mode a new Vim starts in.
  vim.mode = Mode::normal;
  EditBuffer buffer = markedBuffer(c.before);
  press(vim, buffer, c.keys);
  EXPECT_EQ(marked(buffer), c.after);
  EXPECT_EQ(vim.mode, c.mode);
  // Keys may be left waiting only in normal mode. A case that ends in insert or visual mode, such
  // as "dv", must have dropped the unfinished command.
  EXPECT_TRUE(vim.pending.empty() || vim.mode == Mode::normal);
}

// A string rather than a char, so that "d" + esc + "x" joins text. Adding a char to a literal
// would move its pointer instead.
const std::string esc(1, escapeKey);

// Counts, the fixed targets and how a count is read.
INSTANTIATE_TEST_SUITE_P(
    Counts, VimKeys,
    ::testing::Values(KeyCase{"|abcdef", "3x", "|def"}, KeyCase{"|abc", "1x", "|bc"},
                      KeyCase{"ab|c", "0", "|abc"}, KeyCase{"|abcdefghijkl", "10x", "|kl"},
                      KeyCase{"abc|def", "2X", "a|def"}, KeyCase{"|abc", "5000x", "|"},
                      KeyCase{"|one two three four", "d3w", "|four"},
                      KeyCase{"|a b c d e f g h", "2d3w", "|g h"}, KeyCase{"|a b c d", "3dd", "|"},
                      KeyCase{"a\n|b\nc\nd", "2dd", "a\n|d"}, KeyCase{"x\n|a\nb\nc", "5dd", "|x"},
                      KeyCase{"ab|cdef", "D", "a|b"}, KeyCase{"a\n|\nb", "D", "a\n|\nb"},
                      KeyCase{"a\n|\nb", "x", "a\n|\nb"}, KeyCase{"a|bc\nd", "gUg", "|ABC\nd"},
                      KeyCase{"a|bc\nd", "gUU", "|ABC\nd"}, KeyCase{"a|bc\nd", "g~w", "a|BC\nd"},
                      KeyCase{"|aBc", "3~", "Ab|C"}, KeyCase{"|ab", "d" + esc + "x", "|b"}));

// Motions, alone and under "d".
INSTANTIATE_TEST_SUITE_P(
    Motions, VimKeys,
    ::testing::Values(
        KeyCase{"|abc def", "3l", "abc| def"}, KeyCase{"ab|c\nd", "l", "ab|c\nd"},
        KeyCase{"abcd|ef\nab\nabcdef", "jj", "abcdef\nab\nabcd|ef"},
        KeyCase{"abcdef\nab\nabcd|ef", "kk", "abcd|ef\nab\nabcdef"},
        KeyCase{"one |two", "w", "one tw|o"}, KeyCase{"one |two", "dw", "one| "},
        KeyCase{"|foo.bar baz", "w", "foo|.bar baz"}, KeyCase{"|foo.bar baz", "W", "foo.bar |baz"},
        KeyCase{"|foo bar", "e", "fo|o bar"}, KeyCase{"foo ba|r", "b", "foo |bar"},
        KeyCase{"foo bar|", "2b", "|foo bar"}, KeyCase{"|  ab", "^", "  |ab"},
        KeyCase{"ab|c\n", "$", "ab|c\n"}, KeyCase{"a\n|\nb", "$", "a\n|\nb"},
        KeyCase{"|a\nb\n  c", "G", "a\nb\n  |c"}, KeyCase{"|a\nb\n  c", "1G", "a\nb\n  |c"},
        KeyCase{"|a\nb\n  c", "2G", "a\n|b\n  c"}, KeyCase{"a\nb\n|c", "gg", "|a\nb\nc"},
        KeyCase{"a\nb\n|c", "2gg", "a\n|b\nc"}, KeyCase{"a|bc\n  def", "dG", "a|def"},
        KeyCase{"|a\nb\n\nc", "}", "a\nb\n|\nc"}, KeyCase{"a\nb\n\n|c", "{", "a\nb\n|\nc"},
        KeyCase{"|a\nb", "}", "a\n|b"}, KeyCase{"a\n|b", "{", "|a\nb"},
        KeyCase{"|(a[b]c)", "%", "(a[b]c|)"}, KeyCase{"(a|[b]c)", "%", "(a[b|]c)"},
        KeyCase{"(a[b]c|)", "%", "|(a[b]c)"}, KeyCase{"|(a", "%", "|(a"},
        KeyCase{"a\n|b", "dj", "|a"}, KeyCase{"|abc", "dd", "|"}, KeyCase{"|a\nb\nc", "dj", "|c"},
        KeyCase{"a\n|b\nc", "dk", "|c"}, KeyCase{"ab|c", "d0", "|c"}, KeyCase{"a|bc", "d$", "|a"},
        KeyCase{"|abc def", "de", "| def"}, KeyCase{"x|(a(b)c)", "d%", "|x"}));

// f, t and their repeats.
INSTANTIATE_TEST_SUITE_P(
    Finds, VimKeys,
    ::testing::Values(KeyCase{"|a.b.c.d", "f.", "a|.b.c.d"}, KeyCase{"|a.b.c.d", "f.;", "a.b|.c.d"},
                      KeyCase{"|a.b.c.d", "f.;,", "a|.b.c.d"},
                      KeyCase{"|a.b.c.d", "2f.", "a.b|.c.d"}, KeyCase{"a.b.c|.d", "F.", "a.b|.c.d"},
                      KeyCase{"a.b.c|.d", "F.,", "a.b.c|.d"}, KeyCase{"|abcx", "tx", "ab|cx"},
                      KeyCase{"|ax", "tx", "|ax"}, KeyCase{"|ax", "dtx", "|x"},
                      KeyCase{"|a.b.c", "dt.", "|.b.c"}, KeyCase{"|a.b.c", "df.", "|b.c"},
                      KeyCase{"|a.b.c", "df.;", "b|.c"}, KeyCase{"ab|c\nx", "fx", "ab|c\nx"},
                      KeyCase{"|abc", ";", "|abc"}, KeyCase{"a.b|.c", "T.", "a.|b.c"},
                      KeyCase{"|a.b.c", "f.d;", "a|c"}));

// Text objects under an operator.
INSTANTIATE_TEST_SUITE_P(
    TextObjects, VimKeys,
    ::testing::Values(
        KeyCase{"foo b|ar baz", "diw", "foo | baz"}, KeyCase{"foo b|ar baz", "daw", "foo |baz"},
        KeyCase{"foo b|ar", "daw", "fo|o"}, KeyCase{"a b|c d e", "d2aw", "a |e"},
        KeyCase{"f(a, (b|c), d)", "di(", "f(a, (|), d)"}, KeyCase{"f|(a, (bc), d)", "di(", "f(|)"},
        KeyCase{"f(a, (b|c), d)", "da)", "f(a, |, d)"}, KeyCase{"[a {b| c}]", "di{", "[a {|}]"},
        KeyCase{"<a|b>", "di>", "<|>"}, KeyCase{"|ab", "di(", "|ab"},
        KeyCase{"say \"hel|lo\" now", "ci\"X" + esc, "say \"|X\" now"},
        KeyCase{"say \"hel|lo\" now", "da\"", "say | now"},
        KeyCase{"\"a\" |x \"b\"", "di\"", "\"a\" |x \"b\""}, KeyCase{"'a\\'|b'", "di'", "'|'"},
        KeyCase{"a\nb|b\nc\n\nd", "dip", "|\nd"}, KeyCase{"a\nb|b\n\n\nd", "dap", "|d"}));

// Inserting, changing and putting; the register.
INSTANTIATE_TEST_SUITE_P(
    Changes, VimKeys,
    ::testing::Values(
        KeyCase{"|foo bar", "cwX" + esc, "|X bar"}, KeyCase{"foo| bar", "cwX" + esc, "foo|Xbar"},
        KeyCase{"|a.b c", "c2wX" + esc, "|Xb c"}, KeyCase{"a|b\ncd", "oX" + esc, "ab\n|X\ncd"},
        KeyCase{"ab\n|cd", "OX" + esc, "ab\n|X\ncd"}, KeyCase{"|ab", "AX" + esc, "ab|X"},
        KeyCase{"  a|b", "IX" + esc, "  |Xab"}, KeyCase{"a|b", "aX" + esc, "ab|X"},
        KeyCase{"a|b", "i", "a|b", Mode::insert}, KeyCase{"a|bc", "s", "a|c", Mode::insert},
        KeyCase{"a\n  b|c\nd", "SX" + esc, "a\n|X\nd"}, KeyCase{"a|bc", "CX" + esc, "a|X"},
        KeyCase{"a\r\n|b", "oX" + esc, "a\r\nb\r\n|X"}, KeyCase{"ab|c\nd", "rx", "ab|x\nd"},
        KeyCase{"a|bc", "3rx", "a|bc"}, KeyCase{"a|bc", "2rx", "a|xx"},
        KeyCase{"|abc", "xp", "b|ac"}, KeyCase{"|abc", "xP", "|abc"},
        KeyCase{"|abc", "x2p", "ba|ac"}, KeyCase{"ab|c\nd", "yyp", "abc\n|abc\nd"},
        KeyCase{"one\n|two", "yyp", "one\ntwo\n|two"}, KeyCase{"a\n|b", "yyP", "a\n|b\nb"},
        KeyCase{"|a\nb", "ddp", "b\n|a"}, KeyCase{"a|b", "yw$p", "ab|b"},
        KeyCase{"|abc", "ylp", "a|abc"}, KeyCase{"|ab\n\nc", "yljxp", "ab\n|a\nc"},
        KeyCase{"abc|", "p", "abc|"}, KeyCase{"abc\n   |def", "kJ", "abc| def"},
        KeyCase{"|\nabc", "J", "|abc"}, KeyCase{"ab \n|x", "kJ", "ab |x"},
        KeyCase{"|abc", "J", "|abc"}, KeyCase{"|ab\ncd", ">>", "|  ab\ncd"},
        KeyCase{"|", ">>", "|  "}, KeyCase{"|\t\tab", "<<", "|\tab"},
        KeyCase{"|   ab", "<<", "| ab"}, KeyCase{"|a\nb\nc", ">j", "|  a\n  b\nc"},
        KeyCase{"|a\n\nc", "2>>", "|  a\n  \nc"}));

// Visual and linewise visual.
INSTANTIATE_TEST_SUITE_P(
    Visual, VimKeys,
    ::testing::Values(
        KeyCase{"|abcdef", "vlld", "|def"}, KeyCase{"abc|def", "vhhd", "a|ef"},
        KeyCase{"|abcdef", "vllx", "|def"}, KeyCase{"a\n|b\nc\nd", "Vjd", "a\n|d"},
        KeyCase{"a\n|b\nc", "Vjd", "|a"}, KeyCase{"|abcdef", "vlcX" + esc, "|Xcdef"},
        KeyCase{"a\n|b\nc", "VcX" + esc, "a\n|X\nc"}, KeyCase{"|abc", "vly$p", "abca|b"},
        KeyCase{"|ab\ncd", "VyjP", "ab\n|ab\ncd"}, KeyCase{"|abc", "vlU", "a|bc", Mode::visual},
        KeyCase{"|abc", "vlgU", "|ABc"}, KeyCase{"|a\nb", "Vj>", "|  a\n  b"},
        KeyCase{"|abc", "vv", "|abc"}, KeyCase{"|abc", "v" + esc, "|abc"},
        KeyCase{"|abc", "vl", "a|bc", Mode::visual}, KeyCase{"|abc", "Vv", "|abc", Mode::visual},
        KeyCase{"|abc", "dv", "|abc", Mode::visual}, KeyCase{"a|b c", "viwd", "| c"},
        KeyCase{"|abc", "vo", "|abc", Mode::visual}, KeyCase{"|abc", "vp", "|abc", Mode::visual}));

// The dot repeat.
INSTANTIATE_TEST_SUITE_P(
    Repeat, VimKeys,
    ::testing::Values(
        KeyCase{"|ab", "iXY" + esc + "$.", "XYaX|Yb"}, KeyCase{"|ab", "xi" + esc + ".", "|"},
        KeyCase{"|abc", "x3i" + esc + ".", "|bc"},
        KeyCase{"|foo bar baz", "cwX" + esc + "w.", "X |X baz"}, KeyCase{"|a b c", "dw.", "|c"},
        KeyCase{"|abcdefg", "2x.", "|efg"}, KeyCase{"|abcdefg", "2x3.", "|cdefg"},
        KeyCase{"|abcdef", "vlcX" + esc + "l.", "X|Xef"}, KeyCase{"|abcdef", "vld.", "|ef"},
        KeyCase{"|a\nb\nc\nd\ne", "Vjd.", "|e"}, KeyCase{"|a\nb\nc", "Vj>.", "|    a\n    b\nc"},
        KeyCase{"|ab", "AX" + esc + "j.", "abX|X"},
        KeyCase{"|a\nb", "oX" + esc + "j.", "a\nX\nb\n|X"},
        KeyCase{"|ab cd", "xxiY" + esc + "w.", "Y |Ycd"}, KeyCase{"a|bcd", "p.", "a|bcd"},
        KeyCase{"ab|cd", "iX" + esc + "hd.", "a|bXcd"}));

// Calls the parser alone, with no buffer or engine state. The second argument tells whether a
// visual selection is active, which changes what keys such as "i" and "y" mean.
TEST(Vim, ParsesCountsAndOperators) {
  // Counts are capped at 999, which bounds the work one command can ask for.
  EXPECT_EQ(Vim::parse("5000x", false).count, 999);
  // A count before the operator and one before the motion multiply: 2 × 3 = 6.
  EXPECT_EQ(Vim::parse("2d3w", false).count, 6);
  // The prefixes in this group are incomplete but could still become a command, so the parser has
  // to ask for more keys instead of rejecting them.
  EXPECT_EQ(Vim::parse("d", false).kind, VimCommand::Kind::waiting);
  EXPECT_EQ(Vim::parse("g", false).kind, VimCommand::Kind::waiting);
  EXPECT_EQ(Vim::parse("df", false).kind, VimCommand::Kind::waiting);
  EXPECT_EQ(Vim::parse("2", false).kind, VimCommand::Kind::waiting);
  // A leading zero is the motion to the line start, not the beginning of a count. After another
  // digit it does count, as in the "10x" case above.
  EXPECT_EQ(Vim::parse("0", false).kind, VimCommand::Kind::motion);
  const VimCommand object = Vim::parse("ci(", false);
  EXPECT_EQ(object.kind, VimCommand::Kind::textObject);
  EXPECT_EQ(object.op, "c");
  EXPECT_EQ(object.text, "(");
  EXPECT_FALSE(object.around);
  EXPECT_EQ(Vim::parse("i", false).kind, VimCommand::Kind::insert);
  // Without a selection "i" starts inserting at once. With one it can only open a text object, so
  // it waits for the next key.
  EXPECT_EQ(Vim::parse("i", true).kind, VimCommand::Kind::waiting);
  EXPECT_EQ(Vim::parse("iw", true).kind, VimCommand::Kind::textObject);
  EXPECT_EQ(Vim::parse("y", true).target, VimCommand::Target::selection);
}

// Ranges are half-open and count characters. The text "ab\ncd\nef" has its line breaks at 2 and 5,
// and the cursor starts on "d" at 4.
TEST(Vim, SelectionRangeCoversTheVisualRange) {
  Vim vim;
  vim.mode = Mode::normal;
  EditBuffer buffer = markedBuffer("ab\nc|d\nef");
  press(vim, buffer, "vk");
  // "k" moves from 4 to 1, above the anchor. The range runs from the smaller position to one past
  // the larger, so both end characters are in it: 1 to 5.
  EXPECT_EQ(vim.selectionRange(buffer), (CharRange{1, 5}));
  press(vim, buffer, "V");
  // Linewise, the same two ends widen to whole lines, including the line break at 5, so the range
  // ends at 6.
  EXPECT_EQ(vim.selectionRange(buffer), (CharRange{0, 6}));
  press(vim, buffer, esc);
  // Outside visual mode the range is empty and sits at the cursor, which stayed at 1.
  EXPECT_EQ(vim.selectionRange(buffer), (CharRange{1, 1}));

  // The same engine moves on to another buffer. This works because Escape ended the selection, so
  // no anchor from the first text is still in use. "viw" then selects "bar", 4 to 7.
  EditBuffer word = markedBuffer("foo b|ar baz");
  press(vim, word, "viw");
  EXPECT_EQ(vim.selectionRange(word), (CharRange{4, 7}));
}

// The yanked line is the last one and has no line break of its own. The register must still end in
// one, and in the kind the text uses, here "\r\n", so that a later put makes a full line.
TEST(Vim, RegisterHoldsLinesWithTheirLineBreak) {
  Vim vim;
  vim.mode = Mode::normal;
  EditBuffer buffer = markedBuffer("a\r\n|b");
  press(vim, buffer, "yy");
  EXPECT_EQ(vim.registerText, "b\r\n");
  EXPECT_TRUE(vim.linewise);
  // A characterwise yank has to replace the linewise flag as well as the text, or the next put
  // would insert a line.
  press(vim, buffer, "yl");
  EXPECT_EQ(vim.registerText, "b");
  EXPECT_FALSE(vim.linewise);
}

// The run is never opened by the test itself, so "a" must do it. "a" moves the cursor from 2 to 3,
// which is where the run starts.
TEST(Vim, EscapeRecordsWhatTheRunTypedAndRemoved) {
  Vim vim;
  vim.mode = Mode::normal;
  EditBuffer buffer = markedBuffer("ab|cd");
  press(vim, buffer, "a");
  // Typing that also removed a character before the run's start (a backspace).
  buffer.replace(2, 3, "XY");
  // The text went from "abcd" to "abXYd", and the cursor belongs after the new "XY". Escape
  // compares this with the run's start at 3: the "c" before it is gone, so removedBefore is 1, and
  // "d" after it is intact, so removedAfter is 0.
  buffer.cursor = 4;
  vim.handle("ESC", buffer);
  EXPECT_EQ(vim.inserted, "XY");
  EXPECT_EQ(vim.removedBefore, 1);
  EXPECT_EQ(vim.removedAfter, 0);
  EXPECT_EQ(vim.repeatKeys, "a");
  EXPECT_EQ(vim.mode, Mode::normal);
  EXPECT_FALSE(vim.insertRunOpen());
}

// Keys go straight to handle where they have several bytes, since press would split them.
TEST(Vim, KeysBeyondASCIIAreWholeCharacters) {
  Vim vim;
  vim.mode = Mode::normal;
  // "é" as e and a combining accent is one character; so is the emoji.
  EditBuffer buffer = markedBuffer("|e\xCC\x81x\xF0\x9F\x98\x80y");
  press(vim, buffer, "x");
  EXPECT_EQ(buffer.text(), "x\xF0\x9F\x98\x80y");
  vim.handle("f", buffer);
  // All four bytes form one key, the target of "f". The emoji is character 1 of the remaining
  // text, so the cursor lands there and not at a byte offset.
  vim.handle("\xF0\x9F\x98\x80", buffer);
  EXPECT_EQ(buffer.cursor, 1);
  // The emoji has no other case, so "~" leaves the text as it is but still steps on by one
  // character.
  vim.handle("~", buffer);
  EXPECT_EQ(buffer.text(), "x\xF0\x9F\x98\x80y");
  EXPECT_EQ(buffer.cursor, 2);
}

TEST(EditBuffer, ConvertsBetweenCharactersAndUTF16) {
  // The literal is split because "e" is a hex digit: written together, "\x80e" would be read as
  // one escape.
  EditBuffer buffer("a\xF0\x9F\x98\x80"
                    "e\xCC\x81\r\nb");
  ASSERT_EQ(buffer.count(), 5);
  // The characters take 1, 2, 2, 2 and 1 UTF-16 units: the emoji is a surrogate pair, the accented
  // e has a combining mark, and "\r\n" is one character. The sixth entry is the offset of the end,
  // which is a valid position too.
  const std::vector<int> offsets = {0, 1, 3, 5, 7, 8};
  for (int i = 0; i <= 5; ++i)
    EXPECT_EQ(buffer.utf16Offset(i), offsets[static_cast<std::size_t>(i)]);
  // An offset inside a character maps to that character.
  EXPECT_EQ(buffer.characterIndex(2), 1);
  EXPECT_EQ(buffer.characterIndex(4), 2);
  EXPECT_EQ(buffer.characterIndex(8), 5);
  // An offset past the end is clamped to count().
  EXPECT_EQ(buffer.characterIndex(99), 5);
  EXPECT_TRUE(buffer.isLineBreak(3));
  EXPECT_EQ(buffer.lineEnd(0), 3);
  EXPECT_EQ(buffer.lineStart(4), 4);

  // Replaces the emoji by two characters. The count grows to 6 while the length stays at 8 units,
  // so cached offsets after the edit have to be worked out again. Offset 4 now lies inside the
  // accented e, character 3.
  buffer.replace(1, 2, "xy");
  EXPECT_EQ(buffer.text(), "axye\xCC\x81\r\nb");
  EXPECT_EQ(buffer.utf16Offset(6), 8);
  EXPECT_EQ(buffer.characterIndex(4), 3);
  EXPECT_EQ(buffer.revision(), 1u);
}

// Random edits over several thousand characters (many blocks, splits and emptied blocks) against
// a plain list of the characters.
TEST(EditBuffer, EditsAgreeWithAPlainListOfCharacters) {
  // The model needs one entry for each buffer character, so each piece drawn must be a single
  // character that doesn't merge with its neighbours. A lone "\r" or a bare combining mark would
  // join the piece beside it and upset the counts.
  const std::vector<std::string> pieces = {
      "a", "b", " ", "\n", "\r\n", "\xC3\xBC", "\xF0\x9F\x98\x80", "e\xCC\x81", "xyz"};
  // A fixed seed gives the same sequence of edits on each run, so a failing round can be
  // reproduced.
  std::mt19937 random(7);
  // Both ends are included: pick(n) can return n. A position may therefore equal the size, which
  // means the end of the text, but an index into a list needs a smaller bound.
  const auto pick = [&](std::size_t bound) {
    return static_cast<int>(std::uniform_int_distribution<std::size_t>(0, bound)(random));
  };
  std::vector<std::string> model;
  std::string text;
  for (int i = 0; i < 6000; ++i) {
    const std::string& piece = pieces[static_cast<std::size_t>(pick(pieces.size() - 2))];
    model.push_back(piece);
    text += piece;
  }
  EditBuffer buffer(text);
  for (int round = 0; round < 400; ++round) {
    const int from = pick(model.size());
    // The span is limited to what remains after from, so to never passes the end, and it may be
    // empty. Every 50th round can remove up to 3000 characters, which empties whole blocks; the
    // others remove at most 8.
    const int to = from + pick(std::min<std::size_t>(model.size() - static_cast<std::size_t>(from),
                                                     round % 50 == 0 ? 3000 : 8));
    std::vector<std::string> inserted;
    std::string with;
    // Every 40th round can insert up to 2500 characters and so force splits. With 0 pieces and an
    // empty span the edit changes nothing, and that must work too.
    for (int i = pick(round % 40 == 0 ? 2500 : 5); i > 0; --i) {
      inserted.push_back(pieces[static_cast<std::size_t>(pick(pieces.size() - 2))]);
      with += inserted.back();
    }
    // The model makes the same edit as the buffer: remove the span first, then insert at its
    // start.
    model.erase(model.begin() + from, model.begin() + to);
    model.insert(model.begin() + from, inserted.begin(), inserted.end());
    buffer.replace(from, to, with);

    ASSERT_EQ(buffer.count(), static_cast<int>(model.size()));
    std::string expected;
    int units = 0;
    // Steps of 1 to 41 characters sample the text at varying places, which is cheaper than reading
    // each character in all 400 rounds.
    for (int i = 0; i < static_cast<int>(model.size()); i += 1 + pick(40)) {
      ASSERT_EQ(buffer.character(i), model[static_cast<std::size_t>(i)]) << "round " << round;
    }
    for (std::size_t i = 0; i < model.size(); ++i) {
      // At this point units is the length of everything before character i, so the check has to
      // come before the additions below. Both directions of the conversion are compared at the
      // same position.
      if (i % 97 == 0) {
        ASSERT_EQ(buffer.utf16Offset(static_cast<int>(i)), units);
        ASSERT_EQ(buffer.characterIndex(units), static_cast<int>(i));
      }
      expected += model[i];
      units += static_cast<int>(utf16Length(model[i]));
    }
    ASSERT_EQ(buffer.text(), expected);
    ASSERT_EQ(buffer.utf16Length(), units);
  }
}

// The copy is taken before the edit and must keep the old text and its length, whatever storage
// the two share.
TEST(EditBuffer, CopiesShareUntilEdited) {
  EditBuffer buffer("abc");
  const EditBuffer copy = buffer;
  buffer.replace(0, 1, "Z");
  EXPECT_EQ(copy.text(), "abc");
  EXPECT_EQ(buffer.text(), "Zbc");
  EXPECT_EQ(copy.utf16Length(), 3);
}

// The characters are a0, b1, break 2, break 3, spaces 4 and 5, break 6, c7 and d8, so the count is
// 9.
TEST(EditBuffer, LinePositions) {
  const EditBuffer buffer("ab\n\n  \ncd");
  // In normal mode the cursor stands on a character: a line break moves back to the one before it.
  // On an empty line, as at 3, there is none, so the cursor stays on the break. Positions outside
  // the text are clamped to 0 and 8.
  EXPECT_EQ(buffer.normalPosition(2), 1);
  EXPECT_EQ(buffer.normalPosition(3), 3);
  EXPECT_EQ(buffer.normalPosition(9), 8);
  EXPECT_EQ(buffer.normalPosition(-4), 0);
  EXPECT_TRUE(buffer.isBlankLine(3));
  EXPECT_TRUE(buffer.isBlankLine(5));
  EXPECT_FALSE(buffer.isBlankLine(0));
  // A line of blanks alone has no such character, so the result is its line break at 6.
  EXPECT_EQ(buffer.firstNonBlank(4), 6);
  // The classes are 1 for word characters, 2 for punctuation, 0 for blanks and line breaks, and -1
  // past the end. With the flag set, punctuation counts as class 1, which is how "W" crosses
  // "foo.bar" in one step.
  EXPECT_EQ(buffer.wordClass(0, false), 1);
  EXPECT_EQ(buffer.wordClass(2, false), 0);
  EXPECT_EQ(buffer.wordClass(9, false), -1);
  EXPECT_EQ(EditBuffer("a.").wordClass(1, false), 2);
  EXPECT_EQ(EditBuffer("a.").wordClass(1, true), 1);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
