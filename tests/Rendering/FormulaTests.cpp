#include "QuorlCore/Rendering/Formula.hpp"

#include "QuorlCore/Rendering/StyledText.hpp"
#include "tests/Rendering/FormulaReference.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// Tokens written as "[n]" so expectations read plainly.
std::string shown(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, 3, "\uE000") == 0) {
      out += '[';
      i += 3;
    } else if (text.compare(i, 3, "\uE001") == 0) {
      out += ']';
      i += 3;
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string token(int n) {
  return "\uE000" + std::to_string(n) + "\uE001";
}

TEST(FormulaLiftTest, WhatIsAndIsNotAFormula) {
  struct Case {
    const char* markdown;
    const char* lifted; // tokens as [n]
    std::vector<Formula> formulas;
  } cases[] = {
      // Prices, digits after a closing dollar, letters before an opening one, a space after it.
      {"Costs $5 and $6 today", "Costs $5 and $6 today", {}},
      {"x $a$1 and b$c$ and $ d$", "x $a$1 and b$c$ and $ d$", {}},
      {"\\$a\\$ and `$a$` and `\\(x\\)`", "\\$a\\$ and `$a$` and `\\(x\\)`", {}},
      {"Let $x^2$ be", "Let [0] be", {{"$x^2$", "x^2", false}}},
      {"see \\( a \\) here", "see [0] here", {{"\\( a \\)", "a", false}}},
      {"see $$x$$ here", "see [0] here", {{"$$x$$", "x", true}}},
      {"Intro\n$$x^2$$\nAfter", "Intro\n\n[0]\n\nAfter", {{"$$x^2$$", "x^2", true}}},
      {"- item\n  \\[ y \\]  \nnext", "- item\n\n  [0]\n\nnext", {{"\\[ y \\]", "y", true}}},
      {"$$x$$\r\nnext", "\n[0]\n\nnext", {{"$$x$$", "x", true}}},
      {"$$ \n $$ and $$$$", "$$ \n $$ and $$$$", {}},
      // Blank lines: single dollars and \( stop, double dollars and \[ cross.
      {"$a\n\nb$ \\(c\n \nd\\)", "$a\n\nb$ \\(c\n \nd\\)", {}},
      // A backslash at a line's end is a hard break and escapes nothing.
      {"$\\\n\nA$ \\(c\\\r\n\r\nd\\)", "$\\\n\nA$ \\(c\\\r\n\r\nd\\)", {}},
      {"$a\\\nb$", "[0]", {{"$a\\\nb$", "a\\\nb", false}}},
      {"$$a\n\nb$$", "\n[0]\n\n", {{"$$a\n\nb$$", "a\n\nb", true}}},
      {"$a\nb$", "[0]", {{"$a\nb$", "a\nb", false}}},
      // Escaped brackets written as link text.
      {"\\[x\\](https://e.example) \\[y\\][r]", "\\[x\\](https://e.example) \\[y\\][r]", {}},
      {"\\\\$a$", "\\\\[0]", {{"$a$", "a", false}}},
      {"$a\\$b$", "[0]", {{"$a\\$b$", "a\\$b", false}}},
      // Environments: at a line start, from the set, closed by their own \end.
      {"\\begin{align*}\na &= b\n\\end{align*}\n",
       "\n[0]\n\n",
       {{"\\begin{align*}\na &= b\n\\end{align*}", "\\begin{align*}\na &= b\n\\end{align*}",
         true}}},
      {"  \\begin{cases} x \\end{cases} tail",
       "  [0] tail",
       {{"\\begin{cases} x \\end{cases}", "\\begin{cases} x \\end{cases}", true}}},
      {"so \\begin{align}x\\end{align}", "so \\begin{align}x\\end{align}", {}},
      {"\\begin{tikzpicture}x\\end{tikzpicture}", "\\begin{tikzpicture}x\\end{tikzpicture}", {}},
      {"\\begin{align}x\\end{aligned}", "\\begin{align}x\\end{aligned}", {}},
      // Fences hide everything to a closing fence of the same character and at least the length.
      {"```\n$a$\n  ````\n$b$", "```\n$a$\n  ````\n[0]", {{"$b$", "b", false}}},
      {"~~~ tex\n$a$\n~~\n~~~\n$b$", "~~~ tex\n$a$\n~~\n~~~\n[0]", {{"$b$", "b", false}}},
      {"```\n$a$\n``` x\n$b$", "```\n$a$\n``` x\n$b$", {}},
      {"a ~~ $b$", "a ~~ [0]", {{"$b$", "b", false}}},
      // An unmatched backtick hides only itself; mid-line runs are code spans of exact length.
      {"` $a$", "` [0]", {{"$a$", "a", false}}},
      {"x ```$a$``` $b$", "x ```$a$``` [0]", {{"$b$", "b", false}}},
      {"x ``$a$``` $b$ ``", "x ``$a$``` $b$ ``", {}},
      // Every formula gets its own number, the same text twice too.
      {"$a$ $a$", "[0] [1]", {{"$a$", "a", false}, {"$a$", "a", false}}},
  };
  for (const auto& c : cases) {
    Math::Lifted lifted = Math::lift(c.markdown);
    EXPECT_EQ(shown(lifted.text), c.lifted) << c.markdown;
    EXPECT_EQ(lifted.formulas, c.formulas) << c.markdown;
  }
}

TEST(FormulaLiftTest, TokensCountFromZeroInDecimal) {
  std::string markdown;
  for (int i = 0; i < 11; ++i) markdown += "$x" + std::to_string(i) + "$ ";
  Math::Lifted lifted = Math::lift(markdown);
  ASSERT_EQ(lifted.formulas.size(), 11u);
  EXPECT_NE(lifted.text.find(token(10)), std::string::npos);
  EXPECT_EQ(lifted.text.find(token(0)), 0u);
  EXPECT_EQ(lifted.formulas[10].latex, "x10");
  // Text without any opener comes back as it is, private-use characters and all.
  const std::string plain = "no formulas " + token(3);
  EXPECT_EQ(Math::lift(plain).text, plain);
  EXPECT_TRUE(Math::lift(plain).formulas.empty());
}

TEST(FormulaLiftTest, CharactersAreGraphemeClusters) {
  // An accented letter before an opening dollar is a letter, and a dollar carrying a combining
  // mark is no dollar: "$b$́" is no formula and its dollars close nothing.
  Math::Lifted lifted = Math::lift("e\u0301$a$ $b$\u0301 $c$");
  EXPECT_EQ(shown(lifted.text), "e\u0301$a$ $b$\u0301 [0]");
  ASSERT_EQ(lifted.formulas.size(), 1u);
  EXPECT_EQ(lifted.formulas[0].source, "$c$");
}

// What lift must give: the per-character reading, but for a text it can tell holds no formula.
Math::Lifted expectedLift(std::string_view markdown, std::size_t firstToken = 0) {
  if (!Math::mayHoldFormulas(markdown)) return Math::Lifted{std::string(markdown), {}, false};
  return referenceLift(markdown, firstToken);
}

// Whether lift and leavesOpen read `markdown` exactly as the per-character reading does.
::testing::AssertionResult readsAsReference(std::string_view markdown, std::size_t firstToken = 0) {
  const Math::Lifted lifted = Math::lift(markdown, firstToken);
  const Math::Lifted expected = expectedLift(markdown, firstToken);
  const bool open = Math::leavesOpen(markdown);
  const bool expectedOpen = referenceLift(markdown).open;
  if (lifted.text == expected.text && lifted.formulas == expected.formulas &&
      lifted.open == expected.open && open == expectedOpen) {
    return ::testing::AssertionSuccess();
  }
  auto failure = ::testing::AssertionFailure();
  failure << "reading \"" << markdown << "\": ";
  if (lifted.text != expected.text) {
    failure << "text \"" << shown(lifted.text) << "\", expected \"" << shown(expected.text)
            << "\"; ";
  }
  if (lifted.formulas != expected.formulas) {
    failure << lifted.formulas.size() << " formulas, expected " << expected.formulas.size() << "; ";
  }
  if (lifted.open != expected.open) failure << "open " << lifted.open << ", expected not; ";
  if (open != expectedOpen) failure << "leavesOpen " << open << ", expected not";
  return failure;
}

TEST(FormulaLiftTest, ReadsAsThePerCharacterScan) {
  const std::string marked = "e\u0301"; // one character of two code points
  const std::string cases[] = {
      // Escaped dollars and backslashes.
      "\\$5 and \\$10",
      "a \\$x$ b$",
      "\\\\$a$",
      "$a\\$b$",
      "$a\\\\$b$",
      "\\",
      "$a\\",
      "$a\\\n\nb$",
      // Double dollars: inline, alone on a line, indented, across blank lines, empty, unclosed.
      "$$\nx\n$$",
      "  $$x$$  \nnext",
      "$$a\n\nb$$",
      "$$$$",
      "$$ x $$ tail",
      "- item\n  $$\n  y\n  $$\n",
      "\t$$x$$\t\n\ty",
      "$$x$$ $$y",
      "$$$x$$$",
      "a $$x$$b",
      // Dollars in code spans and fences, and code that never closes.
      "`$a$`",
      "``$a` $b$``",
      "```\n$a$\n```\n$b$",
      "~~~\n$a$\n~~~~\n$b$",
      "   ```\n$a$\n   ```  \n$b$",
      "```$a$```",
      "``\n$a$\n``",
      "```\n$a$",
      "~~~ x\n$a$\n",
      "`a $b$",
      "` `` $a$ ``` `",
      "    $a$",
      "- ```\n  $a$\n  ```\n",
      // Closing fences after every kind of line break, markers on the opener's line and inside
      // a line, and a run the fence's length would close but for what follows it.
      "```\n$a$\u2028  ```\n$b$",
      "~~~\n$a$\xc2\x85~~~\n$b$",
      "``` ```\n$a$",
      "```\nx ```\n$a$\n```\n$b$",
      "````\n```\n$a$\n````\n$b$",
      "```\n``` x\n$a$\n```\n$b$",
      "```\n`\u0301``\n$a$\n```\n$b$",
      // Prices.
      "$5 and $10",
      "costs $5, $6.50 and $7",
      "$5$",
      "US$5 and $x$",
      "$x$5 and $y$ 5",
      "$ 5$ $5 $",
      "($a$)",
      "a$b$ c",
      "1$a$",
      // Marks and emoji beside delimiters; prepended marks; Hangul; ideographic space.
      "$a$\u0301",
      "$\u0301a$",
      marked + "$a$",
      "\U0001F44D$a$\U0001F44D",
      "$\U0001F468\u200D\U0001F469$",
      "\u0600$a$ $b$",
      "$a\u0600$ x$",
      "`\u0301code` $a$",
      "\\\u0301$a$",
      "\\\u0301(a\\)",
      "\U0001F1FA\U0001F1F8$a$\U0001F1FA",
      "$a$\u200D",
      "\\(x\u0301\\)",
      "\\(x\\)\u0301",
      "\uD55C$a$",
      "$\uD55C$",
      "\u1100$a$",
      "$x$\u0903",
      "$a$\u0903 $b$",
      "``\u0301`$a$``",
      "\u3000\u3000$$x$$\n",
      "$\u00A0a$",
      "$a\u3000$",
      "\u00A0$$x$$\n",
      "$" + marked + "$",
      "\\begin{align}" + marked + "\\end{align}",
      "\\begin{align\u0301}x\\end{align\u0301}",
      // Line breaks of every kind.
      "$a\r\nb$",
      "$$x$$\r\nnext",
      "$a\r\n\r\nb$",
      "```\r\n$a$\r\n```\r\n$b$",
      "\\[x\\]\r\n",
      "a\r$b$",
      "$a\r\rb$",
      "$a\u2028\u2028b$",
      "$a\u0085b$",
      "$a\u2029 \u2029b$",
      "$a\n \t\nb$",
      "$$x$$\u2028y",
      "$a\v\fb$",
      // Openers that never close.
      "$a",
      "$$a",
      "\\(a",
      "\\[a",
      "\\begin{align}a",
      "\\begin{alig",
      "\\begin{",
      "\\begin{align*",
      "\\begin{equation}\nx\n\\end{align}",
      "\\[x\\](y)",
      "\\[x\\][y]",
      "\\[x\\]\\[y\\]",
      "  \\begin{cases} x \\end{cases}",
      "x \\begin{cases} x \\end{cases}",
      "\\begin{aligned}x\\end{aligned}\n\\begin{matrix}",
      "\\begin{tikzpicture}$a$",
      // Ill-formed UTF-8 and NULs beside delimiters.
      "$a\xff$",
      "\xe2$a$",
      "$\xc3$",
      "\xf0\x9f$a$",
      "$a$\xe2\x80",
      std::string("$a\0b$", 5),
      std::string("\0$$x$$\n", 7),
      "\xc2\x85$$x$$\n",
      "\xe2\x80\xa8$a$",
      // Limits: an inline formula of 2000 characters is too long, of 1999 not, however many
      // bytes each character takes; a name of 24 characters is too long.
      "$" + std::string(1998, 'a') + "$",
      "$" + std::string(1999, 'a') + "$",
      [&] {
        std::string s = "$";
        for (int i = 0; i < 1998; ++i) s += marked;
        return s + "$";
      }(),
      [&] {
        std::string s = "$";
        for (int i = 0; i < 1999; ++i) s += marked;
        return s + "$";
      }(),
      "$$" + std::string(5999, 'a') + "$$",
      "$$" + std::string(6000, 'a') + "$$",
      "\\begin{" + std::string(16, 'a') + "}",
      "\\begin{aligned" + std::string(9, '*') + "}x\\end{aligned" + std::string(9, '*') + "}",
  };
  // A walk that joins an earlier one counts the characters that one walked: the second opener's
  // closer lies past its own limit, though within the limit from where the first walk stopped.
  for (const std::string& filler : {std::string("a"), marked}) {
    std::string joined = "\\(";
    for (int i = 0; i < 98; ++i) joined += filler;
    joined += "\\(";
    for (int i = 0; i < 6048; ++i) joined += filler;
    EXPECT_TRUE(readsAsReference(joined + "\\) tail"));
    joined.resize(joined.size() - 60 * filler.size());
    EXPECT_TRUE(readsAsReference(joined + "\\) tail"));
  }
  for (const std::string& markdown : cases) EXPECT_TRUE(readsAsReference(markdown));
  EXPECT_TRUE(readsAsReference("$a$ and $b$", 7));
  // Token numbers that gain a digit partway: from 9 to 10, 99 to 100, 999 to 1000.
  std::string many;
  for (int i = 0; i < 120; ++i) many += "$x$ ";
  for (const std::size_t first : {0, 9, 95, 995}) EXPECT_TRUE(readsAsReference(many, first));
  // Plain bytes are passed sixteen at a time by a walk and delimiters found sixty-four at a
  // time: whatever stops either is met at every place of two such blocks and just after them, and
  // as the byte before a character of several bytes.
  for (const std::string stop : {"\u00E9", "\\$", "\n\n", "\r", "\u2028", "$", "\\\n", "\u0301"}) {
    for (std::size_t k = 0; k < 134; ++k) {
      const std::string markdown =
          "x $" + std::string(k, 'a') + stop + std::string(20, 'b') + "$ y";
      EXPECT_TRUE(readsAsReference(markdown)) << k;
    }
  }
}

// Texts drawn from pieces that take part in formulas, code and characters, compared with the
// per-character reading: short ones for the many ways pieces meet, long ones for limits and walks
// that meet earlier walks.
TEST(FormulaLiftTest, DrawnTextsReadAsThePerCharacterScan) {
  const std::vector<std::string> pieces = {"$",
                                           "$$",
                                           "\\",
                                           "`",
                                           "```",
                                           "~~~",
                                           "\n",
                                           "\r\n",
                                           " ",
                                           "a",
                                           "1",
                                           "\u0301",
                                           "\U0001F44D",
                                           "\u0600",
                                           "{",
                                           "}",
                                           "(",
                                           ")",
                                           "[",
                                           "]",
                                           "\\(",
                                           "\\)",
                                           "\\[",
                                           "\\]",
                                           "\t",
                                           "\n\n",
                                           "\u00A0",
                                           "\xff",
                                           "\uD55C",
                                           "\u2028",
                                           "\\begin{align}",
                                           "\\end{align}",
                                           "e\u0301",
                                           "\\$",
                                           "\\\\",
                                           "  ",
                                           "\r",
                                           "xyz "};
  std::mt19937 random(20240611);
  const auto draw = [&](std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
    return text;
  };
  int failures = 0;
  const auto check = [&](std::size_t count) {
    const auto result = readsAsReference(draw(count));
    if (result) return;
    ADD_FAILURE() << result.message();
    ++failures;
  };
  for (int round = 0; round < 20000 && failures < 5; ++round) check(1 + random() % 24);
  for (int round = 0; round < 40 && failures < 5; ++round) check(500 + random() % 3000);
  // Long paragraphs where closers are rare, so that walks run into their limits and into one
  // another.
  const std::vector<std::string> paragraph = {
      "a", "a",  "a", "a",       "a",       "a",   "a",          "a",   "a",
      "a", "a",  "a", "e\u0301", "e\u0301", "bb ", "\U0001F44D", "\\(", "\\[",
      "$", "$$", "`", "``",      "\\$",     "\\)", "\\]",        "\n"};
  for (int round = 0; round < 30 && failures < 5; ++round) {
    std::string text;
    const std::size_t count = 3000 + random() % 9000;
    for (std::size_t i = 0; i < count; ++i) {
      // Each closer piece is drawn a tenth as often as the others.
      const std::size_t k = random() % paragraph.size();
      if (k + 3 >= paragraph.size() && random() % 10 != 0) continue;
      text += paragraph[k];
    }
    const auto result = readsAsReference(text);
    if (!result) {
      ADD_FAILURE() << result.message();
      ++failures;
    }
  }
}

TEST(FormulaLiftTest, PathologicalSourcesFinish) {
  // Long runs of unclosed openers: each position is walked once, however many openers precede it.
  const std::vector<std::string> sources = {
      std::string(200000, '$'),
      std::string(200000, '\\'),
      [] {
        std::string s;
        for (int i = 0; i < 100000; ++i) s += "\\(";
        return s;
      }(),
      [] {
        std::string s;
        for (int i = 0; i < 100000; ++i) s += "\\[ ";
        return s;
      }(),
      [] {
        std::string s;
        for (int i = 0; i < 30000; ++i) s += "\\begin{equation}\n";
        return s;
      }(),
      [] {
        std::string s;
        for (int i = 0; i < 60000; ++i) s += "` $a ";
        return s;
      }(),
      [] {
        std::string s;
        for (int i = 0; i < 100000; ++i) s += "x$";
        return s;
      }(),
      // An unclosed fence whose lines all begin like a closer, and tildes that begin lines.
      [] {
        std::string s = "````\n";
        for (int i = 0; i < 60000; ++i) s += "   ``` `\n";
        return s;
      }(),
      [] {
        std::string s;
        for (int i = 0; i < 100000; ++i) s += "\n ~$";
        return s;
      }(),
  };
  for (const std::string& source : sources) {
    Math::Lifted lifted = Math::lift(source);
    EXPECT_TRUE(lifted.formulas.empty() || !lifted.text.empty());
    std::size_t length = 0;
    for (const Formula& f : lifted.formulas) length += f.source.size();
    EXPECT_LE(length, source.size());
  }
  // A run of dollars pairs up into empty double-dollar formulas, which stay as written.
  EXPECT_EQ(Math::lift(std::string(200000, '$')).text, std::string(200000, '$'));
}

TEST(FormulaRestoreTest, TokensBecomeMarkedSources) {
  const std::vector<Formula> formulas = {{"$a$", "a", false}, {"$$b$$", "b", true}};
  TextAttributes strong;
  strong.intents.insert(InlineIntent::stronglyEmphasized);
  StyledText text("See ");
  text.append(token(1), strong);
  text.append(" and " + token(0) + " and " + token(7) + token(0));
  Math::restore(text, formulas);

  EXPECT_EQ(text.text(), "See $$b$$ and $a$ and " + token(7) + "$a$");
  const StyledText::Run& bold = text.runAt(4);
  EXPECT_EQ(text.text(bold), "$$b$$");
  EXPECT_TRUE(bold.attributes.intents.contains(InlineIntent::stronglyEmphasized));
  ASSERT_TRUE(bold.attributes.formula);
  EXPECT_EQ(*bold.attributes.formula, formulas[1]);
  const StyledText::Run& plain = text.runAt(text.text().find("$a$"));
  EXPECT_EQ(text.text(plain), "$a$");
  ASSERT_TRUE(plain.attributes.formula);
  EXPECT_EQ(*plain.attributes.formula, formulas[0]);
  // The out-of-range token is left as text without a formula.
  EXPECT_FALSE(text.runAt(text.text().find("\uE000")).attributes.formula);
}

TEST(FormulaRestoreTest, OnlyWholeTokensAreRestored) {
  // An opening character with no digits, no closing character or another opening one after it
  // stays text; a whole token right after it is still found.
  const std::vector<Formula> formulas = {{"$a$", "a", false}, {"$b$", "b", false}};
  StyledText text("\uE000" + token(0) + " \uE0001 \uE000\uE001 \uE0001x\uE001 " + token(1) +
                  "\uE000");
  Math::restore(text, formulas);
  EXPECT_EQ(text.text(), "\uE000$a$ \uE0001 \uE000\uE001 \uE0001x\uE001 $b$\uE000");
}

TEST(FormulaRestoreTest, NothingToDo) {
  StyledText plain("no tokens here");
  const StyledText before = plain;
  Math::restore(plain, std::vector<Formula>{{"$a$", "a", false}});
  EXPECT_EQ(plain, before);
  StyledText tokens(token(0));
  Math::restore(tokens, std::vector<Formula>{});
  EXPECT_EQ(tokens.text(), token(0));
  StyledText huge("\uE000" + std::string(40, '9') + "\uE001");
  Math::restore(huge, std::vector<Formula>{{"$a$", "a", false}});
  EXPECT_FALSE(huge.runs().front().attributes.formula);
}

TEST(FormulaRestoreTest, LiftedThenRestoredGivesTheSourceBack) {
  // A token-like text already in the source is not escaped: it is restored like any token.
  const std::string markdown = "x " + token(0) + " then $y$ and \\(z\\)";
  Math::Lifted lifted = Math::lift(markdown);
  ASSERT_EQ(lifted.formulas.size(), 2u);
  StyledText text(lifted.text);
  Math::restore(text, lifted.formulas);
  EXPECT_EQ(text.text(), "x $y$ then $y$ and \\(z\\)");
  std::size_t marked = 0;
  for (const auto& run : text.runs()) marked += run.attributes.formula ? 1 : 0;
  EXPECT_EQ(marked, 3u);
}

TEST(FormulaTranslateTest, Rewrites) {
  struct Case {
    const char* latex;
    bool display;
    const char* expected;
  } cases[] = {
      {"\\begin{align*} a &= b \\end{align*}", true, "\\begin{aligned} a &= b \\end{aligned}"},
      {"\\begin{alignat}{2} x \\end{alignat*}", true, "\\begin{aligned} x \\end{aligned}"},
      {"\\begin{flalign} x \\end{flalign}", true, "\\begin{aligned} x \\end{aligned}"},
      {"\\begin{equation*}\n x = 1\n\\end{equation*}", true, "x = 1"},
      {"\\begin{multline} x \\end{multline}", true, "x"},
      {"\\begin{gather*}x\\end{gathered}", true, "\\begin{gather}x\\end{gather}"},
      {"\\begin{eqnarray*}x\\end{eqnarray*}", true, "\\begin{eqnarray}x\\end{eqnarray}"},
      {"\\begin{dcases}x\\end{dcases*}", true, "\\begin{cases}x\\end{cases}"},
      {"\\begin{array}{c|c} a & b \\end{array}", true, "\\begin{matrix} a & b \\end{matrix}"},
      {"\\dots \\dotsc \\dotso \\ldotp \\dotsb \\dotsm \\dotsi \\dotsx", true,
       "\\ldots \\ldots \\ldots \\ldots \\cdots \\cdots \\cdots \\dotsx"},
      {"\\lvert x \\rVert \\lbrack \\rbrack \\lbracks", true, "\\vert x \\Vert [ ] \\lbracks"},
      {"a \\bmod b \\bmodx \\middle| c", true, "a \\mod b \\bmodx | c"},
      {"x \\tag{1.2} \\tag*{a}", true, "x \\qquad (1.2) \\qquad (a)"},
      {"x \\label{eq:1} \\nonumber\\notag", true, "x"},
      {"a\\:b\\thinspace c\\medspace d\\thickspace e\\enspace f\\negthinspace g", true,
       "a\\;b\\, c\\; d\\; e\\  f\\! g"},
      {"\\hspace{1em}x\\mspace*{2mu}y\\mkern-3mu z\\kern2.5pt w\\kern3", true,
       "\\quad x\\quad y\\, z\\, w\\kern3"},
      {"\\Large x \\tiny y", true, "x  y"},
      {"\\mathscr{A} \\pmb{x} \\dbinom{n}{k} \\tbinom{a}{b} \\mathrel{=} \\mathpunct{,}", true,
       "\\mathcal{A} \\boldsymbol{x} \\binom{n}{k} \\binom{a}{b} {=} {,}"},
      {"\\argmax_x f \\argmin", true, "\\operatorname*{arg\\,max}_x f \\operatorname*{arg\\,min}"},
      {"a \\not= b \\not = c", true, "a ≠ b ≠ c"},
      {"\\therefore\\because\\lesssim\\gtrsim\\checkmark\\complement\\blacksquare\\coloneqq"
       "\\triangleq\\rightsquigarrow \\becausex",
       true, "∴∵≲≳✓∁■≔≜⇝ \\becausex"},
      // Inline formulas: limits beside big operators, text-size fractions.
      {"\\sum_i \\frac{a}{b}", true, "\\sum_i \\frac{a}{b}"},
      {"\\sum_i \\frac{a}{b}", false, "\\sum\\nolimits_i \\tfrac{a}{b}"},
      {"\\sum\\limits_i \\prod \\nolimits_j \\lim", false,
       "\\sum\\limits_i \\prod \\nolimits_j \\lim\\nolimits"},
      {"\\limsup_n \\liminf \\summary \\dfrac{1}{2} \\fracx", false,
       "\\limsup\\nolimits_n \\liminf\\nolimits \\summary \\dfrac{1}{2} \\fracx"},
      {"\\max\\Pr\\gcd", false, "\\max\\nolimits\\Pr\\nolimits\\gcd\\nolimits"},
  };
  for (const auto& c : cases) {
    Math::Translated translated = Math::translate(c.latex, c.display);
    EXPECT_EQ(translated.latex, c.expected) << c.latex;
    EXPECT_FALSE(translated.boxed) << c.latex;
  }
}

TEST(FormulaTranslateTest, Boxes) {
  struct Case {
    const char* latex;
    const char* expected;
    bool boxed;
  } cases[] = {
      {"\\boxed{x}", "{x}", true},
      {"  \\boxed{x = 1}\n", "{x = 1}", true},
      {"\\begin{equation}\n\\boxed{E = mc^2}\n\\end{equation}", "{E = mc^2}", true},
      {"a + \\boxed{x}", "a + {x}", false},
      {"\\boxed{a} + \\boxed{b}", "{a} + {b}", false},
      {"\\boxed{\\boxed{x} + y}", "{{x} + y}", true},
      {"\\boxed{x + \\boxed{y}}", "{x + {y}}", true},
      {"\\boxed{x", "\\boxed{x", false},
      {"\\boxed{a} \\boxed{b \\boxed{c}", "{a} \\boxed{b \\boxed{c}", false},
      {"\\boxed{\\frac{a}{b}} x", "{\\frac{a}{b}} x", false},
      // Unwrapping the inner box lets the outer "\boxed" meet its brace.
      {"\\boxed\\boxed{x}", "{x}", true},
  };
  for (const auto& c : cases) {
    Math::Translated translated = Math::translate(c.latex, true);
    EXPECT_EQ(translated.latex, c.expected) << c.latex;
    EXPECT_EQ(translated.boxed, c.boxed) << c.latex;
  }
  EXPECT_EQ(Math::translate("\\boxed{\\frac{a}{b}}", false).latex, "{\\tfrac{a}{b}}");
}

TEST(FormulaTranslateTest, PathologicalFormulasFinish) {
  auto repeated = [](std::string_view piece, int times) {
    std::string s;
    for (int i = 0; i < times; ++i) s += piece;
    return s;
  };
  const std::string tags = repeated("\\tag{", 50000) + "}" + repeated("\\label{", 50000);
  EXPECT_EQ(Math::translate(tags, true).latex,
            "\\qquad (" + repeated("\\tag{", 49999) + ")" + repeated("\\label{", 50000));
  const std::string boxes = repeated("\\boxed{", 50000) + "x" + std::string(50000, '}');
  Math::Translated unboxed = Math::translate(boxes, true);
  EXPECT_TRUE(unboxed.boxed);
  EXPECT_EQ(unboxed.latex, std::string(50000, '{') + "x" + std::string(50000, '}'));
  EXPECT_EQ(Math::translate(repeated("\\boxed{", 50000), true).latex, repeated("\\boxed{", 50000));
  const std::string kerns = repeated("\\kern" + std::string(100, '1'), 2000);
  EXPECT_EQ(Math::translate(kerns, true).latex, kerns);
  EXPECT_FALSE(Math::translate(std::string(100000, '\\'), false).boxed);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
