/*
 * Pins down what callers may rely on from Regex: byte offsets, matching anchored inside a region,
 * groups that took no part, replacement templates and the exception for a bad pattern. The tests
 * share no state.
 */
#include "QuorlCore/Platform/Regex.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quorl {
namespace QUORL_FILE_SCOPE {

TEST(Regex, HorizontalSpaceLookAheadAndByteOffsets) {
  const Regex breaks(R"((?:<br\h*\/?>)+)");
  EXPECT_TRUE(breaks.matchesWhole("<br><br \t/>"));
  EXPECT_FALSE(breaks.matchesWhole("<br>\n<br>"));

  // Offsets are UTF-8 bytes, also after multi-byte characters.
  const Regex word("(?!ab)[a-z]+");
  // The two-byte é fills offsets 0 and 1 and the space 2, so "abc" starts at 3 and the match one
  // byte later.
  const auto match = word.find("\xC3\xA9 abc dx");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->begin(), 4u); // "bc": "abc" is refused by the look-ahead at its start
  EXPECT_EQ(match->group("\xC3\xA9 abc dx", 0), "bc");
}

TEST(Regex, RegionsAnchorAndGroupsMayBeAbsent) {
  const std::string text = "one\n  [x] two";
  const Regex box(R"(^\h*\[([ xX])\](?:\h|$)|^(none))");
  EXPECT_FALSE(box.matchAt(text, 0, 3));
  const auto match = box.matchAt(text, 4);
  ASSERT_TRUE(match);
  EXPECT_EQ(match->group(text, 1), "x");
  EXPECT_FALSE(match->groups[2]);
  EXPECT_EQ(match->group(text, 2), "");
}

TEST(Regex, ReplaceAllExpandsTemplates) {
  const Regex pair(R"((\w+)=(\w+))");
  // The C++ literal holds \$0, where the backslash keeps the dollar sign as plain text.
  EXPECT_EQ(pair.replaceAll("a=1, b=2", "$2:$1 \\$0"), "1:a $0, 2:b $0");
  EXPECT_EQ(pair.replaceAll("none here", "$0"), "none here");

  int count = 0;
  // Returning false ends the walk, so c=3 is not visited.
  pair.forEachMatch("a=1 b=2 c=3", [&](const Regex::Match&) { return ++count < 2; });
  EXPECT_EQ(count, 2);
}

TEST(Regex, InvalidPatternIsAProgrammingError) {
  EXPECT_THROW(Regex("(unclosed"), std::logic_error);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
