/*
 * Checks the figures shown about a draft: its models' context windows, the estimated prompt size,
 * the money spent and the warnings. Models are looked up in a small catalogue built by hand, and
 * the entries found there feed the help text. The spend line and the warnings chip are built from
 * literal values and compared word for word.
 */
#include "Quorl/Canvas/SpendEstimate.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

CatalogModel model(std::string id, std::optional<std::int64_t> context, bool draws = false) {
  CatalogModel entry{.id = std::move(id), .context_length = context};
  // Without this flag the architecture stays unset, which contextWindow treats as a model that
  // writes text and so gives it an entry.
  if (draws)
    entry.architecture =
        CatalogModel::Architecture{.output_modalities = std::vector<std::string>{"image"}};
  return entry;
}

TEST(SpendEstimate, ContextWindowsAndTheirHelp) {
  // The zero and negative lengths must come out as unknown, not as numbers. The second gpt-4o
  // entry, with a length of 1, would show up in the result if a later duplicate won.
  const std::vector<CatalogModel> catalog = {
      model("openai/gpt-4o", 128000), model("google/gemini-image", 32000, true),
      model("tiny/zero", 0), model("tiny/negative", -5), model("openai/gpt-4o", 1)};
  const std::vector<ContextWindowEntry> entries = SpendEstimate::contextWindow(
      {"openai/gpt-4o", "google/gemini-image", "tiny/zero", "tiny/negative", "missing/one"},
      catalog);
  // Recipe order; the drawing model has no entry; the first catalogue match counts.
  EXPECT_EQ(entries, (std::vector<ContextWindowEntry>{{"openai/gpt-4o", 128000},
                                                      {"tiny/zero", std::nullopt},
                                                      {"tiny/negative", std::nullopt},
                                                      {"missing/one", std::nullopt}}));
  EXPECT_FALSE(SpendEstimate::custom(entries));
  // This id starts with "@" and a UUID before the slash, unlike the provider names above; one such
  // entry is enough, even with a known window.
  EXPECT_TRUE(SpendEstimate::custom({{"@11111111-1111-4111-8111-111111111111/llama3", 8192}}));
  // The prompt's size comes first, then one line for each entry in order, named by the part of its
  // id after the slash.
  EXPECT_EQ(SpendEstimate::help(12345, entries, "en_US"), "Estimated next prompt · 12,345 tokens\n"
                                                          "gpt-4o · 128,000 tokens\n"
                                                          "zero · unknown window\n"
                                                          "negative · unknown window\n"
                                                          "one · unknown window");
  // The short form keeps one decimal: 12345 / 1000 = 12.345 becomes 12.3k.
  EXPECT_EQ(SpendEstimate::text(12345, "en_US"), "~12.3k");
  // A draft whose only model draws gets no estimate at all.
  EXPECT_TRUE(SpendEstimate::contextWindow({"google/gemini-image"}, catalog).empty());
}

TEST(SpendEstimate, SpendLineDots) {
  const Spend reply{.title = "Last reply", .cost = 0.5};
  const Spend chat{.title = "Chat total", .cost = 1.25, .unknown = 2};
  using Pieces = std::vector<SpendLine::Piece>;
  // With no spend there is nothing to separate, so the context figure that follows gets no leading
  // dot.
  EXPECT_EQ((SpendLine{.spends = {}, .followedByContext = true}.pieces()), Pieces{});
  EXPECT_EQ((SpendLine{.spends = {chat}}.pieces()),
            (Pieces{{"$1.25 + 2 unknown", "Chat total · $1.25 + 2 unknown"}}));
  const Pieces both = SpendLine{.spends = {reply, chat}, .followedByContext = true}.pieces();
  // Two spends, one dot between them and one before the context figure make four; the indexing
  // below depends on that count.
  ASSERT_EQ(both.size(), 4u);
  EXPECT_EQ(both[0].text, "$0.50");
  EXPECT_TRUE(both[1].separator());
  EXPECT_EQ(both[1].text, "·");
  EXPECT_EQ(both[2].detail, "Chat total · $1.25 + 2 unknown");
  EXPECT_TRUE(both[3].separator());
}

TEST(SpendEstimate, WarningsChipCountsAndColour) {
  EXPECT_FALSE(WarningsChip::of({}));
  const auto one = WarningsChip::of({Caution{.text = "Images will be dropped."}});
  ASSERT_TRUE(one);
  // The labels run from the longest to the shortest, so a narrow place can fall back to the bare
  // number.
  EXPECT_EQ(one->labels(), (std::vector<std::string>{"1 warning", "1"}));
  EXPECT_FALSE(one->blocks);
  const auto three = WarningsChip::of(
      {Caution{.text = "A"}, Caution{.text = "B", .blocks = true}, Caution{.text = "C"}});
  EXPECT_EQ(three->labels(), (std::vector<std::string>{"3 warnings", "3"}));
  EXPECT_EQ(three->accessibilityLabel(), "3 warnings");
  EXPECT_EQ(three->help, "A\nB\nC");
  // One blocking caution colours the whole chip.
  EXPECT_TRUE(three->blocks);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
