/*
 * Tests the undo history of a draft: finding the one step between two texts, applying it forwards
 * or backwards, storing it as JSON and recording it in a draft. A step holds a position, the text
 * taken out and the text put in. Positions count UTF-16 units while the strings hold UTF-8 bytes,
 * so many cases mix characters of different widths. Tables fix exact steps, and seeded random
 * edits check that steps reverse. The last tests follow steps from recordEdit into past, then over
 * to future and back.
 */
#include "QuorlCore/Model/DraftHistory.hpp"

#include "QuorlCore/Model/Draft.hpp"
#include "QuorlCore/Platform/Text.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using DraftHistory::apply;
using DraftHistory::between;
using DraftHistory::Step;

// U+1F600 and U+1F601 share their first three bytes; U+00E9 and U+00E8 their first byte.
const std::string grin = "\xF0\x9F\x98\x80";
const std::string beam = "\xF0\x9F\x98\x81";

// The step must take `before` to `after` and back again.
void expectRoundTrip(const std::string& before, const std::string& after, const Step& step) {
  // The last argument picks the direction: false puts the new text where the old one stood, true
  // does the opposite. A refused step yields an empty optional, which equals no text and so fails
  // here as well.
  EXPECT_EQ(apply(step, before, false), after);
  EXPECT_EQ(apply(step, after, true), before);
}

struct BetweenCase {
  std::string before;
  std::string after;
  Step expected;
};

TEST(DraftHistoryTest, BetweenLeavesOutSharedStartAndEndOnCharacterBoundaries) {
  // Steps read {at, old, new}. From "abab" to "ab" the shared start uses up the whole shorter
  // text, leaving nothing to match at the end, so the step is {2, "ab", ""} and not {0, "ab", ""}.
  // U+00E9 and U+00E8 are C3 A9 and C3 A8; cutting after the shared C3 would leave half
  // characters, so the whole character is replaced. The insert at 4 follows 1 + 1 + 2 units,
  // though these take 8 bytes.
  const std::vector<BetweenCase> cases = {
      {"", "x", {0, "", "x"}},
      {"x", "", {0, "x", ""}},
      {"aXb", "aYb", {1, "X", "Y"}},
      {"aa", "aaa", {2, "", "a"}}, // the shared start wins
      {"abab", "ab", {2, "ab", ""}},
      {"\u00E9", "\u00E8", {0, "\u00E9", "\u00E8"}}, // shared first byte
      {"\u00E9", "\u0129", {0, "\u00E9", "\u0129"}}, // shared last byte
      {grin + "a", grin + "b", {2, "a", "b"}},       // a surrogate pair counts two units
      {"a" + grin + "b", "a" + beam + "b", {1, grin, beam}},
      {grin, grin + grin, {2, "", grin}},
      {"x" + grin + "y", "xy", {1, grin, ""}},
      {"\u00E9\u00E9" + grin + "\u20AC", "\u00E9\u00E9" + grin + "!\u20AC", {4, "", "!"}},
      {"\u20AC" + grin, "\u20AD" + grin, {0, "\u20AC", "\u20AD"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before + " -> " + c.after);
    const std::optional<Step> step = between(c.before, c.after);
    // ASSERT leaves the test at once, so the dereferences below are not reached with an empty
    // optional.
    ASSERT_TRUE(step);
    EXPECT_EQ(*step, c.expected);
    expectRoundTrip(c.before, c.after, *step);
  }
}

TEST(DraftHistoryTest, EqualTextsYieldNoStep) {
  // The 10,000 letters reach past two blocks of 4,096 bytes, so equal texts are also compared
  // across block boundaries.
  for (const std::string& text :
       {std::string(), std::string("abc"), grin + "\u00E9", std::string(10000, 'q')}) {
    EXPECT_EQ(between(text, text), std::nullopt);
  }
}

// An empty `expected` means that apply must refuse the step and not make a best guess.
struct ApplyCase {
  const char* name;
  std::string text;
  Step step;
  bool back;
  std::optional<std::string> expected;
};

TEST(DraftHistoryTest, ApplyRefusesStepsThatDoNotFit) {
  // Going forward the span must hold the old text, going back the new one, byte for byte: {1, "X",
  // "Y"} fits "aZb" in neither direction. A position equal to the length is valid, so 3 works in
  // "abc" and 4 does not. An emoji fills two units, so position 1 in a lone emoji falls inside it;
  // even a step that would change nothing is refused at such a place.
  const std::vector<ApplyCase> cases = {
      {"forward", "aXb", {1, "X", "YY"}, false, "aYYb"},
      {"backward", "aYYb", {1, "X", "YY"}, true, "aXb"},
      {"insert at the very end", "abc", {3, "", "d"}, false, "abcd"},
      {"after a surrogate pair", grin + "a", {2, "a", "b"}, false, grin + "b"},
      {"span no longer holds new", "aZb", {1, "X", "Y"}, true, std::nullopt},
      {"span no longer holds old", "aZb", {1, "X", "Y"}, false, std::nullopt},
      {"at beyond the end", "abc", {4, "", "d"}, false, std::nullopt},
      {"negative at", "abc", {-1, "", "d"}, false, std::nullopt},
      {"span longer than the rest", "abc", {1, "bcd", ""}, false, std::nullopt},
      {"begins inside a pair", grin, {1, "", "x"}, false, std::nullopt},
      {"begins inside a pair, back", "a" + grin, {2, "", ""}, true, std::nullopt},
      {"ends inside a character", "a" + grin, {0, "a\xF0\x9F", "b"}, false, std::nullopt},
      {"no normalisation", "e\u0301", {0, "\u00E9", "x"}, false, std::nullopt},
      {"no case folding", "ABC", {0, "abc", "x"}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(apply(c.step, c.text, c.back), c.expected);
  }
}

// Splices a random stretch of tokens, some sharing lead bytes, into a random text, many times
// over; every step must reverse exactly and be as small as the texts allow.
TEST(DraftHistoryTest, RandomEditsOnMixedWidthTextRoundTrip) {
  // Characters of one to four bytes, chosen so that neighbours overlap in part: U+00E9 and U+0129
  // share their last byte, U+20AC and U+20AD their first two, and U+1F1E8 shares its first two
  // with both emoji.
  const std::vector<std::string> tokens = {"a",      "b",      "\n",     " ",
                                           "\u00E9", "\u00E8", "\u0129", "\u20AC",
                                           "\u20AD", grin,     beam,     "\U0001F1E8"};
  // With a fixed seed, a failing round can be replayed using the same standard library. Another
  // library may draw different edits, since the mapping done by uniform_int_distribution is not
  // fixed by the standard.
  std::mt19937 rng(20240611);
  // Both ends are included, so pick(n) gives 0 to n. An index therefore needs size() - 1, while an
  // insertion point may be size() itself.
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n)(rng); };
  auto randomTokens = [&](std::size_t max) {
    std::vector<std::string> out(pick(max));
    for (auto& t : out) t = tokens[pick(tokens.size() - 1)];
    return out;
  };
  auto join = [](const std::vector<std::string>& parts) {
    std::string s;
    for (const auto& p : parts) s += p;
    return s;
  };

  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> parts = randomTokens(30);
    const std::string before = join(parts);
    const std::size_t from = pick(parts.size());
    // Drawing from what remains keeps from <= to <= size. With five parts and from at 5, pick(0)
    // leaves an empty range at the end, which makes a pure insertion.
    const std::size_t to = from + pick(parts.size() - from);
    const std::vector<std::string> inserted = randomTokens(4);
    parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(from),
                parts.begin() + static_cast<std::ptrdiff_t>(to));
    // The position is worked out again from begin() because erase invalidates iterators from the
    // cut onwards.
    parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(from), inserted.begin(),
                 inserted.end());
    const std::string after = join(parts);
    SCOPED_TRACE("round " + std::to_string(round));

    const std::optional<Step> step = between(before, after);
    // The splice may remove and insert nothing, or put back what it took out; such a round must
    // yield no step.
    if (before == after) {
      EXPECT_EQ(step, std::nullopt);
      continue;
    }
    ASSERT_TRUE(step);
    EXPECT_NE(step->old, step->replacement);
    EXPECT_TRUE(isValidUTF8(step->old));
    EXPECT_TRUE(isValidUTF8(step->replacement));
    // `at` is the same position in both texts.
    const std::optional<std::size_t> start = byteOffset(before, static_cast<std::size_t>(step->at));
    // The position counts UTF-16 units but substr counts bytes, so it has to be converted first.
    ASSERT_TRUE(start);
    EXPECT_EQ(before.substr(0, *start), after.substr(0, *start));
    // Minimal: the span's two sides share no first or last character.
    EXPECT_EQ(between(step->old, step->replacement), (Step{0, step->old, step->replacement}));
    expectRoundTrip(before, after, *step);
  }
}

// Ill-formed bytes never come from the editor, but a step must still never lose or invent any.
TEST(DraftHistoryTest, RandomEditsOnIllFormedBytesRoundTrip) {
  // Eleven bytes: one letter, stray continuation bytes, lead bytes and FF, which UTF-8 does not
  // use. The letter comes first because an "a" right after a hex escape would be read as one more
  // hex digit.
  const std::string alphabet = "a\x80\xBF\xC3\xA9\xE2\x82\xF0\x9F\x98\xFF";
  std::mt19937 rng(7);
  auto randomBytes = [&](std::size_t max) {
    std::string s(std::uniform_int_distribution<std::size_t>(0, max)(rng), 'a');
    // The bound 10 is the last index of the alphabet and must change along with its length.
    for (char& c : s) c = alphabet[std::uniform_int_distribution<std::size_t>(0, 10)(rng)];
    return s;
  };
  for (int round = 0; round < 3000; ++round) {
    const std::string before = randomBytes(12);
    std::string after = before;
    const std::size_t from = std::uniform_int_distribution<std::size_t>(0, after.size())(rng);
    const std::size_t count =
        std::uniform_int_distribution<std::size_t>(0, after.size() - from)(rng);
    after.replace(from, count, randomBytes(4));
    if (before == after) continue;
    SCOPED_TRACE("round " + std::to_string(round));
    const std::optional<Step> step = between(before, after);
    // Nothing is asked here about the size of the step or whether its parts are valid UTF-8; the
    // bytes just have to survive both directions.
    ASSERT_TRUE(step);
    expectRoundTrip(before, after, *step);
  }
}

// Around the 4,096-byte blocks of the shared start and end: a one-byte insert, delete and
// replace at each position in a text whose neighbouring bytes always differ.
TEST(DraftHistoryTest, EditsAroundBlockBoundaries) {
  std::string text;
  // The digits repeat in tens, so no byte equals its neighbour and each edit has one possible
  // position. In a run of equal bytes the shared start would run on past the edit and move the
  // step. The length is three blocks of 4,096 plus 12 bytes.
  for (int i = 0; i < 12300; ++i) text.push_back(static_cast<char>('0' + i % 10));
  // The first and last byte, then places just before, on and after block boundaries, counted from
  // the start and from the end, since the shared end is measured backwards.
  for (std::size_t pos : {0u, 1u, 4095u, 4096u, 4097u, 8191u, 8192u, 8193u, 12300u - 4097u,
                          12300u - 4096u, 12300u - 4095u, 12299u}) {
    SCOPED_TRACE("at " + std::to_string(pos));
    std::string inserted = text, deleted = text, replaced = text;
    inserted.insert(pos, "#");
    deleted.erase(pos, 1);
    replaced[pos] = '#';
    const std::string was(1, text[pos]);
    // The text is ASCII, where one byte is one unit, so the byte position can serve as `at`
    // directly.
    for (const auto& [after, expected] :
         {std::pair{inserted, Step{static_cast<std::int64_t>(pos), "", "#"}},
          std::pair{deleted, Step{static_cast<std::int64_t>(pos), was, ""}},
          std::pair{replaced, Step{static_cast<std::int64_t>(pos), was, "#"}}}) {
      const std::optional<Step> step = between(text, after);
      ASSERT_TRUE(step);
      EXPECT_EQ(*step, expected);
      expectRoundTrip(text, after, *step);
    }
  }
}

TEST(DraftHistoryTest, CharactersStraddlingABlockBoundaryStayWhole) {
  // The emoji's bytes 4094..4097 straddle the first block; the differing byte is its last.
  const std::string head(4094, 'a');
  const std::string tail(5000, 'b');
  const std::optional<Step> front = between(head + grin + tail, head + beam + tail);
  ASSERT_TRUE(front);
  EXPECT_EQ(*front, (Step{4094, grin, beam}));

  // From the end: U+1F600 and U+1200 share their last byte just past the 4,094 shared ones.
  const std::string ethiopic = "\xE1\x88\x80";
  const std::string lead(5000, 'a');
  const std::string back(4094, 'b');
  // Matching backwards, the byte 80 before the b's is equal too, but it is only the tail of each
  // character. The shared end must fall back to the 4,094 b's so that both characters stay whole.
  const std::optional<Step> rear = between(lead + grin + back, lead + ethiopic + back);
  ASSERT_TRUE(rear);
  EXPECT_EQ(*rear, (Step{5000, grin, ethiopic}));
  expectRoundTrip(lead + grin + back, lead + ethiopic + back, *rear);

  // A repeated character over several blocks: the shared start takes all of the shorter text.
  const std::optional<Step> grown = between(std::string(9000, 'x'), std::string(9001, 'x'));
  ASSERT_TRUE(grown);
  EXPECT_EQ(*grown, (Step{9000, "", "x"}));
  // The shared start takes all 4,096 bytes of the shorter text, which is exactly one block. The
  // shared end must not count those bytes a second time, so the step removes the other 4,096 from
  // there on.
  const std::optional<Step> halved = between(std::string(8192, 'x'), std::string(4096, 'x'));
  ASSERT_TRUE(halved);
  EXPECT_EQ(*halved, (Step{4096, std::string(4096, 'x'), ""}));
}

TEST(DraftHistoryTest, StepJSONHasExactlyAtOldAndNew) {
  const Step step{3, "o\"ld", grin};
  const std::string json = encodeJSON(step);
  // The member called replacement is stored under the key "new".
  EXPECT_EQ(json, "{\"at\":3,\"old\":\"o\\\"ld\",\"new\":\"" + grin + "\"}");
  EXPECT_EQ(decodeJSON<Step>(json), step);
  // Keys may come in any order and unknown ones are skipped. A negative position decodes without
  // error; it is apply that turns it down.
  EXPECT_EQ(decodeJSON<Step>(R"({"new":"b","extra":1,"old":"a","at":-2})"), (Step{-2, "a", "b"}));
  for (const char* bad :
       {R"({"old":"a","new":"b"})", R"({"at":1,"new":"b"})", R"({"at":1,"old":"a"})",
        R"({"at":"1","old":"a","new":"b"})", R"({"at":1,"old":null,"new":"b"})",
        R"({"at":1.5,"old":"a","new":"b"})", R"([1,"a","b"])"}) {
    EXPECT_THROW(decodeJSON<Step>(bad), JSONError) << bad;
  }
}

// ---- Recording ----------------------------------------------------------------------------

TEST(DraftRecordEditTest, AppendsOneStepPerBurstAndTouchesNothingElse) {
  Draft draft;
  draft.future = std::vector<Step>{{0, "z", ""}};
  draft.caret = 4;
  // The new text goes into the draft first: recordEdit gets the earlier text as its argument and
  // reads the later one from the draft.
  draft.text = "hello";
  draft.recordEdit("");
  draft.text = "hello world";
  draft.recordEdit("hello");
  EXPECT_EQ(draft.past, (std::vector<Step>{{0, "", "hello"}, {5, "", " world"}}));
  EXPECT_EQ(draft.text, "hello world");
  // recordEdit leaves future as it is, so a caller that wants redo steps dropped after a new edit
  // has to clear them itself.
  EXPECT_EQ(draft.future, (std::vector<Step>{{0, "z", ""}}));
  EXPECT_EQ(draft.caret, 4);
}

TEST(DraftRecordEditTest, EqualTextsLeaveAnOverlongPastAsItWas) {
  Draft draft;
  draft.text = "same";
  // This past breaks both limits, with 451 steps and one of them over the unit budget. An edit
  // that yields no step must not trim it.
  draft.past = std::vector<Step>(450, Step{0, "a", "b"});
  draft.past->push_back(Step{0, "", std::string(DraftHistory::maxUnits + 1, 'x')});
  const Draft before = draft;
  draft.recordEdit("same");
  EXPECT_EQ(draft, before);
}

TEST(DraftRecordEditTest, KeepsTheNewest400Steps) {
  Draft draft;
  for (int i = 0; i < 401; ++i) {
    const std::string previous = draft.text;
    draft.text += "x";
    draft.recordEdit(previous);
  }
  ASSERT_EQ(draft.past->size(), 400u);
  // Edit i inserts at position i, counted from 0. After 401 edits the step at 0 has been dropped,
  // so the list runs from 1 to 400.
  EXPECT_EQ(draft.past->front(), (Step{1, "", "x"}));
  EXPECT_EQ(draft.past->back(), (Step{400, "", "x"}));
}

struct BudgetCase {
  const char* name;
  std::string inserted; // one edit from the empty text
  bool kept;
};

// The budget counts UTF-16 units, not bytes: an emoji is two, U+00E9 one.
TEST(DraftRecordEditTest, OneEditOverTheUnitBudgetEmptiesPast) {
  const std::size_t budget = DraftHistory::maxUnits;
  auto repeat = [](const std::string& s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::vector<BudgetCase> cases = {
      {"ASCII at the budget", std::string(budget, 'a'), true},
      {"ASCII one over", std::string(budget + 1, 'a'), false},
      {"emoji at the budget", repeat(grin, budget / 2), true},
      {"emoji one pair over", repeat(grin, budget / 2 + 1), false},
      {"two-byte characters at the budget", repeat("\u00E9", budget), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Draft draft;
    // The older step goes in both outcomes. A new step that fills the budget leaves no room for
    // it, and a new step over the budget takes it along, since an older step cannot be undone
    // before the newer one.
    draft.past = std::vector<Step>{{0, "a", "b"}};
    draft.text = c.inserted;
    draft.recordEdit("");
    if (c.kept) {
      EXPECT_EQ(draft.past, (std::vector<Step>{{0, "", c.inserted}}));
    } else {
      // The list stays present but empty, which is not the same as having no list.
      EXPECT_EQ(draft.past, std::vector<Step>{});
    }
  }
}

TEST(DraftRecordEditTest, OlderStepsBeyondTheUnitBudgetAreDropped) {
  // 600,000 two-byte characters: 600,000 units, though 1.2 MB.
  std::string wide;
  for (int i = 0; i < 600000; ++i) wide += "\u00E9";
  Draft draft;
  draft.text = wide;
  draft.recordEdit("");
  draft.text = wide + "x";
  draft.recordEdit(wide);
  ASSERT_EQ(draft.past->size(), 2u);
  draft.text = "x";
  draft.recordEdit(wide + "x");
  // The three steps weigh 600,000, 1 and 600,000 units. Together they exceed the budget, so the
  // oldest goes; the other two, 600,001 units, still fit.
  EXPECT_EQ(draft.past, (std::vector<Step>{{600000, "", "x"}, {0, wide, ""}}));
}

// The caller's undo and redo loop over `past` and `future` restores every version in turn.
TEST(DraftRecordEditTest, UndoAndRedoWalkBackThroughEveryVersion) {
  // The last edit goes from "Hi", emoji, "there" to "Hi there": the shared start is "Hi " and the
  // shared end "there", so the step takes out the emoji and the space after it.
  const std::vector<std::string> versions = {
      "", "Hi", "Hi " + grin, "Hi " + grin + " there", "Hi " + beam + " there", "Hi there"};
  Draft draft;
  for (std::size_t i = 1; i < versions.size(); ++i) {
    draft.text = versions[i];
    draft.recordEdit(versions[i - 1]);
  }
  // A new draft has no future list, and push_back needs one. The past list already exists, made by
  // recordEdit.
  draft.future.emplace();
  for (std::size_t i = versions.size() - 1; i > 0; --i) {
    // Undo takes the newest step first, because a step fits the text that stood right after it was
    // made.
    const std::optional<std::string> undone = apply(draft.past->back(), draft.text, true);
    ASSERT_TRUE(undone);
    // The step is copied over before pop_back destroys it. The step undone last thus ends up at
    // the back of future, which is where redo must start.
    draft.future->push_back(draft.past->back());
    draft.past->pop_back();
    draft.text = *undone;
    EXPECT_EQ(draft.text, versions[i - 1]);
  }
  EXPECT_TRUE(draft.past->empty());
  while (!draft.future->empty()) {
    const std::optional<std::string> redone = apply(draft.future->back(), draft.text, false);
    ASSERT_TRUE(redone);
    draft.past->push_back(draft.future->back());
    draft.future->pop_back();
    draft.text = *redone;
  }
  EXPECT_EQ(draft.text, versions.back());
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
