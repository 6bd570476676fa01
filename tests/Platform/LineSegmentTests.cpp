#include "QuorlCore/Platform/Text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

std::vector<std::string> lineSegments(std::string_view text, std::size_t limit = 1000) {
  std::vector<std::string> pieces;
  forEachLineSegment(text, [&](std::size_t start, std::size_t end) {
    pieces.emplace_back(text.substr(start, end - start));
    return pieces.size() < limit;
  });
  return pieces;
}

TEST(LineSegments, PiecesEndWhereALineMayBreak) {
  EXPECT_TRUE(lineSegments("").empty());
  // Spaces stay with the word before them; a hyphen between letters allows a break after it.
  EXPECT_EQ(lineSegments("hello world-wide, ok"),
            (std::vector<std::string>{"hello ", "world-", "wide, ", "ok"}));
  // Ideographs break between each other; a non-breaking space never breaks.
  EXPECT_EQ(lineSegments("日本語"), (std::vector<std::string>{"日", "本", "語"}));
  EXPECT_EQ(lineSegments("10\xC2\xA0kg of"), (std::vector<std::string>{"10\xC2\xA0kg ", "of"}));
  // A line feed ends its piece.
  EXPECT_EQ(lineSegments("a\nb"), (std::vector<std::string>{"a\n", "b"}));
  // Stopping early reads no further.
  EXPECT_EQ(lineSegments("one two three", 2), (std::vector<std::string>{"one ", "two "}));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
