/*
 * Tests chat links as text and the passage anchors they may carry. Fixture cases compare writing
 * and parsing with results made by an independent implementation, and a grid of awkward ids then
 * checks that parsing undoes writing. The anchor tests cover which quotes are accepted and how a
 * quote is found again in text that has since changed.
 */
#include "QuorlCore/Model/ChatLink.hpp"

#include "QuorlCore/Platform/JSON.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// A link as the fixture writes it: the passage's two fields flattened into the link.
struct FixtureLink {
  std::string chat;
  std::optional<std::string> message;
  bool isShort = false;
  std::optional<std::int64_t> offset;
  std::optional<std::string> quote;

  // Offset and quote must come together in the fixture, as the quote is dereferenced whenever an
  // offset is present. An anchor that make() refuses leaves the link without a passage.
  ChatLink link() const {
    ChatLink result{chat, message, isShort, std::nullopt};
    if (offset) result.passage = PassageAnchor::make(*offset, *quote);
    return result;
  }
};
// One generic field list binds JSON keys to members for whichever visitor is passed as `f`; here
// that is the object reader.
constexpr auto fixtureLinkFields = [](auto&& f, auto& r) {
  f.field("chat", r.chat)
      .field("message", r.message)
      .field("short", r.isShort)
      .field("offset", r.offset)
      .field("quote", r.quote);
};
void readJSON(const JSONValue& v, FixtureLink& out) {
  fixtureLinkFields(JSONObjectReader(v), out);
}

// A case without a link states that its text must not parse as one.
struct FixtureCase {
  std::string text;
  std::optional<FixtureLink> link;
};
constexpr auto fixtureCaseFields = [](auto&& f, auto& r) {
  f.field("text", r.text).field("link", r.link);
};
void readJSON(const JSONValue& v, FixtureCase& out) {
  fixtureCaseFields(JSONObjectReader(v), out);
}

// Links written and read by tests/fixtures/generate-chat-links, on Python's Unicode database and
// urllib.parse.
JSONValue fixture() {
  // Binary mode keeps the bytes as stored, so the expected texts are compared exactly.
  std::ifstream file(std::filesystem::path(QUORL_FIXTURES) / "chat-links.json", std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return parseJSON(text.str());
}

TEST(ChatLinkTest, WritesAndReadsLikeAnIndependentURLParser) {
  const JSONValue cases = fixture();
  std::vector<FixtureCase> written;
  readJSON(*cases.object()->find("written"), written);
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(written.empty());
  for (const FixtureCase& c : written) {
    // Each case under "written" must have a link, as it is dereferenced unchecked; under "read" it
    // may be absent.
    const ChatLink link = c.link->link();
    EXPECT_EQ(link.string(), c.text);
    EXPECT_EQ(ChatLink::parse(c.text), link) << c.text;
  }

  std::vector<FixtureCase> read;
  readJSON(*cases.object()->find("read"), read);
  ASSERT_FALSE(read.empty());
  for (const FixtureCase& c : read) {
    std::optional<ChatLink> expected;
    if (c.link) expected = c.link->link();
    EXPECT_EQ(ChatLink::parse(c.text), expected) << c.text;
  }
}

TEST(ChatLinkTest, AnyLinkSurvivesWritingAndReading) {
  // The parts hold what could be mistaken for link syntax or lost in escaping: slashes, outer
  // spaces, a ready-made escape, fragment and query marks, dots, a line break and the highest code
  // point, U+10FFFF. With 14 parts as chat and as message, three passages and both forms, that
  // makes 1176 links, plus 28 without a message.
  const std::string parts[] = {
      "a", "a/b", " lead", "trail ", "%41",  "#p=1.x",           "?q",
      "é", "😀",   "..",    "~-_.",   "x\ny", "\xF4\x8F\xBF\xBF", "message"};
  for (const bool isShort : {false, true}) {
    for (const std::string& chat : parts) {
      for (const std::string& message : parts) {
        for (const std::optional<PassageAnchor>& passage :
             {std::optional<PassageAnchor>(), PassageAnchor::make(0, "#1.2 . ?%"),
              PassageAnchor::make(INT64_MAX, chat + "." + message)}) {
          const ChatLink link{chat, message, isShort, passage};
          EXPECT_EQ(ChatLink::parse(link.string()), link) << link.string();
        }
      }
      const ChatLink chatOnly{chat, std::nullopt, isShort, std::nullopt};
      EXPECT_EQ(ChatLink::parse(chatOnly.string()), chatOnly) << chatOnly.string();
    }
  }
}

// A quote must have 1 to 96 bytes and an offset must not be negative; otherwise make() returns
// nothing instead of adjusting the value.
TEST(PassageAnchorTest, BoundsOfTheQuote) {
  EXPECT_EQ(PassageAnchor::make(-1, "a"), std::nullopt);
  EXPECT_EQ(PassageAnchor::make(0, ""), std::nullopt);
  EXPECT_TRUE(PassageAnchor::make(0, std::string(96, 'a')));
  EXPECT_EQ(PassageAnchor::make(0, std::string(97, 'a')), std::nullopt);
  // The limit counts bytes: 48 two-byte letters fit, 49 do not.
  std::string accented;
  for (int i = 0; i < 49; ++i) accented += "é";
  EXPECT_EQ(PassageAnchor::make(0, accented), std::nullopt);
}

TEST(PassageAnchorTest, FoundAgainAfterTheTextChanged) {
  using Range = PassageAnchor::Range;
  // Ranges are half-open and count bytes: "dog" in "a hot dog" is 6 to 9.
  struct Case {
    const char* name;
    std::int64_t offset;
    const char* quote;
    const char* text;
    std::optional<Range> range;
  };
  // The quote is taken at its offset if it stands there; elsewhere it must occur exactly once,
  // since a guess between two places could mark the wrong passage. Overlaps count as separate
  // places: "aa" is in "xaaa" at 1 and at 2, so there is no range. Matching is by exact bytes, and
  // a range may even start inside a visible character, as the lone accent at 1 to 3 does.
  const Case cases[] = {
      {"still at its offset, though it occurs twice", 4, "cat", "cat cat", Range{4, 7}},
      {"moved, occurring once", 0, "dog", "a hot dog", Range{6, 9}},
      {"moved, occurring twice", 0, "cat", "the cat, the cat", std::nullopt},
      {"overlapping occurrences", 9, "aa", "xaaa", std::nullopt},
      {"gone", 0, "fish", "no such thing", std::nullopt},
      {"offset past the end", 99, "end", "the end", Range{4, 7}},
      {"offset at the end", 3, "x", "abc", std::nullopt},
      {"no case folding", 0, "Cat", "cat", std::nullopt},
      {"no normalisation", 0, "\xC3\xA9", "e\xCC\x81", std::nullopt},
      {"after the first occurrence's whole character", 99, "e", "e\xCC\x81 e", std::nullopt},
      {"after a cluster the quote begins inside", 0, "\xCC\x81", "e\xCC\x81x", Range{1, 3}},
  };
  for (const Case& c : cases) {
    const auto anchor = PassageAnchor::make(c.offset, c.quote);
    // Each case needs a valid anchor, because the next line dereferences it.
    ASSERT_TRUE(anchor) << c.name;
    EXPECT_EQ(anchor->range(c.text), c.range) << c.name;
  }
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
