/*
 * Pins down how search text splits into terms and filters, how the terms become full-text query
 * strings, and which loaded messages they match. Two table-driven tests compare the fields
 * SearchQuery fills on construction and the strings recallPasses() builds from them. The last test
 * hands messages to accepts() and hit() and checks the excerpt cut around the match.
 */
#include "QuorlCore/Recall/SearchQuery.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Strings = std::vector<std::string>;

struct ParseCase {
  std::string text;
  bool tagFilters;
  Strings words, phrases, models, tags;
};

TEST(SearchQueryTest, TextSplitsIntoWordsPhrasesAndFilters) {
  // With tagFilters off, tag:work stays a word while model:gpt is still taken as a filter. A
  // prefix counts only in lower case and with a value after it, and a quote that is never closed
  // stays part of its word.
  const ParseCase cases[] = {
      {"\"red fox\" model:gpt tag:work lazy", true, {"lazy"}, {"red fox"}, {"gpt"}, {"work"}},
      {"\"red fox\" model:gpt tag:work lazy",
       false,
       {"tag:work", "lazy"},
       {"red fox"},
       {"gpt"},
       {}},
      {"\u201Cred fox\u201D \u201Dword", false, {"\u201Dword"}, {"red fox"}, {}, {}},
      {"\"open quote and more", false, {"\"open", "quote", "and", "more"}, {}, {}, {}},
      {"tag: model: Model:x", true, {"tag:", "model:", "Model:x"}, {}, {}, {}},
      {"tag:\"two words\" tag:\"open", true, {}, {}, {}, {"two words", "\"open"}},
      {"\"\" a\u3000b\n\tc", false, {"a", "b", "c"}, {""}, {}, {}},
      {"東京 \"タワー 見学\" model:@abc/m", false, {"東京"}, {"タワー 見学"}, {"@abc/m"}, {}},
      // A quote after a word is part of the word; a phrase needs its quote at the start.
      {"say\"hi\" \"x\"y", false, {"say\"hi\"", "y"}, {"x"}, {}, {}},
      // A combining mark is part of the character before it, so "model:" + U+0301 is six
      // characters: a word, not a filter.
      {"cafe\u0301 model:\u0301", false, {"cafe\u0301", "model:\u0301"}, {}, {}, {}},
  };
  for (const ParseCase& c : cases) {
    const SearchQuery query(c.text, c.tagFilters);
    EXPECT_EQ(query.words, c.words) << c.text;
    EXPECT_EQ(query.phrases, c.phrases) << c.text;
    EXPECT_EQ(query.models, c.models) << c.text;
    EXPECT_EQ(query.tags, c.tags) << c.text;
  }
  // A tag beside a model filter does not count as tags only, and neither does an empty text.
  EXPECT_TRUE(SearchQuery("tag:a tag:\"b c\"", true).tagsOnly());
  EXPECT_FALSE(SearchQuery("tag:a model:x", true).tagsOnly());
  EXPECT_FALSE(SearchQuery("", true).tagsOnly());
  // A phrase wins over a word that stands before it, and a filter alone gives no lead.
  EXPECT_EQ(SearchQuery("alpha \"beta gamma\"").lead(), "beta gamma");
  EXPECT_EQ(SearchQuery("alpha").lead(), "alpha");
  EXPECT_EQ(SearchQuery("model:x").lead(), std::nullopt);
}

struct PassCase {
  std::string text;
  std::vector<SearchQuery::Pass> passes;
};

TEST(SearchQueryTest, PassesQuoteEveryTermSoNoOperatorComesFromTheText) {
  using P = SearchQuery::Pass;
  std::string sixty;
  // Two-digit numbers keep sorted order equal to number order, so the 48 terms the first pass
  // holds are w10 to w57.
  for (int i = 10; i < 70; ++i) sixty += "w" + std::to_string(i) + " ";
  std::string first48;
  for (int i = 10; i < 58; ++i)
    first48 += std::string(first48.empty() ? "" : " AND ") + "\"w" + std::to_string(i) + "\"*";
  // Terms are expected in sorted order, "fox" before "red". A word becomes a quoted prefix match,
  // a phrase gets no star, and a quote inside a word is doubled. Several words add a second pass
  // joined by OR, whose flag is false when the text itself asked for "or" or "|". The word "the"
  // is dropped beside a phrase but kept when it stands alone.
  const PassCase cases[] = {
      {"fox", {P{"\"fox\"*", false}}},
      {"red fox", {P{"\"fox\"* AND \"red\"*", false}, P{"(\"fox\"* OR \"red\"*)", true}}},
      {"red or fox", {P{"\"fox\"* AND \"red\"*", false}, P{"(\"fox\"* OR \"red\"*)", false}}},
      {"red|fox", {P{"\"fox\"* AND \"red\"*", false}, P{"(\"fox\"* OR \"red\"*)", false}}},
      {"the", {P{"\"the\"*", false}}},
      {"the \"fox hunt\"", {P{"\"fox hunt\"", false}}},
      {"*** -- fox", {P{"\"fox\"*", false}}},
      {"say\"hi", {P{"\"say\"\"hi\"*", false}}},
      {"NEAR(a b) fox^ col:x",
       {P{"\"NEAR(a\"* AND \"b)\"* AND \"col:x\"* AND \"fox^\"*", false},
        P{"(\"NEAR(a\"* OR \"b)\"* OR \"col:x\"* OR \"fox^\"*)", true}}},
      {std::string("nul\0byte", 8),
       {P{"\"byte\"* AND \"nul\"*", false}, P{"(\"byte\"* OR \"nul\"*)", true}}},
      {"\"a\x01\"\"b\"", {P{"\"a \" AND \"b\"", false}}},
      {sixty, {P{first48, false}}},
      {"OR or", {}},
      {"", {}},
      {"tag:x", {P{"\"tag:x\"*", false}}},
  };
  for (const PassCase& c : cases) {
    std::vector<SearchQuery::Pass> passes = SearchQuery(c.text).recallPasses(false);
    // Sixty words give a second pass too; only its first matters here.
    if (c.text == sixty) passes.resize(1);
    EXPECT_EQ(passes, c.passes) << c.text;
  }
  // With nothing to search for, true gives one default pass where false gives none.
  EXPECT_THAT(SearchQuery("").recallPasses(true), ElementsAre(SearchQuery::Pass{}));
  EXPECT_THAT(SearchQuery("tag:x", true).recallPasses(false), IsEmpty());
}

TEST(SearchQueryTest, LoadedMessagesMatchIgnoringCaseWithAnExcerptAroundTheLead) {
  const SearchQuery query("FOX \"lazy dog\" model:GPT");
  Message message{.text = "The quick brown fox jumps over the lazy dog", .model = "openai/gpt-4o"};
  // The text overload passes over the model filter, which is checked only when a whole Message is
  // given.
  EXPECT_TRUE(query.accepts(message.text));
  EXPECT_TRUE(query.accepts(message));
  EXPECT_FALSE(query.accepts("a fox alone"));
  EXPECT_FALSE(SearchQuery("cafe").accepts("café"));
  EXPECT_TRUE(SearchQuery("").accepts("anything"));
  message.model = "vendor/other";
  EXPECT_FALSE(query.hit(message, "C", "Title").has_value());

  std::string text(10, 'a');
  text += "Needle";
  text += std::string(490, 'b') + "needle" + std::string(300, 'c');
  // The match starts at 10, less than the usual 30 characters of lead-in, so the excerpt begins at
  // 0: 10 + 6 + 109 makes 125. The second needle, at 506, stays out.
  const std::optional<SearchHit> early = SearchQuery("NEEDLE").hit(Message{.text = text}, "C", "T");
  ASSERT_TRUE(early.has_value());
  EXPECT_EQ(early->excerpt, text.substr(0, 125));
  EXPECT_THAT(early->matchedText, ElementsAre("NEEDLE"));
  EXPECT_EQ(early->chat, "C");
  EXPECT_FALSE(early->partial);

  // "ünïcode" is 7 characters but 9 bytes: 30 + 7 + 88 makes 125, while counting bytes would leave
  // room for two fewer y's.
  const std::string late = std::string(500, 'x') + "ünïcode" + std::string(200, 'y');
  const std::optional<SearchHit> found = SearchQuery("ÜNÏ").hit(Message{.text = late}, "C", "T");
  ASSERT_TRUE(found.has_value());
  // Thirty characters before the match, 125 in all; "ü" and "ï" are one character each.
  EXPECT_EQ(found->excerpt, std::string(30, 'x') + "ünïcode" + std::string(88, 'y'));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
