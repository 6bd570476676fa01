#include "QuorlCore/Rendering/Footnotes.hpp"
#include "QuorlCore/Rendering/Markdown.hpp"
#include "QuorlCore/Rendering/MarkdownParse.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using Block = MarkdownDocument::Block;

std::vector<std::int64_t> ids(const std::vector<Block>& blocks) {
  std::vector<std::int64_t> out;
  for (const auto& block : blocks) out.push_back(block.id);
  return out;
}

TEST(Footnotes, DefinitionsBecomeNotesInDefinitionOrder) {
  const Footnotes notes("See [^b] and [^A].\n\n[^a]: First\n[^B]: Second\n    more\n\nafter");
  ASSERT_EQ(notes.notes().size(), 2u);
  EXPECT_EQ(notes.notes()[0], (Footnotes::Note{"a", "First"}));
  EXPECT_EQ(notes.notes()[1], (Footnotes::Note{"B", "Second\nmore"}));
  // Line numbers stay: definitions and their continuation become empty lines.
  EXPECT_EQ(notes.body(), "See [^b] and [^A].\n\n\n\n\n\nafter");
  ASSERT_EQ(notes.links().size(), 2u);
  const std::string& a = notes.links().at("a");
  EXPECT_TRUE(a.starts_with("quorl-note-"));
  EXPECT_TRUE(a.ends_with(":1"));
  EXPECT_EQ(notes.destinations().at(a), 0u);

  // Markers carry the definition's label and the note number.
  const auto marker = notes.reference(&notes.links().at("b"));
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->text(), "2");
  ASSERT_EQ(marker->runs().size(), 1u);
  EXPECT_EQ(marker->runs()[0].attributes.footnoteReference, "B");
  EXPECT_EQ(marker->runs()[0].attributes.link, "quorl-footnote:/2");
  const std::string other = "https://example.com";
  EXPECT_FALSE(notes.reference(&other));
  EXPECT_FALSE(notes.reference(nullptr));

  // Two parses draw different destinations.
  EXPECT_NE(Footnotes("[^a]: x").links().at("a"), a);
}

TEST(Footnotes, WhatIsNoDefinition) {
  const char* texts[] = {
      "Only a reference [^a] without a definition",
      "    [^a]: indented four spaces",
      "- [^a]: in a list item",
      "> [^a]: in a quote",
      "```\n[^a]: in code\n```",
      // A paragraph that starts like one, before a definition line that underlines a heading:
      // the text, line ends included, stays as it is.
      "[^1] starts a paragraph\r\n\r\n[^a]: a heading\r\n---",
  };
  for (const char* text : texts) {
    const Footnotes notes(text);
    EXPECT_TRUE(notes.notes().empty()) << text;
    EXPECT_EQ(notes.body(), text);
  }
}

TEST(Footnotes, BodiesAndContinuations) {
  // Blank lines inside a note are kept; the next unindented line ends it; an empty first line.
  const Footnotes notes("[^a]:\n\n\tsecond\n\n    third\nbody\n[^b]: last");
  ASSERT_EQ(notes.notes().size(), 2u);
  EXPECT_EQ(notes.notes()[0].body, "\n\nsecond\n\nthird");
  EXPECT_EQ(notes.notes()[1].body, "last");
  EXPECT_EQ(notes.body(), "\n\n\n\n\nbody\n");
  // Same label twice: both notes, references reach the later one.
  const Footnotes twice("[^x]: one\n\n[^X]: two");
  ASSERT_EQ(twice.notes().size(), 2u);
  EXPECT_TRUE(twice.links().at("x").ends_with(":2"));
}

TEST(Footnotes, ReferencesBecomeLinksOnlyInRunningText) {
  const Footnotes notes("[^n]: note");
  const std::string url = notes.links().at("n");
  const std::pair<std::string, std::string> cases[] = {
      {"a [^n] b [^N]", "a [^n](" + url + ") b [^N](" + url + ")"},
      {"# Head [^n]", "# Head [^n](" + url + ")"},
      {"| a [^n] |\n|---|\n| [^n] |", "| a [^n](" + url + ") |\n|---|\n| [^n](" + url + ") |"},
      {"- item [^n]\n> quote [^n]", "- item [^n](" + url + ")\n> quote [^n](" + url + ")"},
      {"`[^n]` and <span>[^n]</span>x", "`[^n]` and <span>[^n](" + url + ")</span>x"},
      {"\\[^n] stays", "\\[^n] stays"},
      {"[link [^n]](http://x)", "[link [^n]](http://x)"},
      {"```\n[^n]\n```", "```\n[^n]\n```"},
      {"[^other]", "[^other]"},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(notes.withReferences(text), expected) << text;
}

// A formula is set aside before parsing: its asterisks make no emphasis, and its source comes
// back marked with the formula while the text around it is still Markdown.
TEST(MarkdownParse, FormulasAreNotMarkdown) {
  const auto blocks = MarkdownDocument::parse("Take $a*b*c$ and *this*.");
  ASSERT_EQ(blocks.size(), 1u);
  const StyledText& value = blocks[0].value();
  EXPECT_EQ(value.text(), "Take $a*b*c$ and this.");
  const StyledText::Run& formula = value.runAt(value.text().find("a*b"));
  ASSERT_TRUE(formula.attributes.formula);
  EXPECT_EQ(formula.attributes.formula->latex, "a*b*c");
  EXPECT_FALSE(value.runAt(value.text().find("this")).attributes.intents.empty());

  // A link still leads where its text said when dollars in its address looked like a formula.
  const auto links = MarkdownDocument::parse("[x](https://a.b/$y$) and https://c.d/$$z$$");
  ASSERT_EQ(links.size(), 1u);
  const StyledText& linked = links[0].value();
  EXPECT_EQ(linked.text(), "x and https://c.d/$$z$$");
  EXPECT_EQ(linked.runAt(0).attributes.link, "https://a.b/$y$");
  EXPECT_EQ(linked.runAt(linked.text().find("$$")).attributes.link, "https://c.d/$$z$$");
}

TEST(MarkdownParse, IdsFastPathAndNotes) {
  EXPECT_TRUE(MarkdownDocument::parse("").empty());

  const auto plain = MarkdownDocument::parse("Hello world 42");
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].value(), StyledText("Hello world 42"));
  EXPECT_TRUE(plain[0].hasIdentity());
  const auto sentence = MarkdownDocument::parse("Hello world.");
  ASSERT_EQ(sentence.size(), 1u);
  EXPECT_EQ(sentence[0].id, 0);
  EXPECT_EQ(sentence[0].value(), StyledText("Hello world."));

  EXPECT_EQ(ids(MarkdownDocument::parse("one\n\ntwo")), (std::vector<std::int64_t>{0, 1}));

  const auto table = MarkdownDocument::parse("| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n\nafter");
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(ids(table), (std::vector<std::int64_t>{0, 6}));
  ASSERT_TRUE(table[0].table);
  EXPECT_EQ(table[0].value().text(), "a");
  EXPECT_TRUE(table[0].table->firstRowIsHeader);
  ASSERT_EQ(table[0].table->rows.size(), 3u);
  EXPECT_EQ(table[0].table->rows[2][1].text(), "4");

  EXPECT_EQ(MarkdownDocument::parse("| a |\n|---|\n| 1 |\n\n| b |\n|---|\n| 2 |").size(), 2u);

  const auto noted = MarkdownDocument::parse("One [^1].\n\nTwo\n\n[^1]: The note");
  ASSERT_EQ(noted.size(), 3u);
  EXPECT_EQ(ids(noted), (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_EQ(noted[0].value().text(), "One1.");
  EXPECT_EQ(noted[2].noteNumber, 1);
  EXPECT_TRUE(noted[2].startsNote && noted[2].startsNotes);
  EXPECT_FALSE(noted[0].noteNumber);
}

TEST(MarkdownParse, FootnoteMarkersAndSpacing) {
  const auto blocks =
      MarkdownDocument::parse("Refs [^b] then [^a] . and [^a] word\n\n[^a]: A\n\n[^b]: B");
  ASSERT_EQ(blocks.size(), 3u);
  const StyledText& value = blocks[0].value();
  EXPECT_EQ(value.text(), "Refs2 then1. and1 word");
  // The marker for b is 2: notes number by definition.
  const auto& marker = value.runAt(4).attributes;
  EXPECT_EQ(marker.footnoteReference, "b");
  EXPECT_EQ(marker.link, "quorl-footnote:/2");
  EXPECT_EQ(blocks[1].noteNumber, 1);
  EXPECT_TRUE(blocks[1].startsNotes);
  EXPECT_EQ(blocks[2].noteNumber, 2);
  EXPECT_TRUE(blocks[2].startsNote);
  EXPECT_FALSE(blocks[2].startsNotes);
}

// Markers come from the references themselves, one per reference, wherever the parser splits the
// running text around them: escapes and character references before a reference, styling, a
// reference right after "!", table cells, and references inside notes.
TEST(MarkdownParse, OneMarkerPerReference) {
  const auto markers = [](const StyledText& text) {
    std::vector<std::string> out;
    for (const auto& run : text.runs()) {
      if (run.attributes.footnoteReference) out.push_back(std::string(text.text(run)));
    }
    return out;
  };
  using V = std::vector<std::string>;
  const std::tuple<std::string, std::string, V> cases[] = {
      {"a \\* b &amp; [^n] c", "a * b &1 c", V{"1"}},
      {"**bold [^n] and** `code` [^n].", "bold1 and code1.", V{"1", "1"}},
      {"*[^n]*[^m]", "12", V{"1", "2"}},
      {"Wow![^n]", "Wow!1", V{"1"}},
      {"[label [^n]](http://x) [^n]", "label [^n]1", V{"1"}},
  };
  for (const auto& [text, expected, expectedMarkers] : cases) {
    const auto blocks = MarkdownDocument::parse(text + "\n\n[^n]: N [^m]\n\n[^m]: M");
    ASSERT_GE(blocks.size(), 3u) << text;
    EXPECT_EQ(blocks[0].value().text(), expected) << text;
    EXPECT_EQ(markers(blocks[0].value()), expectedMarkers) << text;
  }
  const auto table = MarkdownDocument::parse("| [^n] | x [^m] |\n|---|---|\n\n[^n]: N\n[^m]: M");
  ASSERT_TRUE(table[0].table);
  EXPECT_EQ(markers(table[0].table->rows[0][0]), V{"1"});
  EXPECT_EQ(markers(table[0].table->rows[0][1]), V{"2"});
  // A note's own references resolve too.
  const auto noted = MarkdownDocument::parse("x [^n]\n\n[^n]: see [^m]\n\n[^m]: M");
  ASSERT_EQ(noted.size(), 3u);
  EXPECT_EQ(noted[1].value().text(), "see2");
}

// Texts from outside that once crashed the reader or stalled it: span ends the parser reports
// without their starts (next to a permissive autolink), and quotes thousands deep.
TEST(MarkdownParse, HostileTexts) {
  for (const char* text : {"http://a.b/**x*", "http://a.b/[^**]*\n\n[^**]: n",
                           "| http://a.b/**x* | b |\n|---|---|\n| c | d |"}) {
    const auto blocks = MarkdownDocument::parse(text);
    ASSERT_FALSE(blocks.empty()) << text;
    if (blocks[0].table) {
      // A span the parser left open ends with its cell.
      EXPECT_FALSE(blocks[0].table->rows[0][1].runs()[0].attributes.link) << text;
      EXPECT_FALSE(blocks[0].table->rows[1][0].runs()[0].attributes.link) << text;
    }
  }

  // A delimiter row wider than its rows pay for is text: 300 columns over 100 one-cell rows would
  // be 30,000 padded cells. Its dashes stay as written, also inside code.
  std::string wide = "|";
  for (int i = 0; i < 300; ++i) wide += "a|";
  wide += "\n|";
  for (int i = 0; i < 300; ++i) wide += "-|";
  wide += "\n";
  for (int i = 0; i < 100; ++i) wide += "|x\n";
  const auto flat = MarkdownDocument::parse(wide + "\n```\n" + wide + "```");
  ASSERT_EQ(flat.size(), 2u);
  EXPECT_FALSE(flat[0].table);
  const std::string& text = flat[0].value().text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '-'), 300);
  EXPECT_EQ(flat[1].value().text(), wide.substr(0, wide.size() - 1));
  const auto fits = MarkdownDocument::parse("| a | b |\n|---|---|\n| 1 |\n| 2 | 3 |");
  ASSERT_TRUE(fits[0].table);
  EXPECT_EQ(fits[0].table->rows.size(), 3u);

  std::string deep;
  for (int i = 0; i < 1000; ++i) deep += "> ";
  const auto quoted = MarkdownDocument::parse(deep + "x\n\n" + deep.substr(0, 6) + "y");
  ASSERT_EQ(quoted.size(), 2u);
  EXPECT_EQ(quoted[0].quotes.size(), 32u);
  // The markers past the deepest quote stay as text.
  EXPECT_EQ(quoted[0].value().text().size(), (1000 - 32) * 2 - 1 + 2);
  EXPECT_TRUE(quoted[0].value().text().starts_with("> > "));
  EXPECT_EQ(quoted[1].quotes.size(), 3u);
  EXPECT_EQ(quoted[1].value().text(), "y");

  // Markers are counted line by line, whatever ends the lines: 32 nest fully, the 33rd is text,
  // and lines full of markers before a line do not count towards it.
  std::string limit, over;
  for (int i = 0; i < 32; ++i) limit += "> ";
  over = limit + "> ";
  for (const char* end : {"\n", "\r", "\r\n"}) {
    const auto capped =
        MarkdownDocument::parse(limit + "a" + end + end + limit + "b" + end + end + over + "c");
    ASSERT_EQ(capped.size(), 3u) << end;
    EXPECT_EQ(capped[0].quotes.size(), 32u) << end;
    EXPECT_EQ(capped[1].value().text(), "b") << end;
    EXPECT_EQ(capped[2].quotes.size(), 32u) << end;
    EXPECT_EQ(capped[2].value().text(), "> c") << end;
  }
}

// A text handed over as the beginning of a longer buffer, as a stream hands over its text so far,
// parses within its own bytes: a link left open at its end stays open whatever follows it.
TEST(MarkdownParse, ATextEndsWhereItsViewEnds) {
  using namespace std::string_view_literals;
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"See [docs](https://exa", ")\0) and the rest"sv},
      {"See [docs](https://exa", "mple.com) and more"},
      {"[a](", ")"},
      {"[a](", "\n)"},
      {"[a](", "<b> \"t\")"},
      {"x\n\n![a](", ")\0"sv},
  };
  for (const auto& [text, after] : cases) {
    const std::string buffer = std::string(text) + std::string(after);
    const auto blocks = MarkdownDocument::parse(std::string_view(buffer).substr(0, text.size()));
    EXPECT_EQ(blocks, MarkdownDocument::parse(std::string(text))) << text;
    ASSERT_FALSE(blocks.empty()) << text;
    const StyledText& last = blocks.back().value();
    EXPECT_TRUE(std::string_view(text).ends_with(last.text())) << text;
    for (const auto& run : last.runs()) EXPECT_FALSE(run.attributes.link) << text;
  }
}

// U+0000 reads as U+FFFD, once, wherever it stands: in running text, code, HTML, formulas and
// link destinations alike.
TEST(MarkdownParse, ANULReadsAsOneReplacementCharacter) {
  using namespace std::string_view_literals;
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a\0b"sv, "a\uFFFDb"},
      {"\0"sv, "\uFFFD"},
      {"`a\0b`"sv, "a\uFFFDb"},
      {"```\na\0b\0\n```"sv, "a\uFFFDb\uFFFD"},
      {"~~~ x\0y\n\0\n~~~"sv, "\uFFFD"},
      {"    a\0\0b"sv, "a\uFFFD\uFFFDb"},
      {"<div>\na\0b\0c\n</div>"sv, "<div>\na\uFFFDb\uFFFDc\n</div>"},
      {"<b>a\0</b>"sv, "<b>a\uFFFD</b>"},
      {"$a\0b$ is a formula"sv, "$a\uFFFDb$ is a formula"},
  };
  for (const auto& [text, expected] : cases) {
    const auto blocks = MarkdownDocument::parse(text);
    ASSERT_EQ(blocks.size(), 1u) << expected;
    const StyledText& value = blocks[0].value();
    EXPECT_EQ(value.text(), expected);
    // The text reads exactly as it does with U+FFFD written in place of each NUL: same runs,
    // same styling, no extra run around a NUL.
    std::string replaced;
    for (const char c : text) replaced += c == '\0' ? std::string("\uFFFD") : std::string(1, c);
    EXPECT_EQ(blocks, MarkdownDocument::parse(replaced)) << expected;
  }
  const auto info = MarkdownDocument::parse("```py\0x\ncode\n```"sv);
  EXPECT_EQ(info[0].language, "py\uFFFDx");
  const auto formula = MarkdownDocument::parse("$a\0b$"sv);
  ASSERT_TRUE(formula[0].value().runs()[0].attributes.formula);
  EXPECT_EQ(formula[0].value().runs()[0].attributes.formula->latex, "a\uFFFDb");
  const auto link = MarkdownDocument::parse("[x](a\0b) [^n]\n\n[^n]: c\0d"sv);
  ASSERT_EQ(link.size(), 2u);
  EXPECT_EQ(link[0].value().runs()[0].attributes.link, "a\uFFFDb");
  EXPECT_EQ(link[1].value().text(), "c\uFFFDd");
}

TEST(MarkdownParse, ListsQuotesAndTasks) {
  const auto blocks = MarkdownDocument::parse("- [x] done\n- [X] Done too\n- [ ] open\n\n1. one\n  "
                                              " - inner\n\n   second para\n\n> - quoted item");
  ASSERT_EQ(blocks.size(), 7u);
  EXPECT_EQ(blocks[0].prefix, "☑ ");
  EXPECT_EQ(blocks[0].value().text(), "done");
  EXPECT_EQ(blocks[1].prefix, "☑ ");
  EXPECT_EQ(blocks[2].prefix, "☐ ");
  EXPECT_EQ(blocks[2].value().text(), "open");
  EXPECT_EQ(blocks[0].listID, blocks[2].listID);

  EXPECT_EQ(blocks[3].prefix, "1. ");
  EXPECT_EQ(blocks[4].prefix, "– ");
  EXPECT_EQ(blocks[4].nesting, 2);
  EXPECT_EQ(blocks[4].listID, blocks[3].listID);
  EXPECT_TRUE(blocks[5].continues);
  EXPECT_EQ(blocks[5].prefix, "1. ");
  EXPECT_TRUE(blocks[6].isItem() && blocks[6].isQuote());

  // A box in a later paragraph of an item stays; an ordered item nested in an unordered one.
  const auto later = MarkdownDocument::parse("- a\n\n  [x] b\n  1. [ ] c");
  ASSERT_EQ(later.size(), 3u);
  EXPECT_EQ(later[1].value().text(), "[x] b");
  EXPECT_EQ(later[2].prefix, "☐ ");
}

TEST(MarkdownParse, QuotesEndBeforeLazyLines) {
  const auto blocks = MarkdownDocument::parse("> quoted\nplain");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_TRUE(blocks[0].isQuote());
  EXPECT_FALSE(blocks[1].isQuote());
  EXPECT_EQ(blocks[1].value().text(), "plain");
  // CR line ends count as the parser counts them.
  const auto cr = MarkdownDocument::parse("> quoted\rplain\r\r- [x] task");
  ASSERT_EQ(cr.size(), 3u);
  EXPECT_FALSE(cr[1].isQuote());
  EXPECT_EQ(cr[2].prefix, "☑ ");
  EXPECT_EQ(MarkdownDocument::parse("```\n> quoted\nplain\n```").size(), 1u);

  // With notes, references are written as links before the lines are separated; a separated
  // line can then open an HTML block around one, which shows the reference as it was written.
  const auto html = MarkdownDocument::parse("> quote\n<b>\n[^a] and [^a]\n\n[^a]: note");
  ASSERT_EQ(html.size(), 3u);
  EXPECT_EQ(html[1].value().text(), "<b>\n[^a] and [^a]");
  EXPECT_EQ(html[2].noteNumber, 1);
}

TEST(MarkdownParse, ReadingBreaksCodeAndHTML) {
  const auto blocks = MarkdownDocument::parse("a\nb\n\n| x<br><BR /> |\n|---|\n| <b>y</b> "
                                              "|\n\nc<br>\n\n```math\nx^2\n```\n\n```Math\nx\n```");
  ASSERT_EQ(blocks.size(), 5u);
  EXPECT_EQ(blocks[0].value().text(), "a\nb");
  EXPECT_EQ(blocks[0].value().runAt(1).attributes.intents, InlineIntents(InlineIntent::lineBreak));
  EXPECT_EQ(blocks[1].table->rows[0][0].text(), "x\n\n");
  EXPECT_EQ(blocks[1].table->rows[1][0].text(), "<b>y</b>");
  EXPECT_EQ(blocks[2].value().text(), "c<br>");
  ASSERT_TRUE(blocks[3].formula);
  EXPECT_EQ(blocks[3].formula->latex, "x^2");
  EXPECT_TRUE(blocks[3].formula->display);
  EXPECT_FALSE(blocks[3].language);
  EXPECT_EQ(blocks[4].language, "Math");
}

// A math fence is a formula only as long as a lifted display formula may be: a longer one stays a
// code block, as an over-long "$$" formula stays text. Characters, not bytes, count.
TEST(MarkdownParse, AMathFenceIsAFormulaOnlyWithinTheFormulaLimit) {
  const auto fence = [](std::size_t count, std::string_view character) {
    std::string text = "```math\n";
    for (std::size_t i = 0; i < count; ++i) text += character;
    return MarkdownDocument::parse(text + "\n```");
  };
  for (const std::string_view character : {"\\", "e\u0301"}) {
    const auto fits = fence(5999, character);
    ASSERT_EQ(fits.size(), 1u);
    EXPECT_TRUE(fits[0].formula);
    EXPECT_FALSE(fits[0].language);
    const auto tooLong = fence(6000, character);
    ASSERT_EQ(tooLong.size(), 1u);
    EXPECT_FALSE(tooLong[0].formula);
    EXPECT_EQ(tooLong[0].language, "math");
    EXPECT_EQ(tooLong[0].value().text().size(), 6000 * character.size());
    EXPECT_FALSE(tooLong[0].value().runs()[0].attributes.formula);
  }
  // The same source written with "$$" is no formula either.
  const auto dollars = MarkdownDocument::parse("$$" + std::string(6000, 'x') + "$$");
  EXPECT_FALSE(dollars[0].formula);
}

TEST(MarkdownParse, MeasuredLists) {
  const auto measure = [](const char* text) {
    std::vector<std::optional<std::size_t>> out;
    for (const auto& block : MarkdownDocument::parse(text)) out.push_back(block.typicalItemLength);
    return out;
  };
  using V = std::vector<std::optional<std::size_t>>;
  EXPECT_EQ(measure("- abcde\n- abcdefghi\n- abcdefg"), (V{7, 7, 7}));
  EXPECT_EQ(measure("- abcd\n- abcdefghij"), (V{10, 10}));
  EXPECT_EQ(measure("- a\n\n  b\n- c"), (V{std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(measure("- a\n  - b"), (V{std::nullopt, std::nullopt}));

  // Items are read eight bytes at a time: a character that is not printable ASCII, or a line
  // break, counts wherever it falls in a word.
  for (std::size_t at = 1; at <= 17; ++at) {
    const std::string a(at, 'a'), b(17 - at, 'b');
    EXPECT_EQ(measure(("- " + a + "\xC3\xA9" + b).c_str()), (V{18})) << at;
    EXPECT_EQ(measure(("- " + a + "\x7F" + b).c_str()), (V{18})) << at;
    EXPECT_EQ(measure(("- " + a + "\t" + b).c_str()), (V{18})) << at;
    EXPECT_EQ(measure(("- " + a + "\n  " + b + "c").c_str()), (V{std::nullopt})) << at;
  }
}

TEST(MarkdownParse, GrowingTextKeepsLeadingIds) {
  const std::string start = "# Title\n\n- a\n- b\n\n| x |\n|---|\n| y |\n\nSome *text*";
  const auto first = MarkdownDocument::parse(start);
  const auto grown = MarkdownDocument::parse(start + " more\n\nNew paragraph");
  ASSERT_EQ(grown.size(), first.size() + 1);
  for (std::size_t i = 0; i + 1 < first.size(); ++i) EXPECT_EQ(first[i], grown[i]) << i;
  EXPECT_NE(first.back(), grown[first.size() - 1]);
  // Two parses of one text are pairwise equal despite different identities.
  EXPECT_EQ(MarkdownDocument::parse(start), first);
}

TEST(MarkdownParse, LeadInBreak) {
  const TextAttributes bold{.intents = InlineIntent::stronglyEmphasized};
  const TextAttributes lineBreak{.intents = InlineIntent::lineBreak};
  StyledText lead("Title", bold);
  lead.append("\n", lineBreak);
  lead.append("plain");
  EXPECT_EQ(leadInBreak(lead), 5u);

  StyledText sameLine("Title", bold);
  sameLine.append(" plain");
  EXPECT_EQ(leadInBreak(sameLine), std::nullopt);

  StyledText twoBold("Title", bold);
  twoBold.append("\n", lineBreak);
  twoBold.append("Next", bold);
  EXPECT_EQ(leadInBreak(twoBold), std::nullopt);

  StyledText ending("Title", bold);
  ending.append("\n", lineBreak);
  EXPECT_EQ(leadInBreak(ending), std::nullopt);

  const auto parsed = MarkdownDocument::parse("**Title**\nbody");
  EXPECT_EQ(leadInBreak(parsed[0].value()), 5u);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
