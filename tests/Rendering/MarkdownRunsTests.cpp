#include "QuorlCore/Rendering/MarkdownRuns.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>

namespace quorl {
namespace {

using Kind = MarkdownElement::Kind;

const char* kindName(Kind kind) {
  switch (kind) {
  case Kind::paragraph: return "p";
  case Kind::header: return "h";
  case Kind::orderedList: return "ol";
  case Kind::unorderedList: return "ul";
  case Kind::listItem: return "li";
  case Kind::codeBlock: return "code";
  case Kind::blockQuote: return "quote";
  case Kind::thematicBreak: return "hr";
  case Kind::table: return "table";
  case Kind::tableHeaderRow: return "head";
  case Kind::tableRow: return "row";
  case Kind::tableCell: return "cell";
  }
  return "?";
}

// One line per presentation-intent run: its chain innermost first with values, then its pieces.
std::string dump(const MarkdownRuns& runs) {
  std::ostringstream out;
  for (const auto& run : runs.intentRuns()) {
    for (std::int32_t e = run.element; e >= 0; e = runs.elements()[static_cast<std::size_t>(e)].parent) {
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
  }
  for (std::size_t at = 0; at < 40; ++at) {
    std::string text(40, 'x');
    text[at] = '\r';
    if (at + 1 < text.size()) text[at + 1] = '\n';
    EXPECT_EQ(markdownLineStarts(text), reference(text)) << at;
  }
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

} // namespace
} // namespace quorl
