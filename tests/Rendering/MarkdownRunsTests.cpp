#include "QuorlCore/Rendering/MarkdownRuns.hpp"

#include "QuorlCore/Rendering/MarkdownLines.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using Kind = MarkdownElement::Kind;

const char* kindName(Kind kind) {
  switch (kind) {
  case Kind::paragraph:
    return "p";
  case Kind::header:
    return "h";
  case Kind::orderedList:
    return "ol";
  case Kind::unorderedList:
    return "ul";
  case Kind::listItem:
    return "li";
  case Kind::codeBlock:
    return "code";
  case Kind::blockQuote:
    return "quote";
  case Kind::thematicBreak:
    return "hr";
  case Kind::table:
    return "table";
  case Kind::tableHeaderRow:
    return "head";
  case Kind::tableRow:
    return "row";
  case Kind::tableCell:
    return "cell";
  }
  return "?";
}

// One line per presentation-intent run: its chain innermost first with values, then its pieces.
std::string dump(const MarkdownRuns& runs) {
  std::ostringstream out;
  for (const auto& run : runs.intentRuns()) {
    for (std::int32_t e = run.element; e >= 0;
         e = runs.elements()[static_cast<std::size_t>(e)].parent) {
      const auto& element = runs.elements()[static_cast<std::size_t>(e)];
      out << kindName(element.kind);
      if (element.value != 0) out << element.value;
      if (const std::string* hint = runs.languageHint(element)) out << "[" << *hint << "]";
      out << (element.parent >= 0 ? "<" : "");
    }
    out << ":";
    for (std::size_t p = run.firstPiece; p < run.endPiece; ++p) {
      const auto& piece = runs.pieces()[p];
      out << " '" << runs.text(piece) << "'";
      if (piece.intents.contains(InlineIntent::stronglyEmphasized)) out << "B";
      if (piece.intents.contains(InlineIntent::emphasized)) out << "I";
      if (piece.intents.contains(InlineIntent::code)) out << "C";
      if (piece.intents.contains(InlineIntent::strikethrough)) out << "S";
      if (piece.intents.contains(InlineIntent::softBreak)) out << "soft";
      if (piece.intents.contains(InlineIntent::lineBreak)) out << "hard";
      if (piece.intents.contains(InlineIntent::inlineHTML)) out << "H";
      if (const std::string* link = runs.link(piece)) out << "->" << *link;
    }
    out << "\n";
  }
  return out.str();
}

std::string dump(std::string_view text) {
  const auto runs = MarkdownRuns::parse(text, false);
  return runs ? dump(*runs) : "failed";
}

TEST(MarkdownRuns, LeafBlocksAndTheirChains) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"Hello *big* **world**", "p: 'Hello ' 'big'I ' ' 'world'B\n"},
      {"# Title\n\npara", "h1: 'Title'\np: 'para'\n"},
      // Empty leaf blocks still give a run.
      {"#\n\n---\n\n```\n```", "h1:\nhr:\ncode:\n"},
      // A tight item's text reads as a paragraph; ordinals count from the list's start.
      {"3. a\n4. b", "p<li3<ol3: 'a'\np<li4<ol3: 'b'\n"},
      {"- a\n  1. b\n- c", "p<li1<ul: 'a'\np<li1<ol1<li1<ul: 'b'\np<li2<ul: 'c'\n"},
      {"> - x\n>\n>   y", "p<li1<ul<quote: 'x'\np<li1<ul<quote: 'y'\n"},
      // The code block keeps its whole info string and loses its final line feed.
      {"```py  title=x\nprint(1)\n\n```", "code[py  title=x]: 'print(1)\n'\n"},
      {"    indented\n    code\n", "code: 'indented\ncode'\n"},
      // Soft and hard breaks.
      {"a\nb  \nc\\\nd", "p: 'a' ' 'soft 'b' '\n'hard 'c' '\n'hard 'd'\n"},
      // Inline HTML stays literal; an HTML block is a paragraph of literal text.
      {"a <b>x</b>", "p: 'a ' '<b>'H 'x' '</b>'H\n"},
      {"<div>\nhi\n</div>", "p: '<div>\nhi\n</div>'H\n"},
      // Tables: header row 0, body rows from 1, cells by column; empty cells still give runs.
      {"| a | b |\n|:--|--:|\n| 1 | |\n| 3 | 4 |",
       "cell<head<table: 'a'\ncell1<head<table: 'b'\ncell<row1<table: '1'\ncell1<row1<table:\n"
       "cell<row2<table: '3'\ncell1<row2<table: '4'\n"},
      {"~~gone~~ `code`", "p: 'gone'S ' ' 'code'C\n"},
      // Task boxes and footnotes are plain text.
      {"- [x] done [^1]", "p<li1<ul: '[x] done [^1]'\n"},
      {"[a](http://x.example/?a=1&amp;b \"t\") <http://y.example>",
       "p: 'a'->http://x.example/?a=1&b ' ' 'http://y.example'->http://y.example\n"},
      {"AT&amp;T &copy; &#65;&#x42; &#0; &bogus; &NotANamedThing;",
       "p: 'AT&T \xC2\xA9 AB \xEF\xBF\xBD &bogus; &NotANamedThing;'\n"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(dump(text), expected) << text;
}

// Two blank lines inside a list item, then a line that carries the item on: the item's reading
// must not depend on where in the text it stands (the parser misread some offsets as a sign that
// the item began with two blank lines, and ended it).
TEST(MarkdownRuns, AListItemReadsTheSameWhereverItStands) {
  const std::string_view items[] = {"- t\n\n\n  m", "1. t\n   u\n\n\n   m",
                                    "- ```\n  code\n  ```\n\n\n  more", "- a\n  | b |\n\n\n  m",
                                    "- t\r\n \r\n\t\r  m"};
  for (const std::string_view item : items) {
    const std::string alone = dump(item);
    ASSERT_NE(alone.find("<li"), std::string::npos) << alone;
    for (std::size_t pad = 1; pad < 260; ++pad) {
      const std::string before = std::string(pad, 'x') + "\n\n";
      const std::string shifted = dump(before + std::string(item));
      EXPECT_EQ(shifted.substr(shifted.find('\n') + 1), alone) << item << " after " << pad;
    }
  }
}

TEST(MarkdownRuns, IdentitiesAreUniqueAndStableWhenTextGrows) {
  const std::string start = "> quote\n\n- a\n- b\n\n| x |\n|---|\n| y |\n";
  const auto first = MarkdownRuns::parse(start, false);
  const auto grown = MarkdownRuns::parse(start + "\nmore *text*", false);
  ASSERT_TRUE(first && grown);
  std::set<std::int64_t> seen;
  for (const auto& element : grown->elements()) EXPECT_TRUE(seen.insert(element.identity).second);
  ASSERT_LT(first->elements().size(), grown->elements().size());
  for (std::size_t i = 0; i < first->elements().size(); ++i) {
    EXPECT_EQ(first->elements()[i].identity, grown->elements()[i].identity);
  }
}

TEST(MarkdownRuns, SourcePositionsCountBytesAndLinesAsTheParserDoes) {
  // Lines end at "\n", "\r\n" and a lone "\r"; columns count UTF-8 bytes; ends are inclusive.
  const std::string text = "a\r\n\xC3\xA9t\xC3\xA9 *b*\rc &amp; d\n\n- [ ] x";
  const auto runs = MarkdownRuns::parse(text, true);
  ASSERT_TRUE(runs);
  std::vector<std::pair<std::string, std::optional<SourcePosition>>> seen;
  for (std::size_t i = 0; i < runs->pieces().size(); ++i) {
    seen.emplace_back(runs->text(runs->pieces()[i]), runs->position(i));
  }
  const std::vector<std::pair<std::string, std::optional<SourcePosition>>> expected = {
      {"a", SourcePosition{1, 1, 1, 1}},
      {" ", std::nullopt},
      {"\xC3\xA9t\xC3\xA9 ", SourcePosition{2, 1, 2, 6}},
      {"b", SourcePosition{2, 8, 2, 8}},
      {" ", std::nullopt},
      {"c & d", SourcePosition{3, 1, 3, 9}},
      {"[ ] x", SourcePosition{5, 3, 5, 7}},
  };
  EXPECT_EQ(seen, expected);

  EXPECT_EQ(markdownLineStarts(text), (std::vector<std::size_t>{0, 3, 13, 23, 24}));
  EXPECT_EQ(markdownLines("a\r\nb\rc\n\nd\n"),
            (std::vector<std::string_view>{"a", "b", "c", "", "d", ""}));
  // Other control characters are no line breaks to the parser, so none to us.
  EXPECT_EQ(markdownLines("a\vb\fc").size(), 1u);
}

// Terminators are found many bytes at a time: a pair split across such a stretch, or standing at
// the very end, must split as a byte-by-byte reading does.
TEST(MarkdownRuns, LineStartsAgreeWithAByteByByteReading) {
  const auto reference = [](std::string_view text) {
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      if (text[i] == '\n' || text[i] == '\r') starts.push_back(i + 1);
    }
    return starts;
  };
  std::mt19937 random(7);
  const std::string_view alphabet = "ab\r\n \x8d\x0a";
  for (int round = 0; round < 400; ++round) {
    std::string text(random() % 70, 'x');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    EXPECT_EQ(markdownLineStarts(text), reference(text)) << round;
    // The next terminator from every place, and from past the end.
    for (std::size_t from = 0; from <= text.size() + 1; ++from) {
      std::size_t expected = from;
      while (expected < text.size() && text[expected] != '\r' && text[expected] != '\n') ++expected;
      if (expected >= text.size()) expected = std::string_view::npos;
      EXPECT_EQ(markdownLineBreak(text, from), expected) << round << " from " << from;
    }
  }
  for (std::size_t at = 0; at < 40; ++at) {
    std::string text(40, 'x');
    text[at] = '\r';
    if (at + 1 < text.size()) text[at + 1] = '\n';
    EXPECT_EQ(markdownLineStarts(text), reference(text)) << at;
  }
}

// Passes jump from one line holding a character to the next: each such line once, in order, and
// the line of every byte as the line starts give it.
TEST(MarkdownRuns, LinesHoldingACharacterAreEachVisitedOnce) {
  std::mt19937 random(11);
  const std::string_view alphabet = "ab>>\r\n\n ";
  for (int round = 0; round < 200; ++round) {
    std::string text(random() % 400, 'x');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    const MarkdownLineIndex lines(text);
    std::vector<std::size_t> visited, expected;
    lines.forEachLineWith('>', [&](std::size_t i) { visited.push_back(i); });
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::size_t end = i + 1 < lines.size() ? lines.begin(i + 1) : text.size();
      if (text.substr(lines.begin(i), end - lines.begin(i)).find('>') != std::string::npos) {
        expected.push_back(i);
      }
    }
    EXPECT_EQ(visited, expected) << round;
    for (std::size_t offset = 0, line = 0; offset < text.size(); ++offset) {
      while (line + 1 < lines.size() && lines.begin(line + 1) <= offset) ++line;
      ASSERT_EQ(lines.lineHolding(offset), line) << round << " " << offset;
      ASSERT_EQ(lines.lineHolding(offset, line / 2), line) << round << " " << offset;
    }
  }
}

std::string repeated(std::string_view unit, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += unit;
  return text;
}

// Every piece with a source shows exactly its source bytes.
void expectSourceKept(const MarkdownRuns& runs, std::string_view source) {
  std::size_t checked = 0;
  for (const auto& piece : runs.pieces()) {
    if (piece.sourceBegin == MarkdownRuns::kNoSource) continue;
    ASSERT_EQ(runs.text(piece),
              source.substr(piece.sourceBegin, piece.sourceEnd - piece.sourceBegin));
    ++checked;
  }
  EXPECT_GT(checked, 0u);
}

TEST(MarkdownRuns, StretchesCrowdedWithLinksReadThemAsText) {
  // The parser's work on these grows with the square of the stretch; past a budget no reply
  // reaches, the candidates read as text, keeping every byte where it was.
  const std::pair<std::string, std::size_t> cases[] = {
      {repeated("a [b](http://x.y/?p=1&q=2) ![i](p) [^1] [c][d] `[e](f)` g\n", 4000), 4000},
      {repeated("see http://x.y/a and ftp://z.w\n", 4000), 4000},
      {repeated("> quoted [b](c)\n", 5000), 5000},
      {repeated("http://x.y ", 20000), 1},
      // Labels that span lines are copied whole for every pair.
      {repeated("[" + std::string(200, 'x') + "\n", 500) + repeated("y]\n", 500), 1000},
  };
  for (const auto& [text, lines] : cases) {
    const auto runs = MarkdownRuns::parse(text, true);
    ASSERT_TRUE(runs);
    EXPECT_TRUE(runs->links().empty()) << text.substr(0, 40);
    expectSourceKept(*runs, text);
    // Positions still count in the given text: the last piece with a source is on the last line.
    std::size_t last = runs->pieces().size();
    while (last > 0 && runs->pieces()[last - 1].sourceBegin == MarkdownRuns::kNoSource) --last;
    ASSERT_GT(last, 0u);
    EXPECT_EQ(runs->position(last - 1)->startLine, lines) << text.substr(0, 40);
  }

  // An escaped bracket is no candidate: it stays escaped.
  const auto escaped = MarkdownRuns::parse(repeated("a [b](c) \\[d]\n", 4000), false);
  ASSERT_TRUE(escaped);
  EXPECT_TRUE(escaped->links().empty());
  EXPECT_EQ(escaped->text().find('\\'), std::string::npos);

  // Code in such a stretch keeps its brackets and URLs, its info string too (which the parser
  // copies out of the text to read its "&").
  const std::string quoted =
      repeated("> a [b](c)\n", 3000) + "> ```py [k]&x http://k.l\n> [x](y) http://z.w\n> ```\n";
  const auto runs = MarkdownRuns::parse(quoted, false);
  ASSERT_TRUE(runs);
  EXPECT_TRUE(runs->links().empty());
  const auto& code = runs->intentRuns().back();
  const auto& element = runs->elements()[static_cast<std::size_t>(code.element)];
  ASSERT_EQ(element.kind, Kind::codeBlock);
  ASSERT_TRUE(runs->languageHint(element));
  EXPECT_EQ(*runs->languageHint(element), "py [k]&x http://k.l");
  ASSERT_EQ(code.endPiece, code.firstPiece + 1);
  EXPECT_EQ(runs->text(runs->pieces()[code.firstPiece]), "[x](y) http://z.w");

  // Code blocks crowded on their own lines read exactly as written.
  const std::string block = "```\n" + repeated("x = a[i](b[j]); // http://x.y\n", 4000) + "```";
  const auto blockRuns = MarkdownRuns::parse(block, false);
  ASSERT_TRUE(blockRuns);
  EXPECT_EQ(blockRuns->text(), block.substr(4, block.size() - 8));
}

TEST(MarkdownRuns, LinksUnderTheBudgetStayLinks) {
  const std::pair<std::string, std::size_t> cases[] = {
      {repeated("a [b](c)\n", 500), 500},
      {repeated("see http://x.y\n", 500), 500},
      {repeated("a [b](c) ", 5000), 5000},
      // Every item of a list is a paragraph of its own.
      {repeated("- a [b](c) http://d.e\n", 5000), 10000},
  };
  for (const auto& [text, links] : cases) {
    const auto runs = MarkdownRuns::parse(text, false);
    ASSERT_TRUE(runs);
    EXPECT_EQ(runs->links().size(), links) << text.substr(0, 20);
  }

  // No paragraph runs on past a code fence or into a heading: a crowded code block or paragraph
  // leaves the links of the lines after it alone.
  const std::string around = "```\n" + repeated("x = a[i](b[j]); // http://x.y\n", 4000) +
                             "```\nsee [the docs](http://d.e)\n# [Title](t)\n" +
                             repeated("a [b](c)\n", 3000) + "# [End](e)";
  const auto aroundRuns = MarkdownRuns::parse(around, false);
  ASSERT_TRUE(aroundRuns);
  EXPECT_EQ(aroundRuns->links(), (std::vector<std::string>{"http://d.e", "t", "e"}));

  // Links whose destinations crowd the stretch with URLs keep their destinations, even those the
  // parser copies out of the text to read "&"; only bare URLs there read as text.
  const std::string links = repeated("[t](http://x.y/?a=1&b=2)\n", 600) +
                            "see http://bare.example\n" + repeated("[u](ftp://u.v/\\_w)\n", 600);
  const auto runs = MarkdownRuns::parse(links, false);
  ASSERT_TRUE(runs);
  ASSERT_EQ(runs->links().size(), 1200u);
  EXPECT_EQ(runs->links().front(), "http://x.y/?a=1&b=2");
  EXPECT_EQ(runs->links().back(), "ftp://u.v/_w");
  expectSourceKept(*runs, links);
}

TEST(MarkdownRuns, CharacterReferences) {
  EXPECT_EQ(decodeCharacterReference("amp"), "&");
  EXPECT_EQ(decodeCharacterReference("NotEqualTilde"), "\xE2\x89\x82\xCC\xB8"); // two scalars
  EXPECT_EQ(decodeCharacterReference("#x1F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(decodeCharacterReference("#xD800"), "\xEF\xBF\xBD");
  EXPECT_EQ(decodeCharacterReference("#99999999999999999999"), "\xEF\xBF\xBD");
  EXPECT_EQ(decodeCharacterReference("ampx"), std::nullopt);
  EXPECT_EQ(decodeCharacterReference("#x"), std::nullopt);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
