#include "QuorlCore/Model/MessageLabels.hpp"

#include "QuorlCore/Platform/Text.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace {

TEST(FirstWordsTest, StripsLightMarkdownAndFoldsWhiteSpace) {
  struct Case {
    const char* text;
    std::int64_t limit;
    const char* expected;
  };
  const Case cases[] = {
      {"anything", 0, ""},
      {"anything", -3, ""},
      {"# Heading", 20, "Heading"},
      {"> _quoted_ text", 20, "quoted_ text"},
      {"**bold** and **more**", 30, "bold and more"},
      {"a `code` b", 20, "a code b"},
      {"one\n\n  two\tthree", 30, "one two three"},
      {"single * and _ stay", 30, "single * and _ stay"},
      {"   \n\t", 10, ""},
      {"12345", 5, "12345"},
      {"123456", 5, "12345…"},
      {"1234 6789", 5, "1234…"},
      // Characters are grapheme clusters: a flag and an accented letter count one each.
      {"🇩🇪e\u0301xy", 3, "🇩🇪e\u0301x…"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(firstWords(c.text, c.limit), c.expected) << c.text << " / " << c.limit;
  }
}

TEST(FirstWordsTest, ALongTextIsCutToTheLimit) {
  std::string huge = "**" + std::string(2'000'000, 'y') + "**";
  std::string result = firstWords(huge, 90);
  EXPECT_EQ(graphemeCount(result), 91u);
  EXPECT_EQ(result.substr(result.size() - 3), "…");
}

} // namespace
} // namespace quorl
