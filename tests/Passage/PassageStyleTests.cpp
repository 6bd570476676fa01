/*
 * Checks how a block of Markdown becomes styled text. A PassageStyle, built from a block or by
 * hand, holds the font, marker, indents and colour; its attributedText() turns the block's inline
 * runs into a StyledPassage whose attributes the tests read character by character. Fixture
 * supplies the preferences, palette, fixed metrics and formula answers, so widths and formula
 * states are known in advance. The last tests leave styling aside and check how StyledPassage
 * merges, splits, compares and stores its runs.
 */
#include "Quorl/Passage/FormulaImages.hpp"
#include "Quorl/Passage/PassageMetrics.hpp"
#include "Quorl/Passage/PassageStyle.hpp"
#include "Quorl/Workspace/Preferences.hpp"
#include "QuorlCore/Rendering/Markdown.hpp"
#include "tests/Passage/FixedPassageMetrics.hpp"

#include <gtest/gtest.h>

#include <vector>

#include <map>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using Role = Palette::Role;

using FixedMetrics = testing::FixedPassageMetrics;

// Answers every formula with one state and records what was asked.
class FakeFormulas final : public FormulaImages {
 public:
  void setState(FormulaState state) { state_ = state; }
  // The request is recorded before the state is looked at, so pending and failed lookups count
  // too. Only a ready answer carries an image; the others hold a null pointer.
  FormulaLookup image(const Formula& formula, const RGB& color, double size) override {
    asked.push_back({formula.source, color, size});
    if (state_ != FormulaState::ready) return FormulaLookup{state_, nullptr};
    auto image = std::make_shared<FormulaImage>();
    image->source = formula.source;
    image->width = 30;
    image->height = 12;
    return FormulaLookup{state_, image};
  }
  // One request as the style made it, so a test can check the colour and size passed along with
  // the source.
  struct Ask {
    std::string source;
    RGB color;
    double size;
  };
  std::vector<Ask> asked;

 private:
  FormulaState state_ = FormulaState::ready;
};

// Everything attributedText() needs from its surroundings. The environment keeps a pointer to
// `formulas`, so the fixture must outlive each environment it hands out.
struct Fixture {
  Preferences preferences;
  Palette palette = Palette::of(Theme{.id = "d",
                                      .ground = RGB::fromHex(0xffffff),
                                      .text = RGB::fromHex(0x101010),
                                      .accent = RGB::fromHex(0x2050f0)},
                                Theme{.id = "n",
                                      .dark = true,
                                      .ground = RGB::fromHex(0),
                                      .text = RGB::fromHex(0xeeeeee),
                                      .accent = RGB::fromHex(0x80a0ff)});
  FixedMetrics metrics;
  FakeFormulas formulas;

  // Built anew on each call, so a test may edit `preferences` between two calls and the second one
  // sees the change. With the third argument false, colours resolve to the light one of each pair,
  // as the formula test checks.
  PassageEnvironment environment() {
    return PassageEnvironment{preferences, palette, false, metrics, &formulas};
  }
};

// Sets the fields by hand instead of deriving them from a block, so a test of attributedText()
// does not depend on the rules that map blocks to styles.
PassageStyle styleOf(double size, std::string marker = "", double hang = 0) {
  PassageStyle style;
  style.font = PassageFont{FontSpec{"System", size}};
  style.marker = std::move(marker);
  style.hang = hang;
  return style;
}

// The whole text is parsed but only its first block returned, so a footnote defined further down
// still numbers the reference in that block. The Markdown must yield at least one block.
StyledText firstBlock(std::string_view markdown) {
  return MarkdownDocument::parse(markdown).front().value();
}

// One value for each UTF-16 unit rather than for each run, so the expected lists line up with the
// characters.
std::vector<double> kerns(const StyledPassage& passage) {
  std::vector<double> all;
  for (std::size_t i = 0; i < passage.length(); ++i) all.push_back(passage.attributesAt(i).kern);
  return all;
}

TEST(PassageStyleTest, AMarkerNarrowerThanItsHangIsKernedToTheHang) {
  Fixture f;
  struct Case {
    std::string marker;
    double hang;
    std::vector<double> kerns; // of the marker's characters, then of "x"
  };
  // At 14 points each character is 7 wide.
  const Case cases[] = {
      {"•", 20, {13, 0}},
      {"12.", 30, {0, 0, 9, 0}},
      {"•", 5, {0, 0}}, // wider than its hang: no kern
      {"", 20, {0}},    // nothing placed before the text
  };
  // The gap goes on the marker's last character: "•" is 7 wide and gets 20 - 7 = 13, while "12."
  // is 21 wide and its full stop gets 30 - 21 = 9. The "x" stays at 0, or the text after it would
  // shift.
  for (const Case& c : cases) {
    const StyledPassage passage =
        styleOf(14, c.marker, c.hang)
            .attributedText(StyledText("x"), std::nullopt, f.environment());
    EXPECT_EQ(kerns(passage), c.kerns) << c.marker << " " << c.hang;
    EXPECT_EQ(passage.text().back(), u'x');
    // With an empty marker, character 0 is already the text and keeps the text's colour.
    if (!c.marker.empty()) {
      EXPECT_EQ(passage.attributesAt(0).foreground, PassageColor::of(Role::secondary));
    }
    // Without a paragraph style of the caller's, wrapped lines hang at the marker's column.
    EXPECT_EQ(passage.attributesAt(0).paragraph.headIndent, c.hang);
    // The first line starts at 0 because the marker itself, widened by its kern, fills the hang.
    EXPECT_EQ(passage.attributesAt(0).paragraph.firstLineHeadIndent, 0);
  }
}

// The lead-in is found in the runs: bold text, then a line break, then text that is not bold. All
// three are needed, and `leadIn` must be set, or the caller's paragraph style stays on every
// character.
TEST(PassageStyleTest, ABoldLeadInLineEndsItsOwnParagraphAndTheRestHangs) {
  Fixture f;
  PassageStyle style = styleOf(14);
  style.leadIn = true;
  const ParagraphStyle P{.lineSpacing = 3, .firstLineHeadIndent = 0, .headIndent = 20};
  const StyledPassage passage =
      style.attributedText(firstBlock("**Bold**\\\nplain text"), P, f.environment());
  ASSERT_EQ(passage.text(), u"Bold\nplain text");
  for (std::size_t i = 0; i <= 4; ++i) { // up to and including the newline
    EXPECT_EQ(passage.attributesAt(i).paragraph.paragraphSpacing, 4) << i; // round(3.5)
    EXPECT_EQ(passage.attributesAt(i).paragraph.firstLineHeadIndent, 0) << i;
  }
  // "plain text" now starts a paragraph of its own, so its first line takes the head indent of 20
  // and lines up with the wrapped lines.
  EXPECT_EQ(passage.attributesAt(5).paragraph.firstLineHeadIndent, 20);
  EXPECT_EQ(passage.attributesAt(5).paragraph.paragraphSpacing, 0);
  // The line spacing still comes from the caller's style; the split changes only the indent and
  // the space after the lead-in.
  EXPECT_EQ(passage.attributesAt(5).paragraph.lineSpacing, 3);

  // Nothing after the newline, or bold right after it: the paragraph stays whole.
  const auto unsplit = [&](StyledText text) {
    // True when each character still has exactly the paragraph style passed in, which also rules
    // out added space after the first line.
    const StyledPassage p = style.attributedText(text, P, f.environment());
    for (std::size_t i = 0; i < p.length(); ++i) {
      if (!(p.attributesAt(i).paragraph == P)) return false;
    }
    return true;
  };
  // Ends with the break itself, so there is no remainder to hang.
  StyledText bare;
  bare.append("Bold", InlineIntent::stronglyEmphasized, SharedText());
  bare.append("\n", InlineIntent::lineBreak, SharedText());
  EXPECT_TRUE(unsplit(bare));
  // Bold continues after the break, so the first line does not stand out as a lead-in.
  StyledText bolder = bare;
  bolder.append("More", InlineIntent::stronglyEmphasized, SharedText());
  EXPECT_TRUE(unsplit(bolder));
  // Without `leadIn` the same text is one paragraph.
  style.leadIn = false;
  EXPECT_TRUE(unsplit(firstBlock("**Bold**\\\nplain text")));
}

TEST(PassageStyleTest, AHardBreakInAListItemContinuesTheLineAndCopiesAsANewline) {
  Fixture f;
  const StyledText text = firstBlock("one\\\ntwo");
  const StyledPassage item =
      styleOf(14, "•", 20).attributedText(text, std::nullopt, f.environment());
  // A newline would end the paragraph and the next line would lose its hang; U+2028 breaks the
  // line inside the same paragraph.
  ASSERT_EQ(item.text(), u"•one\u2028two");
  // The copied text takes this value in place of the U+2028.
  EXPECT_EQ(item.attributesAt(4).passageBreak, "\n");
  // Starting at 1 leaves out the bullet, which is an ordinary character of the passage.
  EXPECT_EQ(item.copiedText({1, item.length() - 1}), "one\ntwo");

  const StyledPassage plain = styleOf(14).attributedText(text, std::nullopt, f.environment());
  // Without a marker the break stays a real newline, which copies as itself and needs no
  // replacement value.
  ASSERT_EQ(plain.text(), u"one\ntwo");
  EXPECT_FALSE(plain.attributesAt(3).passageBreak);
}

TEST(PassageStyleTest, InlineCodeIsFramedBySpacersThatACopyDrops) {
  Fixture f;
  const StyledPassage passage =
      styleOf(14).attributedText(firstBlock("`c`"), std::nullopt, f.environment());
  ASSERT_EQ(passage.text(), u"\u202Fc\u202F");
  // The spacers carry the same background as the code, so the frame is one unbroken shape with
  // room on both sides.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(passage.attributesAt(i).inlineCode, PassageColor::of(Role::ink, 0.075)) << i;
  }
  // An empty value is not the same as none: empty makes the copy drop the character, while none,
  // as on the "c" below, copies it as it stands.
  EXPECT_EQ(passage.attributesAt(0).passageBreak, "");
  EXPECT_EQ(passage.attributesAt(0).font.spec, (FontSpec{"System", 14}));
  EXPECT_FALSE(passage.attributesAt(1).passageBreak);
  EXPECT_EQ(passage.copiedText({0, 3}), "c");
}

TEST(PassageStyleTest, EmphasisPicksFontsByTheRulesOfCodeAndReadingText) {
  Fixture f;
  f.preferences.codeFamily = "DejaVu Sans Mono";
  const auto fontOf = [&](std::string_view markdown) {
    const StyledPassage p =
        styleOf(14).attributedText(firstBlock(markdown), std::nullopt, f.environment());
    // The middle character is a letter in each sample. In inline code the first one would be the
    // spacer, which has the reading font: "code" with its spacers has length 6, and index 3 is the
    // "d".
    return p.attributesAt(p.length() / 2).font;
  };
  // Strongly emphasised code: the code font with the bold trait, not the reading bold.
  EXPECT_EQ(fontOf("**`code`**"), (PassageFont{FontSpec{"DejaVu Sans Mono", 13}, true, false}));
  EXPECT_EQ(fontOf("*`code`*"), (PassageFont{FontSpec{"DejaVu Sans Mono", 13}, false, true}));
  // The system reading family's bold is its semibold; emphasis adds italics on top.
  EXPECT_EQ(fontOf("***word***"),
            (PassageFont{FontSpec{"System", 14, FontWeight::semibold}, false, true}));
  // The choice of bold follows the family in the preferences, not the name in the style's font,
  // which styleOf() leaves at "System". For another family bold becomes a trait and the weight
  // stays regular.
  f.preferences.family = "DejaVu Serif";
  EXPECT_EQ(fontOf("**word**"), (PassageFont{FontSpec{"System", 14}, true, false}));
  EXPECT_EQ(fontOf("word"), (PassageFont{FontSpec{"System", 14}}));
}

TEST(PassageStyleTest, AFootnoteReferenceBecomesALabelPillWithoutLinkDecoration) {
  Fixture f;
  // The definition's label is "n", but the reference shows its number, 1. The label survives as an
  // attribute for copying.
  const StyledText text = firstBlock("See[^n].\n\n[^n]: The note.");
  const StyledPassage passage = styleOf(14).attributedText(text, std::nullopt, f.environment());
  ASSERT_EQ(passage.text(), u"See\u202F1\u202F.");
  // Positions 3 to 5 are the spacer, the digit and the spacer. All three carry the link and the
  // label, so the pill acts as one piece.
  for (std::size_t i = 3; i <= 5; ++i) {
    const PassageAttributes& a = passage.attributesAt(i);
    EXPECT_EQ(a.footnoteLabel, "n") << i;
    EXPECT_EQ(a.link, "quorl-footnote:/1");
    EXPECT_FALSE(a.underline);
    EXPECT_EQ(a.foreground, PassageColor::of(Role::accent));
    EXPECT_DOUBLE_EQ(a.baselineOffset, 14 * 0.36);
    EXPECT_TRUE(a.font.monospacedDigits);
    EXPECT_DOUBLE_EQ(a.font.spec.size, 14 * 0.77);
  }
  EXPECT_FALSE(passage.attributesAt(6).footnoteLabel);
  // The label is copied once for the whole pill, although three characters carry it.
  EXPECT_EQ(passage.copiedText({0, passage.length()}), "See[^n].");
}

TEST(PassageStyleTest, AFormulaIsAnImageWhenReadyAndItsSourceInCodeOtherwise) {
  StyledText text;
  TextAttributes code;
  code.intents = InlineIntents(InlineIntent::code);
  // The first field is the source with its dollar signs, which is what a copy returns and what is
  // shown while there is no image.
  code.formula = std::make_shared<const Formula>(Formula{"$x^2$", "x^2", false});
  text.append("$x^2$", code);

  for (const FormulaState state :
       {FormulaState::ready, FormulaState::pending, FormulaState::failed}) {
    // A new fixture for each state, so `asked` starts empty and must hold exactly one request
    // afterwards.
    Fixture f;
    f.formulas.setState(state);
    PassageStyle style = styleOf(16);
    style.color = PassageColor::of(Role::accent);
    const StyledPassage passage = style.attributedText(text, std::nullopt, f.environment());
    // Fatal on failure, because the next checks index the first request.
    ASSERT_EQ(f.formulas.asked.size(), 1u);
    // Typeset in the run's colour, resolved for the appearance drawn, at the block's size.
    EXPECT_EQ(f.formulas.asked[0].color, f.palette[Role::accent].light);
    EXPECT_EQ(f.formulas.asked[0].size, 16);
    if (state == FormulaState::ready) {
      // One attachment character stands for the five characters of the source.
      ASSERT_EQ(passage.text(), std::u16string(1, kAttachmentCharacter));
      ASSERT_TRUE(passage.attributesAt(0).attachment);
      EXPECT_EQ(passage.copiedText({0, 1}), "$x^2$");
      EXPECT_FALSE(passage.awaitsFormulas());
      continue;
    }
    // Pending and failed alike show the source, in the code font and `secondary`, with no
    // inline-code background although the run is code; only pending asks to be converted again.
    ASSERT_EQ(passage.text(), u"$x^2$");
    const PassageAttributes& a = passage.attributesAt(0);
    EXPECT_EQ(a.font, (PassageFont{FontSpec{"System Mono", 14.5}}));
    // Overrides the accent colour the style was given, which only the typeset formula uses.
    EXPECT_EQ(a.foreground, PassageColor::of(Role::secondary));
    EXPECT_FALSE(a.inlineCode);
    EXPECT_EQ(passage.awaitsFormulas(), state == FormulaState::pending);
  }
}

TEST(PassageStyleTest, ALinkIsUnderlinedInAccentAndKeepsItsTextColour) {
  Fixture f;
  PassageStyle style = styleOf(14);
  style.color = PassageColor::of(Role::quote);
  const StyledPassage passage = style.attributedText(
      firstBlock("[go](https://example.com) ~~gone~~"), std::nullopt, f.environment());
  const PassageAttributes& link = passage.attributesAt(0);
  EXPECT_EQ(link.link, "https://example.com");
  EXPECT_TRUE(link.underline);
  // Only the line under the link takes the accent, at 0.4 opacity; the letters keep the block's
  // colour, checked next.
  EXPECT_EQ(link.underlineColor, PassageColor::of(Role::accent, 0.4));
  EXPECT_EQ(link.foreground, PassageColor::of(Role::quote));
  // The passage reads "go gone", so index 3 is the "g" of the struck-out word, past the link.
  EXPECT_FALSE(passage.attributesAt(3).underline);
  EXPECT_TRUE(passage.attributesAt(passage.length() - 1).strikethrough);
  EXPECT_FALSE(link.strikethrough);
}

// A default block changed by `edit`, so each case names only the fields that matter to it.
MarkdownDocument::Block block(auto edit) {
  MarkdownDocument::Block b;
  edit(b);
  return b;
}

TEST(PassageStyleTest, EachKindOfBlockGetsItsStyle) {
  Fixture f;
  f.preferences.fontSize = 13;
  f.preferences.lineHeight = 1.5;
  // At scale 2 the line spacing lands on half points: 13 points give 3.25, rounded to 3.5, and the
  // note's 11.5 give 2.875, rounded to 3. Headings halve first: 21 points give 5.25, then 2.625,
  // rounded to 2.5.
  const double scale = 2;
  struct Case {
    const char* name;
    MarkdownDocument::Block block;
    double size;
    FontWeight weight;
    // No value means the block sets no colour of its own.
    std::optional<PassageColor> color;
    double lineSpacing, indent, hang;
    std::string marker;
    bool leadIn;
  };
  // lineSpacing: 1.5 × size − 1.25 × size = 0.25 × size, halved for headings, on half points.
  const Case cases[] = {
      {"paragraph", block([](auto&) {}), 13, FontWeight::regular, std::nullopt, 3.5, 0, 0, "",
       true},
      {"heading 1", block([](auto& b) { b.heading = 1; }), 21, FontWeight::bold, std::nullopt, 2.5,
       0, 0, "", false},
      {"heading 5", block([](auto& b) { b.heading = 5; }), 13, FontWeight::bold, std::nullopt, 1.5,
       0, 0, "", false},
      {"quote", block([](auto& b) { b.quotes = {4}; }), 13, FontWeight::regular,
       PassageColor::of(Role::quote), 3.5, 0, 0, "", true},
      {"item", block([](auto& b) {
         b.nesting = 2;
         b.prefix = "12.";
       }),
       13, FontWeight::regular, std::nullopt, 3.5, 36, 27, "12.", true},
      {"continued item", block([](auto& b) {
         b.nesting = 1;
         b.prefix = "•";
         // The prefix is still set, but a continued item shows no marker and has no hang, since
         // its marker stands on the block before it. The indent still follows the nesting.
         b.continues = true;
       }),
       13, FontWeight::regular, std::nullopt, 3.5, 16, 0, "", true},
      {"note", block([](auto& b) {
         b.noteNumber = 12;
         // Only the block that starts a note carries the number as its marker; a later block of
         // the same note, as in the next case, keeps the small font and secondary colour without
         // it.
         b.startsNote = true;
       }),
       11.5, FontWeight::regular, PassageColor::of(Role::secondary), 3, 0, 48, "12. ", false},
      {"note's second block", block([](auto& b) { b.noteNumber = 3; }), 11.5, FontWeight::regular,
       PassageColor::of(Role::secondary), 3, 0, 0, "", false},
      {"formula", block([](auto& b) {
         b.formula = Formula{"$$x$$", "x", true};
         // A formula block gets its own line spacing and, at the same nesting of 2, a much deeper
         // indent than the list item above: 108 against 36.
         b.nesting = 2;
       }),
       13, FontWeight::regular, std::nullopt, 2, 108, 0, "", false},
  };
  for (const Case& c : cases) {
    const PassageStyle style(c.block, scale, f.environment());
    EXPECT_EQ(style.font, (PassageFont{FontSpec{"System", c.size, c.weight}})) << c.name;
    EXPECT_EQ(style.color, c.color) << c.name;
    EXPECT_EQ(style.lineSpacing, c.lineSpacing) << c.name;
    EXPECT_EQ(style.indent, c.indent) << c.name;
    EXPECT_EQ(style.hang, c.hang) << c.name;
    EXPECT_EQ(style.marker, c.marker) << c.name;
    EXPECT_EQ(style.leadIn, c.leadIn) << c.name;
  }
}

TEST(PassageStyleTest, MarkerWidthsAndNoteLabelsFollowTheirRules) {
  const PassageFont font{FontSpec{"System", 14}};
  // The dash measures like the bullet and ")" like the full stop. A second digit widens the column
  // from 20 to 29, so the text of items 9 and 10 would start at different places.
  const std::map<std::string, double> widths = {
      {"•", 17}, {"-", 17}, {"1.", 20}, {"12.", 29}, {"3)", 20}};
  for (const auto& [marker, width] : widths) {
    const std::string prefix = marker;
    EXPECT_EQ(PassageStyle::markerWidth(block([&](auto& b) { b.prefix = prefix; }), font), width)
        << prefix;
  }
  // Begins with a block that does get a label; each edit below then takes away one condition, so a
  // failing line names the rule that broke.
  const auto note = [](auto edit) {
    return noteLabel(block([&](auto& b) {
      b.noteNumber = 7;
      b.startsNote = true;
      edit(b);
    }));
  };
  EXPECT_EQ(note([](auto&) {}), "7. ");
  EXPECT_EQ(note([](auto& b) { b.startsNote = false; }), std::nullopt);
  EXPECT_EQ(note([](auto& b) { b.nesting = 1; }), std::nullopt);
  // A code block, a rule or a formula gets no label even when it starts the note, just like a
  // nested block.
  EXPECT_EQ(note([](auto& b) { b.language = std::string("c"); }), std::nullopt);
  EXPECT_EQ(note([](auto& b) { b.isRule = true; }), std::nullopt);
  EXPECT_EQ(note([](auto& b) { b.formula = Formula{}; }), std::nullopt);
  EXPECT_EQ(noteLabel(MarkdownDocument::Block()), std::nullopt);
}

TEST(StyledPassageTest, RunsMergeSplitAndCompareByTheirAttributes) {
  PassageAttributes plain;
  PassageAttributes bold;
  bold.font.bold = true;
  StyledPassage a;
  a.append(u"ab", plain);
  a.append(u"cd", plain);
  a.append(u"ef", bold);
  // Neighbours with equal attributes merge: "ab" and "cd" form one run and "ef" the other.
  EXPECT_EQ(a.runs().size(), 2u);

  StyledPassage b;
  b.appendUTF8("abc", plain);
  b.appendUTF8("d", plain);
  b.appendUTF8("ef", plain);
  // The range is a begin and an end, not a length: 4 to 6 covers "ef". It splits the single run of
  // `b`, and the passages then compare equal although they were built differently.
  b.update(4, 6, [](PassageAttributes& x) { x.font.bold = true; });
  EXPECT_EQ(a, b);
  b.update(0, 1, [](PassageAttributes& x) { x.kern = 2; });
  EXPECT_FALSE(a == b);
  // The kern cuts "a" off its run, leaving "a", "bcd" and "ef".
  EXPECT_EQ(b.runs().size(), 3u);

  // A streaming passage grows at its end: the old text is a prefix of the new, and the tail is
  // what to append.
  StyledPassage grown = a;
  grown.append(u"gh", bold);
  grown.append(u"😀", plain);
  EXPECT_TRUE(a.isPrefixOf(grown));
  EXPECT_FALSE(grown.isPrefixOf(a));
  // The length counts UTF-16 units: 6 + 2 + 2, as the emoji is a surrogate pair.
  EXPECT_EQ(grown.length(), 10u);
  StyledPassage rejoined = a;
  rejoined.append(grown.tail(a.length()));
  EXPECT_EQ(rejoined, grown);
  StyledPassage restyled = grown;
  restyled.update(1, 2, [](PassageAttributes& x) { x.underline = true; });
  // The characters of `a` are all still there, but the underlined "b" differs in style, and a
  // prefix must match in both.
  EXPECT_FALSE(a.isPrefixOf(restyled));

  // How far two passages hold the same characters alike: where a text, or a style, first differs.
  // a is "abcd" plain then "ef" bold.
  const auto passage = [&](std::u16string_view plainPart, std::u16string_view boldPart) {
    StyledPassage p;
    p.append(plainPart, plain);
    p.append(boldPart, bold);
    return p;
  };
  struct Case {
    StyledPassage other;
    std::size_t shared;
  };
  const std::vector<Case> cases = {
      {a, 6},                       // the same
      {grown, 6},                   // grown at its end
      {passage(u"abcd", u"e"), 5},  // shortened
      {passage(u"abcd", u"eX"), 5}, // its last character changed
      {passage(u"abXd", u"ef"), 2}, // a character inside changed
      {passage(u"abcde", u"f"), 4}, // same characters, "e" no longer bold
      {passage(u"abc", u"def"), 3}, // same characters, "d" now bold
      {restyled, 1},                // "b" underlined
      {passage(u"", u"abcdef"), 0}, // all bold
      {StyledPassage(), 0},         // empty
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(a.sharedPrefix(cases[i].other), cases[i].shared) << i;
    // The shared length must not depend on which passage is asked, so each pair is tried both
    // ways.
    EXPECT_EQ(cases[i].other.sharedPrefix(a), cases[i].shared) << i;
  }
}

// The table holds each set once, whether it is searched in order (a block's few sets) or by hash
// (a long reply's hundreds of links), and across the change from one to the other.
TEST(StyledPassageTest, EachAttributeSetIsHeldOnce) {
  // Adding the plain set makes the table 4, 16, 17, 18 and 201 sets long.
  for (const int links : {3, 15, 16, 17, 200}) {
    PassageAttributes plain;
    StyledPassage passage;
    // The second round adds the same links again, so each must be found in the table rather than
    // stored a second time.
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < links; ++i) {
        PassageAttributes link = plain;
        link.link = SharedText("https://example.com/" + std::to_string(i));
        passage.append(u"link", link);
        // The plain space keeps neighbouring links in separate runs, so run positions can be
        // computed below.
        passage.append(u" ", plain);
      }
    }
    EXPECT_EQ(passage.attributeTable().size(), static_cast<std::size_t>(links) + 1) << links;
    // Each round adds a link run and a space run for each link, so two rounds give four times
    // `links`. Fatal on failure, because the loop below indexes the runs.
    ASSERT_EQ(passage.runs().size(), static_cast<std::size_t>(links) * 4) << links;
    for (int i = 0; i < links; ++i) {
      const auto& first = passage.runs()[static_cast<std::size_t>(i) * 2];
      // The second round starts at run 2 × links: with 3 links, link 0 is at runs 0 and 6, and
      // link 2 at runs 4 and 10.
      const auto& second = passage.runs()[static_cast<std::size_t>(links + i) * 2];
      EXPECT_EQ(first.attributes, second.attributes) << links << " " << i;
      EXPECT_EQ(*passage.attributes(second).link, "https://example.com/" + std::to_string(i));
    }
  }
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
