/*
 * Covers the plain values of a caution and of a search hit: their defaults, the localised titles
 * of remedies, and what makes two of them the same. No store or network is involved.
 */
#include "QuorlCore/Model/Caution.hpp"

#include "QuorlCore/Model/SearchHit.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace quorl {
namespace QUORL_FILE_SCOPE {

TEST(CautionTest, DefaultsAndRemedyTitles) {
  const Caution caution{.id = "tool-models", .text = "gpt-4 cannot call tools."};
  EXPECT_EQ(caution.detail, "");
  EXPECT_TRUE(caution.remedies.empty());
  EXPECT_FALSE(caution.blocks);

  using Remedy = Caution::Remedy;
  struct Case {
    Remedy remedy;
    std::int64_t count;
    const char* english;
    const char* german;
  };
  // Names in a title lose the provider before the slash but keep a suffix such as ":free". They
  // are listed only while fewer than `count` are left out: two of three are named, two of two are
  // not. The locale changes only how names are joined, with "und" and no comma before it in
  // German.
  const Case cases[] = {
      {Remedy::trim(true), 2, "Allow trimming", "Allow trimming"},
      {Remedy::trim(false), 2, "Don't trim", "Don't trim"},
      {Remedy::leaveOut({"openai/gpt-4"}), 3, "Remove gpt-4", "Remove gpt-4"},
      {Remedy::leaveOut({"openai/gpt-4", "x/y:free"}), 3, "Remove gpt-4 and y:free",
       "Remove gpt-4 und y:free"},
      {Remedy::leaveOut({"a/one", "b/two", "c/three"}), 5, "Remove one, two, and three",
       "Remove one, two und three"},
      // Leaving every model out would leave nothing to send.
      {Remedy::leaveOut({"a/one", "b/two"}), 2, "Choose models", "Choose models"},
      {Remedy::leaveOut({"a/one", "b/two"}), 1, "Choose models", "Choose models"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.remedy.title(c.count, "en_US"), c.english);
    EXPECT_EQ(c.remedy.title(c.count, "de_DE"), c.german);
  }

  // Six entries hold two equal pairs, so four remain. This needs hash and equality to agree, and
  // both to tell apart the flag of a trim and the models of a leaveOut.
  const std::unordered_set<Remedy> remedies{Remedy::trim(true),      Remedy::trim(true),
                                            Remedy::trim(false),     Remedy::leaveOut({"a"}),
                                            Remedy::leaveOut({"a"}), Remedy::leaveOut({"b"})};
  EXPECT_EQ(remedies.size(), 4u);
}

TEST(SearchHitTest, IdentifiedByMessageElseChat) {
  SearchHit hit{.chat = "C", .title = "Title", .excerpt = "…"};
  EXPECT_EQ(hit.id(), "C");
  EXPECT_TRUE(hit.matchedText.empty());
  EXPECT_FALSE(hit.passage);
  hit.message = "M";
  EXPECT_EQ(hit.id(), "M");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
