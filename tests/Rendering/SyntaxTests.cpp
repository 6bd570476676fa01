/*
 * Checks the syntax highlighter from fence lookup to coloured spans. A fence's info string is
 * resolved to a language, code is converted to UTF-16 and highlighted, and each span is turned
 * into a "role:text" string, so expectations can be read without counting offsets. Some tests call
 * the line-level function directly, because they need to carry its state from one range to the
 * next or to choose the range themselves. Others compare raw positions, or check only order and
 * bounds on very long input.
 */
#include "QuorlCore/Rendering/Syntax.hpp"

#include "QuorlCore/Platform/Text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using Syntax::Role;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The tags are the prefixes used in the expected strings below, so changing one means changing
// those expectations too. With no default case, a compiler that warns about unhandled enumerators
// can point out a role missing here.
const char* roleName(Role role) {
  switch (role) {
  case Role::keyword:
    return "kw";
  case Role::comment:
    return "com";
  case Role::string:
    return "str";
  case Role::number:
    return "num";
  case Role::addition:
    return "add";
  case Role::deletion:
    return "del";
  }
  // Reached only for a value that no case handles. No expectation starts with "?", so such a span
  // makes the comparison fail instead of passing unnoticed.
  return "?";
}

// Each span as "role:text", the text in UTF-8.
std::vector<std::string> marked(const std::u16string& text,
                                const std::vector<Syntax::Span>& spans) {
  std::vector<std::string> result;
  for (const auto& span : spans) {
    // Ranges count UTF-16 units, so the cut is made before the conversion to UTF-8. substr
    // shortens a length that runs past the end but throws when the location itself lies beyond the
    // text.
    result.push_back(
        std::string(roleName(span.role)) + ":" +
        utf8(std::u16string_view(text).substr(span.range.location, span.range.length)));
  }
  return result;
}

std::vector<std::string> highlighted(std::string_view fence, std::string_view code) {
  const Syntax::Language* language = Syntax::language(fence);
  // ADD_FAILURE records the failure without leaving the test, so the empty result lets a
  // table-driven caller go on to its remaining cases.
  if (!language) {
    ADD_FAILURE() << "no language for " << fence;
    return {};
  }
  // Spans hold positions, not text, so the same converted string must go to both the highlighter
  // and marked.
  std::u16string text = utf16(code);
  return marked(text, Syntax::highlight(text, *language));
}

// The name ends at a blank, comma or opening brace, leading blanks are skipped and case is
// ignored. What remains must match in full: "pyth" and "c++17" find nothing although "py" and
// "c++" are known.
TEST(SyntaxTest, LanguageLookup) {
  struct Case {
    const char* info;
    const char* sameAs; // nullptr: no language
  } cases[] = {
      {"python", "py"},
      {"Python", "py"},
      {"PY", "py"},
      {"py {linenos=true}", "py"},
      {"py{.numberLines}", "py"},
      {"rust,ignore", "rs"},
      {"\tjs", "js"},
      {"c++", "cpp"},
      {"c#", "java"},
      {"objective-c", "c"},
      {"emacs-lisp", "clj"},
      {"golang", "go"},
      {"patch", "diff"},
      {"vue", "html"},
      {"console", "sh"},
      {"", nullptr},
      {"   ", nullptr},
      {"{py}", nullptr},
      {"brainfuck", nullptr},
      {"pyth", nullptr},
      {"c++17", nullptr},
  };
  for (const auto& c : cases) {
    const Syntax::Language* found = Syntax::language(c.info);
    if (!c.sameAs) {
      EXPECT_EQ(found, nullptr) << c.info;
    } else {
      // Needed beside the equality check: if both the name and its alias were unknown, two null
      // pointers would compare equal and the case would pass.
      EXPECT_NE(found, nullptr) << c.info;
      // Compares pointers, so an alias must lead to the very same language object, not merely to
      // one with equal rules.
      EXPECT_EQ(found, Syntax::language(c.sameAs)) << c.info;
    }
  }
}

// The lists are complete and in order, so text that must stay plain is tested by its absence:
// "Null" in cpp, "ok?" in ruby, "#c" directly after "$y" in php, and the unchanged last line of
// the diff.
TEST(SyntaxTest, EveryLanguageColoursItsSample) {
  struct Case {
    const char* fence;
    const char* code;
    std::vector<std::string> expected;
  } cases[] = {
      {"c",
       "int x = NULL; // done\n/* a */ return 0x1F;",
       {"kw:int", "num:NULL", "com:// done\n", "com:/* a */", "kw:return", "num:0x1F"}},
      {"cpp",
       "auto s = \"a\\\"b\"; char c = 'x'; Null",
       {"kw:auto", "str:\"a\\\"b\"", "kw:char", "str:'x'"}},
      {"ts",
       "const t = `a ${b}`; let $x = undefined",
       {"kw:const", "str:`a ${b}`", "kw:let", "num:undefined"}},
      {"json",
       R"({"k": [1.5e3, true, null]} // c)",
       {"str:\"k\"", "num:1.5e3", "num:true", "num:null", "com:// c"}},
      {"python",
       "def f(self): return None # x",
       {"kw:def", "num:self", "kw:return", "num:None", "com:# x"}},
      {"ruby", "def ok? :sym; a ? b : c end", {"kw:def", "num::sym", "kw:end"}},
      {"swift",
       "guard let x = y else { return nil }",
       {"kw:guard", "kw:let", "kw:else", "kw:return", "num:nil"}},
      {"rust",
       "fn main() { println!(\"{}\", Some(1)); }",
       {"kw:fn", "str:\"{}\"", "num:Some", "num:1"}},
      {"go",
       "func f() { s := `raw` + 'c'; return iota }",
       {"kw:func", "str:`raw`", "str:'c'", "kw:return", "num:iota"}},
      {"kotlin", "fun f(): String = \"x\" // c", {"kw:fun", "str:\"x\"", "com:// c"}},
      {"clojure", "(defn- f [x] (-> x :k)) ; c", {"kw:defn-", "kw:->", "num::k", "com:; c"}},
      {"bash",
       "if [ -f x ]; then echo \"$1\"; fi # c",
       {"kw:if", "kw:then", "kw:echo", "str:\"$1\"", "kw:fi", "com:# c"}},
      {"sql",
       "SELECT * FROM t WHERE a IS NULL -- c",
       {"kw:SELECT", "kw:FROM", "kw:WHERE", "kw:IS", "num:NULL", "com:-- c"}},
      {"yaml", "key: yes # c\non: 'x'", {"num:yes", "com:# c\n", "num:on", "str:'x'"}},
      {"lua",
       "local x = nil --[[ block ]] -- line",
       {"kw:local", "num:nil", "com:--[[ block ]]", "com:-- line"}},
      {"haskell", "f' x = Just x {- c -} -- d", {"num:Just", "com:{- c -}", "com:-- d"}},
      {"elixir",
       "defmodule M do :ok end # c",
       {"kw:defmodule", "kw:do", "num::ok", "kw:end", "com:# c"}},
      {"php",
       "$x = null; // a\n# b\necho $y#c",
       {"num:null", "com:// a\n", "com:# b\n", "kw:echo"}},
      {"zig",
       "pub fn f() !void { return undefined; }",
       {"kw:pub", "kw:fn", "kw:return", "num:undefined"}},
      {"css",
       "a { color: red !important; /* c */ font-family: \"x\" }",
       {"kw:important", "com:/* c */", "str:\"x\""}},
      {"html", "<a href=\"x\"><!-- c --></a>", {"str:\"x\"", "com:<!-- c -->"}},
      {"diff",
       "--- a\n+++ b\n@@ -1 +1 @@\n-old\n+new\n same",
       {"kw:--- a\n", "kw:+++ b\n", "kw:@@ -1 +1 @@\n", "del:-old\n", "add:+new\n"}},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(highlighted(c.fence, c.code), ElementsAreArray(c.expected)) << c.fence;
  }
}

TEST(SyntaxTest, CaseOfWords) {
  // SQL matches in any case; C's NULL only in capitals.
  EXPECT_THAT(highlighted("sql", "select Null"), ElementsAre("kw:select", "num:Null"));
  EXPECT_THAT(highlighted("c", "null NULL"), ElementsAre("num:NULL"));
  EXPECT_THAT(highlighted("py", "true True"), ElementsAre("num:True"));
}

// Feeds the text line by line, with one state passed through all calls. The closing quotes on the
// fourth line are recognised as such only because the state still says that a string is open.
TEST(SyntaxTest, LongStringsCarryOverLines) {
  const std::u16string text = u"x = 1\n\"\"\"\ndoc \"quoted\"\nend\"\"\" + 'a'\nif";
  const Syntax::Language& py = *Syntax::language("py");
  Syntax::State state;
  std::vector<std::vector<std::string>> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(u'\n', start);
    // The newline belongs to its line, hence the "\n" in the expected spans. The ranges begin {0,
    // 6}, {6, 4}, {10, 13}; the last line has no newline and ends at the end of the text.
    end = end == std::u16string::npos ? text.size() : end + 1;
    lines.push_back(marked(text, Syntax::spans(text, {start, end - start}, py, state)));
    start = end;
  }
  EXPECT_THAT(lines, ElementsAre(ElementsAre("num:1"), ElementsAre("str:\"\"\"\n"),
                                 ElementsAre("str:doc \"quoted\"\n"),
                                 ElementsAre("str:end\"\"\"", "str:'a'"), ElementsAre("kw:if")));
  // Once the string is closed, the state must equal a fresh one, or later lines would be coloured
  // as string.
  EXPECT_EQ(state, Syntax::State{});
}

TEST(SyntaxTest, OpenCommentsAndStrings) {
  // A block comment runs over lines and ignores backslashes; an escaped closer of a long string
  // does not close it.
  EXPECT_THAT(highlighted("c", "a /* x \\*/ int\nint */ if"),
              ElementsAre("com:/* x \\*/", "kw:int", "kw:int", "kw:if"));
  // A comment over three lines gives three spans, since no span crosses a line end. "int" inside
  // it stays comment and is not seen as a keyword.
  EXPECT_THAT(highlighted("c", "/* open\nint\nstill */ if"),
              ElementsAre("com:/* open\n", "com:int\n", "com:still */", "kw:if"));
  EXPECT_THAT(highlighted("js", "`a \\` b\nc` if"),
              ElementsAre("str:`a \\` b\n", "str:c`", "kw:if"));
  // An unclosed quote colours the rest of its line only.
  EXPECT_THAT(highlighted("py", "s = \"open\nif"), ElementsAre("str:\"open\n", "kw:if"));
  EXPECT_THAT(highlighted("py", "s = 'a\\'b' if"), ElementsAre("str:'a\\'b'", "kw:if"));
  // The escape of the last unit of a line does not reach into the next line.
  EXPECT_THAT(highlighted("py", "'a\\\nif"), ElementsAre("str:'a\\\n", "kw:if"));
}

// "#" starts a comment at the start of a line or after a space or tab, but not inside "a#b". The
// two-unit markers "//" and "--" have no such condition, as "a//c" and "x--y" show.
TEST(SyntaxTest, OneUnitLineCommentsNeedABlankBefore) {
  EXPECT_THAT(highlighted("py", "a#b\n#c\nx # d\n\t#e"),
              ElementsAre("com:#c\n", "com:# d\n", "com:#e"));
  EXPECT_THAT(highlighted("php", "a#b a//c"), ElementsAre("com://c"));
  EXPECT_THAT(highlighted("lua", "x--y"), ElementsAre("com:--y"));
}

TEST(SyntaxTest, WordsAndSymbols) {
  // A trailing "!" or "?" is part of a Ruby word, so "return!" and "nil?" are no longer the listed
  // words. A colon followed by a blank starts no symbol.
  EXPECT_THAT(highlighted("rb", "return! nil? : x"), IsEmpty());
  EXPECT_THAT(highlighted("rb", "a ? nil : :x_1"), ElementsAre("num:nil", "num::x_1"));
  // Word characters depend on the language. In Clojure "some->x" is a single word, so the "->"
  // inside it is not coloured, while "->>" standing alone is matched whole.
  EXPECT_THAT(highlighted("clj", "(->> x) (defn- y) (some->x)"), ElementsAre("kw:->>", "kw:defn-"));
  EXPECT_THAT(highlighted("css", "border-left: 0 !important"),
              ElementsAre("num:0", "kw:important"));
  // A hyphen joins words here as well, which keeps "exit" in "exit-code" from being taken for the
  // command.
  EXPECT_THAT(highlighted("sh", "set -e; exit-code"), ElementsAre("kw:set"));
  // Units above 127 are word characters: "ifé" is one word, not the keyword "if".
  EXPECT_THAT(highlighted("py", "ifé if2 _if 3if"), ElementsAre("num:3if"));
  // The decimal point, underscores and letter suffixes stay within one number span.
  EXPECT_THAT(highlighted("c", "x = 1.5f + 2_000u;"), ElementsAre("num:1.5f", "num:2_000u"));
}

TEST(SyntaxTest, PositionsCountUTF16Units) {
  // The emoji is two units and an uncoloured word of its own.
  auto spans = Syntax::highlight(u"😀 \"é\" if", *Syntax::language("py"));
  EXPECT_THAT(spans,
              ElementsAre(Syntax::Span{{3, 3}, Role::string}, Syntax::Span{{7, 2}, Role::keyword}));
}

TEST(SyntaxTest, EmptyLinesAndRanges) {
  const Syntax::Language& c = *Syntax::language("c");
  Syntax::State state{Syntax::State::Kind::comment, u"*/"};
  // An empty range gives no spans and must leave the open comment open, otherwise a blank piece of
  // text would end it.
  EXPECT_THAT(Syntax::spans(u"abc", {1, 0}, c, state), IsEmpty());
  EXPECT_EQ(state.kind, Syntax::State::Kind::comment);
  // A range beyond the text is cut to it.
  EXPECT_THAT(marked(u"x */ if", Syntax::spans(u"x */ if", {0, 99}, c, state)),
              ElementsAre("com:x */", "kw:if"));
  // The cut range still contained the closer, so the state is back to its default.
  EXPECT_EQ(state, Syntax::State{});
}

// There is no time limit in the assertions; quadratic work would show as a very slow run.
// Rescanning to the end from each of 200000 quotes would take about 20 billion steps.
TEST(SyntaxTest, PathologicalLinesStayLinear) {
  // Long runs of openers without closers, backslashes and quotes: each must finish in one pass.
  std::string quotes(200000, '"');
  std::string backslashes(200000, '\\');
  std::string comments;
  for (int i = 0; i < 50000; ++i) comments += "/* ";
  std::string words;
  for (int i = 0; i < 50000; ++i) words += "if ";
  const std::vector<std::string> bodies = {quotes, backslashes,        comments,
                                           words,  "\"" + backslashes, std::string(300000, 'x')};
  for (const std::string& body : bodies) {
    std::u16string text = utf16(body);
    auto spans = Syntax::highlight(text, *Syntax::language("cpp"));
    std::size_t last = 0;
    for (const auto& span : spans) {
      // Each span must start at or after the end of the one before, which rules out both overlap
      // and wrong order. With that order kept, checking the final end against the text size covers
      // every span.
      EXPECT_GE(span.range.location, last);
      last = span.range.end();
    }
    EXPECT_LE(last, text.size());
  }
  // Neighbouring spans of the same role are not merged: 50000 keywords give 50000 spans.
  EXPECT_EQ(Syntax::highlight(utf16(words), *Syntax::language("cpp")).size(), 50000u);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
