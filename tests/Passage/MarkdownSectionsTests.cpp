/*
 * Checks how a list of Markdown blocks is laid out as a SectionPlan: which neighbours merge into
 * one run, what gap, indent and quote bars each section gets, and how tall it is guessed to be.
 * Some blocks are built by hand so that a single field differs from a plain paragraph; others come
 * from the parser. Most plans start from `layoutOf`, and a test then changes the width, scale or
 * grouping it cares about. Gaps come from `blockSpacing` unscaled, and the plan multiplies them by
 * the layout's scale. The later tests cover long texts: cutting them into pieces, and choosing
 * where a preview of the last part may begin.
 */
#include "Quorl/Passage/FormulaImages.hpp"
#include "Quorl/Passage/MarkdownSections.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using Block = MarkdownDocument::Block;

// The text is taken as it is, not parsed as Markdown, so the other fields keep their defaults
// until a helper or test sets them.
Block paragraph(std::int64_t id, std::string text = "text") {
  return Block(id, StyledText(std::move(text)));
}

// Works on its own copy. A language is what marks the block as code for spacing, planning and
// splitting.
Block withCode(Block block) {
  block.language = std::string("swift");
  return block;
}

// Formula images answered from a table: a formula missing from it is pending.
class FakeFormulaImages final : public FormulaImages {
 public:
  // Keyed by the LaTeX alone: the colour and the number passed to `image` do not affect the
  // answer.
  std::map<std::string, FormulaLookup> answers;
  int asked = 0;

  // Replaces an earlier answer for the same formula, which lets one test take "x" from pending to
  // 120, then 190, then 100 points wide.
  void ready(const std::string& latex, double width) {
    auto image = std::make_shared<FormulaImage>();
    image->width = width;
    answers[latex] = {.state = FormulaState::ready, .image = image};
  }
  FormulaLookup image(const Formula& formula, const RGB&, double) override {
    ++asked;
    const auto found = answers.find(formula.latex);
    return found == answers.end() ? FormulaLookup{} : found->second;
  }
};

// The block's text and the formula's source keep the dollar signs, while `latex` goes without them
// and is the key the fake images are looked up by.
Block displayFormula(std::int64_t id, std::string latex, int nesting = 0) {
  Block block = paragraph(id, "$$" + latex + "$$");
  block.formula = Formula{.source = "$$" + latex + "$$", .latex = latex, .display = true};
  block.nesting = nesting;
  return block;
}

std::vector<ParagraphRun> runsOf(const std::vector<Block>& blocks,
                                 std::optional<std::int64_t> cited = std::nullopt) {
  return MarkdownSections::paragraphRuns(blocks, cited);
}

TEST(ParagraphRuns, OrdinaryBlocksMergeInSixesAndOthersStandAlone) {
  EXPECT_TRUE(runsOf({}).empty());

  std::vector<Block> seven;
  for (int i = 0; i < 7; ++i) seven.push_back(paragraph(i));
  // Runs are half-open index ranges and hold at most six blocks, so seven paragraphs give 0 to 6
  // and 6 to 7.
  EXPECT_EQ(runsOf(seven), (std::vector<ParagraphRun>{{0, 6}, {6, 7}}));

  // Headings and list items are ordinary; every kind of solitary block breaks the run.
  const auto mixed = MarkdownDocument::parse("# Title\n\nOne\n\n- item\n\n```\ncode\n```\n\nTwo\n\n"
                                             "> quoted\n\nThree\n\n---\n\n| a |\n|---|\n| b |\n\n"
                                             "Four[^n]\n\n[^n]: The note.\n");
  std::vector<std::string> shapes;
  for (const ParagraphRun& run : runsOf(mixed)) {
    shapes.push_back(std::to_string(run.start) + "-" + std::to_string(run.end));
  }
  // In order: title, One, item, code, Two, quote, Three, rule, table, Four, note. The first three
  // merge as 0-3. Four stays alone because the footnote after it does not join an ordinary
  // paragraph.
  ASSERT_EQ(mixed.size(), 11u);
  EXPECT_EQ(shapes, (std::vector<std::string>{"0-3", "3-4", "4-5", "5-6", "6-7", "7-8", "8-9",
                                              "9-10", "10-11"}));

  // A cited block stands alone in the middle of paragraphs and splits them.
  std::vector<Block> five;
  for (int i = 0; i < 5; ++i) five.push_back(paragraph(10 + i));
  // The cited value is a block id, not an index: id 12 sits at index 2. Id 99 matches no block, so
  // the next check finds all five merged.
  EXPECT_EQ(runsOf(five, 12), (std::vector<ParagraphRun>{{0, 2}, {2, 3}, {3, 5}}));
  EXPECT_EQ(runsOf(five, 99), (std::vector<ParagraphRun>{{0, 5}}));
}

// Nesting 1 is the top level of a list. Items are neighbours in one list when their `listID` is
// the same.
Block item(std::int64_t id, std::int64_t list, int nesting = 1) {
  Block block = paragraph(id);
  block.nesting = nesting;
  block.listID = list;
  block.prefix = "•";
  return block;
}

// Each block of a note carries its number, but `startsNote` is set just for the first. That flag
// separates the gap before a new note, 6, from the one between paragraphs of the same note, 8.
Block note(std::int64_t id, int number, bool starts) {
  Block block = paragraph(id);
  block.noteNumber = number;
  block.startsNote = starts;
  return block;
}

// Some pairs satisfy more than one rule, so their order matters. A first footnote below a rule
// gets 18, the footnote gap, although a rule is a neighbour too.
TEST(BlockSpacing, FirstMatchingRuleWins) {
  Block heading1 = paragraph(1);
  heading1.heading = 1;
  Block heading3 = paragraph(1);
  heading3.heading = 3;
  Block rule = paragraph(1);
  rule.isRule = true;
  Block firstNote = note(1, 1, true);
  firstNote.startsNotes = true;
  Block boldLead(1, StyledText("Steps:", {.intents = InlineIntent::stronglyEmphasized}));
  Block halfBold(1, StyledText("Steps:", {.intents = InlineIntent::stronglyEmphasized}));
  // The appended words are not bold, so the line no longer counts as a bold lead-in and the gap
  // before the list grows from 10 to 17.
  halfBold.mutableValue().append(" then");
  Block continuing = item(2, 7);
  continuing.continues = true;
  Block deep = item(2, 7, 2);
  Block shortItems = item(2, 7);
  // A typical length of 80 still counts as short and gives 7; the 81 below gives 15, as does an
  // item with no typical length.
  shortItems.typicalItemLength = 80;
  Block longItems = item(2, 7);
  longItems.typicalItemLength = 81;
  Block table = paragraph(2);
  table.table = MarkdownDocument::Table{};
  Block quoted = paragraph(2);
  quoted.quotes = {5};
  Block quotedItem = item(2, 7);
  // The lead-in stands outside this quote, so it does not belong to the list and the plain gap of
  // 17 applies instead of 10.
  quotedItem.quotes = {5};

  struct Case {
    const char* name;
    Block above;
    Block below;
    double gap;
  };
  const std::vector<Case> cases = {
      {"first footnote, even after a rule", rule, firstNote, 18},
      {"second note starts", note(1, 1, true), note(2, 2, true), 6},
      {"note's second paragraph", note(1, 1, true), note(2, 1, false), 8},
      {"rule below a heading", heading1, rule, 16},
      {"heading 2 after a paragraph", paragraph(1),
       [] {
         Block b = paragraph(2);
         b.heading = 2;
         return b;
       }(),
       28},
      {"heading 3 after a paragraph", paragraph(1), heading3, 24},
      {"paragraph after a heading", heading1, paragraph(2), 10},
      {"bold lead-in before a list", boldLead, item(2, 7), 10},
      {"partly bold line before a list", halfBold, item(2, 7), 17},
      {"bold lead-in outside the list's quote", boldLead, quotedItem, 17},
      {"items of two lists", item(1, 7), item(2, 8), 17},
      {"list after an unlisted item", item(1, 7),
       [] {
         Block b = item(2, 7);
         // Nesting and bullet still look like an item's, but without a list id it is no neighbour
         // in list 7.
         b.listID.reset();
         return b;
       }(),
       17},
      {"continuing paragraph", item(1, 7), continuing, 14},
      {"nested item", item(1, 7), deep, 7},
      {"short top-level items", item(1, 7), shortItems, 7},
      {"long top-level items", item(1, 7), longItems, 15},
      {"items without a typical length", item(1, 7), item(2, 7), 15},
      {"code after a paragraph", paragraph(1), withCode(paragraph(2)), 12},
      {"table before a paragraph", table, paragraph(2), 12},
      {"formula after a paragraph", paragraph(1), displayFormula(2, "x"), 12},
      {"list after a plain paragraph falls through", paragraph(1), item(2, 7), 17},
      {"paragraph after a quote", quoted, paragraph(3), 17},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(blockSpacing(c.above, c.below, 80), c.gap) << c.name;
  }
}

// The marker width is a fixed 16 whatever the scale, so expected insets can be worked out by hand.
// Grouping is on; tests that want one section per block turn it off.
MarkdownSections::Layout layoutOf(double width, double scale = 1) {
  MarkdownSections::Layout layout;
  layout.width = width;
  layout.scale = scale;
  layout.grouped = true;
  layout.markerWidth = [](const Block&) { return 16.0; };
  return layout;
}

TEST(FormulaFit, NeedsATypesetImageNarrowerThanTheColumnLessItsIndent) {
  FakeFormulaImages images;
  // A fractional width shows that the image is rounded up to 300 before the indent is added.
  images.ready("wide", 299.2);
  images.answers["bad"] = {.state = FormulaState::failed};
  const FormulaFitting typesetting{.images = &images};

  // A block without a formula fits even a column one point wide.
  EXPECT_TRUE(formulaFits(paragraph(1), 1, 1, typesetting));
  // ceil(299.2) + 18 + 1 = 319; a list level adds 18 for the item and 18 more.
  EXPECT_TRUE(formulaFits(displayFormula(1, "wide"), 319, 1, typesetting));
  EXPECT_FALSE(formulaFits(displayFormula(1, "wide"), 318.9, 1, typesetting));
  // At nesting 1 the need grows by one indent: 319 + 18 = 337, so 336 is a point short.
  EXPECT_TRUE(formulaFits(displayFormula(1, "wide", 1), 337, 1, typesetting));
  EXPECT_FALSE(formulaFits(displayFormula(1, "wide", 1), 336, 1, typesetting));
  // The indent follows the scale: 300 + 2 × 18 + 1 = 337, just more than 336.
  EXPECT_FALSE(formulaFits(displayFormula(1, "wide"), 336, 2, typesetting));
  // Not typeset yet, rejected, or no typesetter at all: it does not fit.
  EXPECT_FALSE(formulaFits(displayFormula(1, "pending"), 5000, 1, typesetting));
  EXPECT_FALSE(formulaFits(displayFormula(1, "bad"), 5000, 1, typesetting));
  // Default fitting holds no images, so even the formula that was ready above cannot fit.
  EXPECT_FALSE(formulaFits(displayFormula(1, "wide"), 5000, 1, {}));
}

TEST(BlockChoice, LongStreamingRepliesUseTheStreamAndOnlyUnseenFinishedMessagesGroup) {
  // The two lengths sit on either side of the limit: 4096 bytes already count as long, 4095 do
  // not.
  const std::string shortText(4095, 'a');
  const std::string longText(4096, 'a');
  struct Case {
    const char* name;
    // Held by reference, so the two strings above must outlive the table.
    const std::string& source;
    bool live;
    bool streamHasBlocks;
    std::optional<std::string_view> streamedID;
    BlockChoice choice;
    bool follows;
  };
  // The first flag of the choice says to use the stream's blocks, the second to group. A message
  // that streamed here, with both ids "m1", stays ungrouped after it finishes; one with no
  // streamed id or another's is grouped. The last column differs from the first flag in the final
  // case: a long live text is followed even while the stream has no blocks to show.
  const std::vector<Case> cases = {
      {"finished, never seen live", longText, false, true, std::nullopt, {false, true}, false},
      {"finished after streaming here", longText, false, true, "m1", {false, false}, false},
      {"another message seen live", shortText, false, false, "m0", {false, true}, false},
      {"short live reply", shortText, true, true, "m1", {false, false}, false},
      {"long live reply, stream ready", longText, true, true, "m1", {true, false}, true},
      {"long live reply, stream empty", longText, true, false, "m1", {false, false}, true},
  };
  for (const Case& c : cases) {
    const MarkdownSource source{.source = c.source,
                                .live = c.live,
                                .streamHasBlocks = c.streamHasBlocks,
                                .messageID = "m1",
                                .streamedID = c.streamedID};
    EXPECT_EQ(source.choose(), c.choice) << c.name;
    EXPECT_EQ(source.followedText().has_value(), c.follows) << c.name;
  }
}

TEST(SectionPlan, EmptyAndSingleBlocks) {
  EXPECT_TRUE(MarkdownSections::plan({}, layoutOf(600)).sections.empty());
  const std::vector<Block> one = {paragraph(4)};
  const SectionPlan plan = MarkdownSections::plan(one, layoutOf(600));
  ASSERT_EQ(plan.sections.size(), 1u);
  EXPECT_EQ(plan.sections[0].kind, Section::Kind::block);
  EXPECT_EQ(plan.sections[0].top, 0);
  // The anchor is the block's id, 4, not its index.
  EXPECT_EQ(plan.sections[0].anchor, 4);
}

TEST(SectionPlan, RunsCarryTheirGapsAndBlockViewsTheirIndents) {
  const auto blocks =
      MarkdownDocument::parse("Intro\n\n## Part\n\nBody\n\n```c\nint x;\n```\n\n"
                              "- first\n\n  more of it\n\n  ```\n  in item\n  ```\n");
  // Intro, heading, body, code, item, further paragraph, code in the item. The two code blocks cut
  // the rest into two runs, which makes four sections.
  ASSERT_EQ(blocks.size(), 7u);
  MarkdownSections::Layout layout = layoutOf(500, 1.5);
  layout.maxBlockWidth = 700;
  const SectionPlan plan = MarkdownSections::plan(blocks, layout);
  ASSERT_EQ(plan.sections.size(), 4u);

  const Section& run = plan.sections[0];
  EXPECT_EQ(run.kind, Section::Kind::paragraphs);
  EXPECT_EQ(run.end, 3u);
  EXPECT_EQ(run.top, 0);
  // One entry for each joint inside the run: three blocks have two, 28 above the heading and 10
  // below it, each times the scale. The gap after the run belongs to the next section's `top`.
  EXPECT_EQ(run.spacingAfter, (std::vector<double>{28 * 1.5, 10 * 1.5}));

  const Section& code = plan.sections[1];
  EXPECT_EQ(code.content, BlockContent::code);
  EXPECT_EQ(code.top, 12 * 1.5);
  EXPECT_EQ(code.inset, 0);
  EXPECT_EQ(code.contentWidth, 500);
  EXPECT_EQ(code.contentMaxWidth, 700);
  // Code drawn 700 wide still reports the middle of the 500-point column, 250, not its own middle
  // of 350.
  EXPECT_EQ(plan.readingCenter(code, 700), 250);

  // The item and its further paragraph form one run, 14 apart.
  const Section& items = plan.sections[2];
  EXPECT_EQ(items.kind, Section::Kind::paragraphs);
  EXPECT_EQ(items.spacingAfter, (std::vector<double>{14 * 1.5}));

  // Code inside the item lines up with the item's text: no level indent at nesting 1, the marker.
  const Section& nested = plan.sections[3];
  EXPECT_EQ(nested.content, BlockContent::code);
  EXPECT_EQ(nested.inset, 16);
  // The marker's 16 points come off both limits: 500 - 16 = 484 and 700 - 16 = 684.
  EXPECT_EQ(nested.contentWidth, 484);
  EXPECT_EQ(nested.contentMaxWidth, 684);
}

TEST(SectionPlan, QuotesGetBarsThatJoinWithinOneQuote) {
  const auto blocks = MarkdownDocument::parse("Before\n\n> Outer\n>\n> > Inner one\n> >\n"
                                              "> > Inner two\n\nAfter\n");
  ASSERT_EQ(blocks.size(), 5u);
  const SectionPlan plan = MarkdownSections::plan(blocks, layoutOf(400, 2));
  // Quoted blocks stay separate even in a grouped layout, so five blocks give five sections.
  ASSERT_EQ(plan.sections.size(), 5u);
  EXPECT_EQ(plan.barWidth, 4);

  const Section& outer = plan.sections[1];
  // One quote level takes 14 × 2 = 28 points on the left, which leaves 400 - 28 = 372 for the
  // text.
  EXPECT_EQ(outer.leading, 28);
  EXPECT_EQ(outer.width, 372);
  // A bar is given by its left edge and the height at which it starts. The block above is outside
  // the quote, so the bar begins below the gap of 17 × 2 = 34.
  EXPECT_EQ(outer.bars, (std::vector<QuoteBar>{{0, 34}}));

  // Two bars 14 × scale apart, the text 28 × scale in; the outer bar joins the one above, the
  // inner starts below the gap.
  const Section& inner = plan.sections[2];
  EXPECT_EQ(inner.leading, 56);
  EXPECT_EQ(inner.bars, (std::vector<QuoteBar>{{0, 0}, {28, 34}}));
  const Section& innerTwo = plan.sections[3];
  // Both quotes are shared with the block above, so both bars start at 0 and run through the gap
  // without a break.
  EXPECT_EQ(innerTwo.bars, (std::vector<QuoteBar>{{0, 0}, {28, 0}}));
  EXPECT_TRUE(plan.sections[4].bars.empty());
}

TEST(SectionPlan, FootnotesOpenWithARuleAndKeepLabelsInTheirGutter) {
  const auto blocks = MarkdownDocument::parse("See[^a] and[^b].\n\n[^a]: First note.\n\n"
                                              "    Its second paragraph.\n\n[^b]:\n    ```\n"
                                              "    code note\n    ```\n");
  ASSERT_EQ(blocks.size(), 4u);
  ASSERT_TRUE(blocks[1].startsNotes);
  const SectionPlan plan = MarkdownSections::plan(blocks, layoutOf(300));
  ASSERT_EQ(plan.sections.size(), 4u);

  const Section& first = plan.sections[1];
  EXPECT_TRUE(first.notesRule);
  // The rule takes the 18-point gap of the first footnote, and the note itself begins 9 points
  // lower, at 27.
  EXPECT_EQ(first.ruleY, 18);
  EXPECT_EQ(first.top, 27);
  // A plain first paragraph shows "1. " inline: no gutter, no separate label.
  EXPECT_EQ(first.leading, 0);
  EXPECT_FALSE(first.noteLabel);
  // The inline label ends in a space because text follows it on the same line; the gutter label
  // further down, "2.", has none.
  EXPECT_EQ(noteLabel(blocks[1]), "1. ");

  const Section& second = plan.sections[2];
  EXPECT_EQ(second.top, 8);
  // The second paragraph is moved in by the 18-point gutter and carries no label, since the number
  // was already shown with the first.
  EXPECT_EQ(second.leading, 18);
  EXPECT_FALSE(second.notesRule);
  EXPECT_FALSE(second.noteLabel);

  // A note opening with code has its number in the gutter instead.
  const Section& code = plan.sections[3];
  EXPECT_EQ(code.top, 6);
  EXPECT_EQ(code.noteLabel, "2.");
  EXPECT_EQ(code.leading, 18);
  EXPECT_EQ(code.width, 282);
}

TEST(SectionPlan, AFormulaThatDoesNotFitSplitsItsRunAndScrollsUnindented) {
  std::vector<Block> blocks = {paragraph(1), displayFormula(2, "x"), paragraph(3)};
  FakeFormulaImages images;
  MarkdownSections::Layout layout = layoutOf(200);
  // The plan asks these images each time it is made, so changing the fake and planning again is
  // enough to change the outcome. In this column of 200 a formula fits up to 181 points wide, as
  // 181 + 18 + 1 = 200.
  layout.formulas.images = &images;

  // Pending: shown block by block until typeset.
  SectionPlan plan = MarkdownSections::plan(blocks, layout);
  ASSERT_EQ(plan.sections.size(), 3u);
  EXPECT_EQ(plan.sections[1].content, BlockContent::formula);
  EXPECT_EQ(plan.sections[1].inset, 0);
  EXPECT_EQ(plan.sections[1].contentWidth, 200);
  EXPECT_EQ(plan.sections[1].top, 12);

  // Typeset and narrow enough: one run of three blocks.
  images.ready("x", 120);
  plan = MarkdownSections::plan(blocks, layout);
  // 120 + 18 + 1 = 139 fits in 200, so the formula becomes an ordinary member of the run.
  ASSERT_EQ(plan.sections.size(), 1u);
  EXPECT_EQ(plan.sections[0].spacingAfter, (std::vector<double>{12, 12}));

  // Too wide: block by block again; the formula keeps no indent and scrolls in the column.
  images.ready("x", 190);
  plan = MarkdownSections::plan(blocks, layout);
  // 190 + 18 + 1 = 209 is more than 200.
  ASSERT_EQ(plan.sections.size(), 3u);
  EXPECT_EQ(plan.sections[1].inset, 0);

  // Alone (not grouped) and fitting, the formula is indented by 18 × scale.
  images.ready("x", 100);
  layout.grouped = false;
  plan = MarkdownSections::plan(blocks, layout);
  ASSERT_EQ(plan.sections.size(), 3u);
  EXPECT_EQ(plan.sections[1].inset, 18);
  EXPECT_EQ(plan.sections[1].contentWidth, 182);
}

TEST(SectionPlan, ReadingCenterKeepsWideBlocksOnTheColumn) {
  // Built by hand with no sections: the centre depends on the plan's two widths, the kind of
  // content and the width asked about.
  SectionPlan plan;
  plan.width = 400;
  plan.maxBlockWidth = 600;
  Section text;
  text.content = BlockContent::text;
  Section table;
  table.content = BlockContent::table;
  Section run;
  run.kind = Section::Kind::paragraphs;
  // A table as wide as the block limit is still centred on the 400-point column; text 600 wide,
  // two lines on, uses its own middle, 300.
  EXPECT_EQ(plan.readingCenter(table, 600), 200);
  EXPECT_EQ(plan.readingCenter(text, 400), 200);
  EXPECT_EQ(plan.readingCenter(text, 600), 300);
  // Without a wider block width, a block narrower than the column still centres on the column.
  plan.maxBlockWidth.reset();
  // Here the centre is half of the larger of column and block: 300 in a column of 400 gives 200,
  // and 500 gives 250.
  EXPECT_EQ(plan.readingCenter(text, 300), 200);
  EXPECT_EQ(plan.readingCenter(text, 500), 250);
  EXPECT_EQ(plan.readingCenter(run, 400), 200);
}

TEST(SectionPlan, ReplanningFromAChangedBlockMatchesAWholePlan) {
  MarkdownSections::Layout layout = layoutOf(400, 1.25);
  // Partial replanning applies to ungrouped plans, so the cases below need grouping off.
  layout.grouped = false;
  const std::vector<Block> before =
      MarkdownDocument::parse("> one\n>\n> two\n\n# Head\n\n- a\n- b");
  struct Case {
    std::string markdown;
    // Sections before this block index are kept, so blocks before it must be unchanged. In
    // `before`, index 4 is the item "b" and index 2 the heading. It may come earlier than the
    // first real difference: the second case passes 4 although "b" is the same. When blocks were
    // just removed it equals the new count, as with 2 in the third case.
    std::size_t from;
  };
  // A block changed, blocks added, blocks removed, a quote joined by what follows it.
  for (const Case& c :
       {Case{"> one\n>\n> two\n\n# Head\n\n- a\n- bee", 4},
        Case{"> one\n>\n> two\n\n# Head\n\n- a\n- b\n\nMore.\n\n---", 4},
        Case{"> one\n>\n> two", 2}, Case{"> one\n>\n> two\n>\n> three", 2}, Case{"", 0}}) {
    SCOPED_TRACE(c.markdown);
    const std::vector<Block> after = MarkdownDocument::parse(c.markdown);
    SectionPlan plan = MarkdownSections::plan(before, layout);
    // Rewrites the old plan in place. The rule it must keep is that the result equals a plan made
    // from nothing, whichever sections it reused.
    MarkdownSections::replan(after, layout, c.from, plan);
    EXPECT_EQ(plan, MarkdownSections::plan(after, layout));
  }
  // A grouped plan is made anew.
  layout.grouped = true;
  const std::vector<Block> after = MarkdownDocument::parse("Para.\n\nPara two.");
  SectionPlan plan = MarkdownSections::plan(before, layout);
  // Index 1 would keep the first section, yet the first block changed from a quoted "one" to
  // "Para.". The result can match only because a grouped plan ignores the index and starts over.
  MarkdownSections::replan(after, layout, 1, plan);
  EXPECT_EQ(plan, MarkdownSections::plan(after, layout));
}

TEST(LongBlocks, APieceEndsAfterWhitespaceOrAtACharacterAndGrowingTextKeepsItsCuts) {
  constexpr std::size_t piece = MarkdownSections::pieceBytes;
  struct Case {
    std::string name;
    std::string text;
  };
  std::string words;
  while (words.size() < 3 * piece) words += "lorem ipsum dolor ";
  // Two-byte letters with no whitespace: a cut never splits one.
  std::string letters;
  while (letters.size() < 3 * piece) letters += "\xC3\xA9";
  // One more byte makes the length odd and takes the text past three full pieces.
  letters += "x";
  for (const Case& c : {Case{"short", "short text"}, Case{"words", words}, Case{"letters", letters},
                        Case{"exact", std::string(piece, 'a')}}) {
    SCOPED_TRACE(c.name);
    // Each value is the byte offset just after a piece, so a piece runs from the previous end, or
    // 0, up to its own.
    const std::vector<std::size_t> ends = MarkdownSections::pieceEnds(c.text);
    ASSERT_FALSE(ends.empty());
    EXPECT_EQ(ends.back(), c.text.size());
    std::size_t start = 0;
    for (const std::size_t end : ends) {
      EXPECT_GT(end, start);
      EXPECT_LE(end - start, piece);
      if (end < c.text.size()) {
        // A byte whose top two bits are 10 continues a UTF-8 character. The letter here is C3 A9:
        // a cut before A9 would give A9 & C0 = 80 and fail.
        EXPECT_NE(static_cast<unsigned char>(c.text[end]) & 0xC0, 0x80);
        if (c.name == "words") {
          // The space stays with the piece before the cut, so no byte is lost when the pieces are
          // joined.
          EXPECT_EQ(c.text[end - 1], ' ');
        }
      }
      start = end;
    }
    // The same text grown keeps every cut but the last.
    const std::vector<std::size_t> grown = MarkdownSections::pieceEnds(c.text + c.text);
    ASSERT_GE(grown.size(), ends.size());
    // The last end is merely where the text stopped, so it may move. Earlier cuts must not depend
    // on what follows, or pieces of a growing text would change under the reader.
    for (std::size_t i = 0; i + 1 < ends.size(); ++i) EXPECT_EQ(grown[i], ends[i]);
  }
}

TEST(LongBlocks, ALongParagraphIsShownInPiecesThatStandAloneWithoutGaps) {
  std::string line;
  while (line.size() <= MarkdownSections::longBlockBytes) line += "word ";
  // A plain start followed by emphasis makes the joined result sensitive to styles as well as to
  // characters.
  StyledText styled("Lead ");
  styled.append(line, InlineIntent::emphasized, SharedText());
  // Uses the same overlong line as the paragraph, so length alone cannot be what causes a cut.
  Block code = withCode(paragraph(3, line));
  const std::vector<Block> blocks{paragraph(1, "Before."), Block(2, styled), code,
                                  paragraph(4, "After.")};
  const MarkdownSections::Pieces pieces = MarkdownSections::splitLong(blocks);
  ASSERT_EQ(pieces.firsts.size(), 4U);
  // `firsts` gives, for each original block, the index of its first piece. The pieces of block 1
  // therefore run from firsts[1] up to firsts[2].
  const std::size_t count = pieces.firsts[2] - pieces.firsts[1];
  EXPECT_GE(count, 3U);
  // The pieces keep the block's id and put its styled text back together; code is never cut.
  StyledText joined;
  for (std::size_t i = pieces.firsts[1]; i < pieces.firsts[2]; ++i) {
    EXPECT_EQ(pieces.blocks[i].id, 2);
    joined.append(pieces.blocks[i].value());
  }
  EXPECT_EQ(joined, styled);
  EXPECT_EQ(pieces.blocks[pieces.firsts[2]].value().text(), line);
  EXPECT_EQ(pieces.blocks.size(), count + 3);

  // Grouped or not, each piece is its own section, numbered, and only the first has a gap.
  for (const bool grouped : {true, false}) {
    MarkdownSections::Layout layout = layoutOf(400, 1);
    layout.grouped = grouped;
    const SectionPlan plan = MarkdownSections::plan(pieces.blocks, layout);
    ASSERT_EQ(plan.sections.size(), count + 3);
    for (std::size_t k = 0; k < count; ++k) {
      const Section& section = plan.sections[1 + k];
      // Pieces look like plain paragraphs but must not merge into a run even when grouping is on,
      // or the split would be undone.
      EXPECT_EQ(section.kind, Section::Kind::block);
      EXPECT_EQ(section.anchor, 2);
      // All pieces share the anchor 2, so this number is what tells them apart.
      EXPECT_EQ(section.piece, k);
      EXPECT_EQ(section.top == 0, k > 0);
    }
  }
}

TEST(SectionEstimates, HeightsFollowTextLinesAndKind) {
  const SectionMetrics metrics{.lineHeight = 20, .advance = 10, .codeLineHeight = 15};
  MarkdownSections::Layout layout = layoutOf(400, 1);
  layout.grouped = false;
  // Forty characters fill exactly one plain line, but at a heading's larger size they need two
  // lines of 30.
  Block heading = paragraph(1, std::string(40, 'h'));
  heading.heading = 1;
  Block rule = paragraph(1, "");
  rule.isRule = true;
  // Twenty letters of two bytes each. With twenty plain ones they make 40 characters in 60 bytes:
  // one line by characters, two if bytes were counted.
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "\xC3\xA9";
  struct Case {
    std::string name;
    Block block;
    double height;
  };
  // 40 characters to a 400-point line; code counts its lines; a heading sets larger.
  for (const Case& c : {
           // Plain text takes 20 for each line, so 41 characters need 40. Code takes 15 for each
           // line plus 20 above and below: three lines give 45 + 40 = 85.
           Case{"one line", paragraph(1, "short"), 20},
           Case{"exactly a line", paragraph(1, std::string(40, 'a')), 20},
           Case{"wraps", paragraph(1, std::string(41, 'a')), 40},
           Case{"scalars, not bytes", paragraph(1, std::string(20, 'a') + twenty), 20},
           Case{"hard breaks", paragraph(1, "a\nb\nc"), 60},
           Case{"breaks and scalars past sixteen bytes",
                paragraph(1, "alpha beta gamm\xC3\xA9\nsecond line here\nthird"), 60},
           Case{"code", withCode(paragraph(1, "one\ntwo\nthree")), 3 * 15 + 2 * 20},
           Case{"longer code", withCode(paragraph(1, "first line\nsecond line\nthird line\nend")),
                4 * 15 + 2 * 20},
           Case{"heading", heading, 2 * 30},
           Case{"rule", rule, 1},
       }) {
    SCOPED_TRACE(c.name);
    const std::vector<Block> blocks{c.block};
    const SectionPlan plan = MarkdownSections::plan(blocks, layout);
    EXPECT_DOUBLE_EQ(MarkdownSections::estimatedHeight(plan.sections[0], blocks, plan, metrics),
                     c.height);
  }
  // A run adds its blocks and the spacing between them; a section's gap counts.
  layout.grouped = true;
  const std::vector<Block> run{paragraph(1, "a"), paragraph(2, std::string(50, 'b'))};
  const SectionPlan plan = MarkdownSections::plan(run, layout);
  ASSERT_EQ(plan.sections.size(), 1U);
  // One line, then 50 characters on two lines, then the paragraph gap: 20 + 40 + 17 = 77.
  EXPECT_DOUBLE_EQ(MarkdownSections::estimatedHeight(plan.sections[0], run, plan, metrics),
                   20 + 40 + 17);
  const std::vector<Block> two{paragraph(1, "a"), withCode(paragraph(2, "x"))};
  const SectionPlan split = MarkdownSections::plan(two, layout);
  // The code block is a section of its own, so its estimate includes the gap of 12 above it: 12 +
  // 15 + 40 = 67.
  EXPECT_DOUBLE_EQ(MarkdownSections::estimatedHeight(split.sections[1], two, split, metrics),
                   12 + 15 + 2 * 20);
}

// What a block shows, without the numbering a part read alone starts afresh.
std::vector<std::string> shapes(std::span<const Block> blocks) {
  std::vector<std::string> out;
  for (const Block& b : blocks) {
    // Quotes are compared by depth, not by id, because ids differ when a part is parsed alone.
    out.push_back(b.value().text() + "|h" + std::to_string(b.heading) + "|n" +
                  std::to_string(b.nesting) + "|q" + std::to_string(b.quotes.size()) + "|" +
                  (b.language ? *b.language : "-") + (b.isRule ? "|rule" : "") +
                  (b.table ? "|table" : "") + (b.formula ? "|formula" : ""));
  }
  return out;
}

TEST(PreviewCut, ALastPartThatReadsAloneAsItDoesInTheWhole) {
  // Each round holds blank lines inside a fence, a list item, a quote and a formula, places where
  // a cut would change how the rest is read.
  std::string mixed;
  for (int i = 0; i < 200; ++i) {
    const std::string n = std::to_string(i);
    mixed += "Paragraph " + n + " of **bold** prose with `code` and a [link](http://x/" + n +
             ").\n\n```cpp\nint a = " + n + ";\n\nSecond line after a blank\n```\n\n- item " + n +
             "\n\n  Still the item\n\n> quoted " + n + "\n>\n> on\n\n## Heading " + n +
             "\n\n| a | b |\n|---|---|\n| " + n + " | x |\n\n$$\nx^" + n + "\n\nLast\n$$\n\n";
  }
  struct Case {
    std::string name;
    std::string text;
    // The least number of bytes wanted after the cut. In "prose", "Delta four." has 11 and 12 are
    // asked for, so the cut moves back to "Gamma".
    std::size_t tail;
    // The text the cut opens on; empty: no cut; "*": any, a tail's length from the end.
    std::string at;
  };
  // The tail in the case below is measured so that the limit falls on "Inside", between the dollar
  // signs; the cut has to go back to a paragraph before the formula.
  const std::string formula = "One.\n\nTwo.\n\n$$\na\n\nInside\n$$\n\nEnd.";
  for (const Case& c : {
           Case{"prose", "Alpha one.\n\nBeta two.\n\nGamma three.\n\nDelta four.", 12, "Gamma"},
           Case{"short text: the first line after the limit", "Alpha one.\n\nBeta two.", 1000,
                "Beta"},
           Case{"only inside a fence", "Intro.\n\n```\ncode\n\nInside\n\nmore\n```\n", 0, ""},
           Case{"after a list and a quote", "- item\n\n  continued\n\n> q\n>\n> more\n\nOut.", 0,
                "Out."},
           Case{"a heading", "Text.\n\n## Title\n\n```\nx\n```", 0, "## Title"},
           Case{"link definitions", "See [a].\n\nMore.\n\n[a]: http://x", 0, ""},
           Case{"footnotes", "Text[^1].\n\nMore.\n\n[^1]: note", 0, ""},
           Case{"before raw HTML that spans blank lines",
                "Start.\n\nMiddle.\n\n<!--\n\nHidden\n\n-->\n\nAfter.", 0, "Middle."},
           Case{"outside a display formula", formula, formula.size() - formula.find("Inside"),
                "Two."},
           Case{"one line", std::string(5000, 'a'), 100, ""},
           Case{"mixed", mixed, 12 * 1024, "*"},
       }) {
    SCOPED_TRACE(c.name);
    const std::optional<std::size_t> cut = MarkdownSections::previewCut(c.text, c.tail);
    if (c.at.empty()) {
      // No cut is the answer when the text offers no place, as with one long line, or when link
      // definitions or footnotes tie its parts together.
      EXPECT_EQ(cut, std::nullopt);
      continue;
    }
    ASSERT_TRUE(cut.has_value());
    if (c.at == "*") {
      EXPECT_GE(c.text.size() - *cut, c.tail);
      // The cut may keep more than the tail, but in this mixed text it must find a place within
      // 400 bytes of it.
      EXPECT_LT(c.text.size() - *cut, c.tail + 400);
    } else {
      EXPECT_TRUE(c.text.substr(*cut).starts_with(c.at)) << c.text.substr(*cut, 40);
    }
    // The part read alone gives the whole text's last blocks.
    const std::vector<Block> whole = MarkdownDocument::parse(c.text);
    const std::vector<Block> part = MarkdownDocument::parseSegment(c.text.substr(*cut), {}).blocks;
    ASSERT_LE(part.size(), whole.size());
    // The part must match the same number of blocks at the end of the whole text, so a cut inside
    // a construct would show up here.
    EXPECT_EQ(shapes(part), shapes(std::span(whole).last(part.size())));
  }
}

TEST(PreviewCut, APlainTailStartsAtALineAWordOrACharacter) {
  std::string words;
  for (int w = 0; words.size() < 4000; ++w) words += "w" + std::to_string(w) + " ";
  // The long middle line puts the next line start, "last line", almost 3000 bytes past the limit.
  // That is beyond the search's reach, so the start of a word is taken instead.
  const std::string lines = "first line\nsecond line " + words + "\nlast line\nend";
  // Three-byte characters and no space: the limit falls inside one of them.
  std::string wide;
  // After the "x" the text has 2101 bytes, so a tail of 1000 begins at byte 1101, inside a
  // character. The next one starts at 1102 and leaves 999 bytes.
  for (int i = 0; i < 700; ++i) wide += "\u20AC";
  struct Case {
    std::string name;
    std::string text;
    std::size_t tail;
    // Empty means that no exact text is given and the bounds at the end of the loop are checked
    // instead.
    std::string shown;
  };
  // In "alpha beta gamma delta", 22 bytes long, a tail of 12 begins at the space before "gamma",
  // so what is shown starts one byte later.
  for (const Case& c : {
           Case{"shorter than the tail: whole", "Short text.", 100, "Short text."},
           Case{"a line start before a word", "aaaa bbbb\ncccc dddd", 12, "cccc dddd"},
           Case{"the next word", "alpha beta gamma delta", 12, "gamma delta"},
           Case{"far lines: the next word instead", lines, 3000, ""},
           Case{"inside a character: the next one", "x" + wide, 1000,
                wide.substr(wide.size() - 999)},
           Case{"breaks and NULs read as the parse reads them", std::string("a b\r\nc\rd\0e", 10),
                7, "\nc\nd\uFFFDe"},
       }) {
    SCOPED_TRACE(c.name);
    // The result need not be a byte-for-byte suffix: in the last case CRLF and a lone CR become
    // line feeds and the NUL becomes U+FFFD.
    const std::string shown = MarkdownSections::plainTail(c.text, c.tail);
    if (!c.shown.empty()) {
      EXPECT_EQ(shown, c.shown);
      continue;
    }
    // No further on than the search's reach, and from the start of a word.
    EXPECT_TRUE(c.text.ends_with(shown));
    // The search moves forward by at most 2048 bytes, so no more than that is lost from the tail.
    EXPECT_GE(shown.size(), c.tail - 2048);
    EXPECT_LE(shown.size(), c.tail);
    EXPECT_EQ(c.text[c.text.size() - shown.size() - 1], ' ');
  }
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
