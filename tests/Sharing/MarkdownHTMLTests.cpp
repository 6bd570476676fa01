/*
 * Checks how Markdown becomes HTML inside a message, from single helpers such as escaping and
 * links up to whole documents with lists, tables, code, footnotes and formulas. Most cases run a
 * Markdown string through the full conversion and compare the exact output. Blocks and styled text
 * are built by hand where a test needs direct control over a field. The key passed along with the
 * text becomes part of the footnote ids, and an optional callback turns formulas into pictures.
 */
#include "Quorl/Sharing/HTMLTranscript.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// Passes no formula callback, so formulas in these cases come out as source text.
std::string prose(std::string_view markdown, std::int64_t key = 1) {
  return HTMLTranscript::prose(markdown, key);
}

TEST(MarkdownHTML, EscapesOnceInOrder) {
  EXPECT_EQ(HTMLTranscript::escape(R"(a < b & "c" 'd' > e)"),
            "a &lt; b &amp; &quot;c&quot; 'd' &gt; e");
  // Escaping does not recognise text that is already escaped, so each value must pass through it
  // exactly once.
  EXPECT_EQ(HTMLTranscript::escape("&amp;"), "&amp;amp;");
  EXPECT_EQ(HTMLTranscript::escape(""), "");
  // Raw HTML in a message is text, never markup.
  EXPECT_EQ(prose("<script>alert(1)</script> & \"x\""),
            "<p>&lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;x&quot;</p>");
}

TEST(MarkdownHTML, LinksOnlyToWebAddresses) {
  struct Case {
    std::optional<std::string> url;
    std::string expected;
  };
  // Only http and https addresses get an anchor, whatever the case of the scheme. The address
  // itself is written as given, capitals included, with its ampersand escaped; the other cases
  // return the label alone.
  const std::vector<Case> cases = {
      {std::nullopt, "T"},
      {"mailto:someone@example.com", "T"},
      {"file:///etc/passwd", "T"},
      {"javascript:alert(1)", "T"},
      {"example.com/no-scheme", "T"},
      {"not a url", "T"},
      {"HTTPS://Example.com/a?b=1&c=2",
       R"(<a href="HTTPS://Example.com/a?b=1&amp;c=2" rel="noreferrer">T</a>)"},
      {"http://example.com", R"(<a href="http://example.com" rel="noreferrer">T</a>)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HTMLTranscript::link("T", c.url), c.expected) << c.url.value_or("(none)");
  }
  // In a message, an unsafe link keeps its text (escaped) and loses its anchor; a safe one's anchor
  // encloses the formatting.
  EXPECT_EQ(prose("[click <me>](javascript:alert(1)) and [**bold**](https://a.example/x)"),
            "<p>click &lt;me&gt; and <a href=\"https://a.example/x\" "
            "rel=\"noreferrer\"><strong>bold</strong></a></p>");
}

TEST(MarkdownHTML, InlineFormatting) {
  // Nesting has a fixed order: text that is both emphasised and strong has the emphasis outside.
  EXPECT_EQ(prose("*em* **strong** `co<de>` ~~gone~~ ***both***"),
            "<p><em>em</em> <strong>strong</strong> <code>co&lt;de&gt;</code> <del>gone</del> "
            "<em><strong>both</strong></em></p>");
  EXPECT_EQ(prose("~~**`all`**~~"), "<p><del><strong><code>all</code></strong></del></p>");
  // Line breaks stay breaks, as the transcript shows them.
  EXPECT_EQ(prose("one  \ntwo\nthree"), "<p>one<br>two<br>three</p>");
}

TEST(MarkdownHTML, HeadingsParagraphsAndRules) {
  // Levels move down by one, so a single # gives h2; the page already uses h1 for its title. Level
  // six has nowhere lower to go and stays h6.
  EXPECT_EQ(prose("# One\n\n###### Six\n\nText\n\n---"),
            "<h2>One</h2>\n<h6>Six</h6>\n<p>Text</p>\n<hr>");
  EXPECT_EQ(prose("> ---"), "<blockquote><hr></blockquote>");
  EXPECT_EQ(prose("> > deep"), "<blockquote><blockquote><p>deep</p></blockquote></blockquote>");
}

TEST(MarkdownHTML, ListItemsCarryDepthAndMarker) {
  // Lists are written as flat paragraphs that carry their depth, starting at 1. The continuation
  // "more" is indented only as far as the first item's text, so it belongs to depth 1, and it has
  // no marker because it starts no item.
  EXPECT_EQ(prose("- one\n  - two\n\n  more\n1. first"),
            "<p class=\"item\" style=\"--depth:1\"><span class=\"marker\">–</span>one</p>\n"
            "<p class=\"item\" style=\"--depth:2\"><span class=\"marker\">–</span>two</p>\n"
            "<p class=\"item\" style=\"--depth:1\">more</p>\n"
            "<p class=\"item\" style=\"--depth:1\"><span class=\"marker\">1.</span>first</p>");
  // A marker is escaped text.
  MarkdownDocument::Block item(1, StyledText("x"));
  item.nesting = 2;
  // The white space around the prefix is trimmed before the rest is escaped, so " \t<-> " leaves
  // only the escaped arrow.
  item.prefix = " \t<-> ";
  EXPECT_EQ(HTMLTranscript::block(item, 1),
            "<p class=\"item\" style=\"--depth:2\"><span class=\"marker\">&lt;-&gt;</span>x</p>");
}

TEST(MarkdownHTML, LeadInLine) {
  // A first line that is strong throughout becomes a lead of its own. The newline after it gives
  // no line break, unlike the breaks between ordinary lines.
  const std::string html = prose("**Summary**\nThe rest follows.");
  EXPECT_EQ(html, "<p><span class=\"lead\"><strong>Summary</strong></span>The rest follows.</p>");
}

TEST(MarkdownHTML, TablesWithHeaderAndAlignment) {
  // Left alignment is the default and adds no style, so only the centred and right-aligned columns
  // have one, in the header cell as well as in the body.
  EXPECT_EQ(prose("| a | b | c |\n|:--|:-:|--:|\n| 1 | *2* | 3 |"),
            "<div class=\"table\"><table><tr><th>a</th><th style=\"text-align:center\">b</th>"
            "<th style=\"text-align:right\">c</th></tr><tr><td>1</td><td "
            "style=\"text-align:center\"><em>2</em></td><td style=\"text-align:right\">3</td>"
            "</tr></table></div>");
  // Built by hand to get a table without a header, which the pipe syntax above cannot express;
  // both rows must then use plain cells.
  MarkdownDocument::Block plain(1, StyledText());
  plain.table = MarkdownDocument::Table{
      .columns = {MarkdownDocument::Alignment::left},
      .rows = {{StyledText("x")}, {StyledText("y")}},
  };
  EXPECT_EQ(HTMLTranscript::block(plain, 1),
            "<div class=\"table\"><table><tr><td>x</td></tr><tr><td>y</td></tr></table></div>");
}

TEST(MarkdownHTML, CodeFences) {
  // The part shared by the expected fences below: it closes the code bar and opens the code, so
  // each case spells out only its language and contents.
  const std::string bar = "<button type=\"button\" class=\"copy\" aria-label=\"Copy code\">Copy"
                          "</button></div><pre><code>";
  // Highlighted by role; the one trailing newline dropped; offsets survive non-ASCII text.
  EXPECT_EQ(prose("```python\n# é😀 <\nreturn \"s\" 42\n```"),
            "<div class=\"fence\"><div class=\"code-bar\"><span>python</span>" + bar +
                "<span class=\"comment\"># é😀 &lt;\n</span><span class=\"keyword\">return"
                "</span> <span class=\"string\">&quot;s&quot;</span> <span class=\"number\">42"
                "</span></code></pre></div>");
  // An unknown language is escaped text; an empty info string leaves an empty span.
  EXPECT_EQ(HTMLTranscript::fence("a <b>\n", "no such lang"),
            "<div class=\"fence\"><div class=\"code-bar\"><span>no such lang</span>" + bar +
                "a &lt;b&gt;</code></pre></div>");
  // Only one trailing newline is removed: of the two given here, one stays in the code.
  EXPECT_EQ(HTMLTranscript::fence("x\n\n", ""),
            "<div class=\"fence\"><div class=\"code-bar\"><span></span>" + bar +
                "x\n</code></pre></div>");
  // In a diff the whole line is coloured, and the span takes in the newline that ends it. The last
  // line has none, so its span closes right after the text.
  EXPECT_EQ(HTMLTranscript::fence("+added\n-removed", "diff"),
            "<div class=\"fence\"><div class=\"code-bar\"><span>diff</span>" + bar +
                "<span class=\"addition\">+added\n</span><span class=\"deletion\">-removed"
                "</span></code></pre></div>");
  // A block comment carried from line to line.
  EXPECT_EQ(HTMLTranscript::fence("/* a\nb */ int", "c"),
            "<div class=\"fence\"><div class=\"code-bar\"><span>c</span>" + bar +
                "<span class=\"comment\">/* a\n</span><span class=\"comment\">b */</span> "
                "<span class=\"keyword\">int</span></code></pre></div>");
}

TEST(MarkdownHTML, FootnotesKeyedByPage) {
  // Notes are numbered in definition order, whatever their labels.
  const std::string html = prose("Claim[^x] and[^3].\n\n[^x]: First.\n[^3]: Second.", 7);
  // Ids are made of the key and the note number, here 7 and 1, so notes of messages with different
  // keys do not clash on one page. The labels x and 3 do not appear, not even the one that looks
  // like a number.
  EXPECT_EQ(html, "<p>Claim<sup><a href=\"#note-7-1\" aria-label=\"Footnote 1\">1</a></sup> and"
                  "<sup><a href=\"#note-7-2\" aria-label=\"Footnote 2\">2</a></sup>.</p>\n"
                  "<ol class=\"footnotes\"><li id=\"note-7-1\" value=\"1\" tabindex=\"-1\"><p>"
                  "First.</p></li>\n<li id=\"note-7-2\" value=\"2\" tabindex=\"-1\"><p>Second."
                  "</p></li></ol>");
  // A note nothing refers to is listed all the same.
  EXPECT_THAT(prose("Text.\n\n[^n]: Alone.", 3),
              testing::HasSubstr("<li id=\"note-3-1\" value=\"1\" tabindex=\"-1\"><p>Alone."));

  // A marker whose characters are not a number is written as its text.
  TextAttributes note;
  // Both attributes mark the run as a footnote reference, but the number written comes from its
  // characters, not from this label.
  note.footnoteReference = SharedText("label");
  note.link = SharedText("quorl-footnote:/12");
  StyledText numbered;
  numbered.append("12", note);
  EXPECT_EQ(HTMLTranscript::inlineText(numbered, 2),
            "<sup><a href=\"#note-2-12\" aria-label=\"Footnote 12\">12</a></sup>");
  StyledText text;
  // Has the same attributes as the numbered case, so only the characters decide that it stays
  // plain text.
  text.append("[x1]", note);
  EXPECT_EQ(HTMLTranscript::inlineText(text, 2), "[x1]");
}

TEST(MarkdownHTML, FootnoteGroupsInNumericOrder) {
  std::vector<MarkdownDocument::Block> blocks;
  const auto add = [&](std::optional<int> note, std::string text) {
    MarkdownDocument::Block block(static_cast<std::int64_t>(blocks.size()), StyledText(text));
    block.noteNumber = note;
    blocks.push_back(std::move(block));
  };
  add(std::nullopt, "main");
  // Note ten is added before note two, so the order checked below cannot come from insertion.
  add(10, "ten");
  add(2, "two a");
  add(2, "two b");
  const HTMLTranscript::NoteGroups groups = HTMLTranscript::noteGroups(blocks);
  // Blocks of one note keep their order and are joined by a newline.
  EXPECT_EQ(HTMLTranscript::group(2, groups, 5), "<p>two a</p>\n<p>two b</p>");
  // Asking for a number that has no blocks gives an empty string, not an error.
  EXPECT_EQ(HTMLTranscript::group(3, groups, 5), "");
  std::vector<std::optional<int>> order;
  for (const auto& [number, members] : groups) order.push_back(number);
  // An empty optional sorts before any number, so the main text comes first. The notes compare as
  // numbers: sorted as text, 10 would come before 2.
  EXPECT_EQ(order, (std::vector<std::optional<int>>{std::nullopt, 2, 10}));
  // Without notes there is no list and no trailing newline.
  EXPECT_EQ(prose("Just text."), "<p>Just text.</p>");
}

TEST(MarkdownHTML, FormulasAsSourceOrTypesetArt) {
  // Without a typesetter the source is written, escaped.
  EXPECT_EQ(prose("$$\na<b\n$$"), "<pre class=\"formula\">$$\na&lt;b\n$$</pre>");
  EXPECT_EQ(prose("Area $\\pi r^2$ here"), "<p>Area $\\pi r^2$ here</p>");

  std::vector<std::string> asked;
  // Stands in for the typesetter and records each request; returning nothing for "bad" plays a
  // formula that cannot be typeset.
  const PageFormulas typeset = [&](const Formula& formula) -> std::optional<PageFormula> {
    asked.push_back(formula.latex);
    if (formula.latex == "bad") return std::nullopt;
    return PageFormula{.svg = "<svg/>", .width = 2.5, .height = 1.25, .depth = 0.3};
  };
  const std::string display = HTMLTranscript::prose("$$\nx\"<\n$$", 4, typeset);
  // The sizes are written in em, and the depth becomes a negative vertical alignment, so 0.3
  // lowers the picture by 0.3em to meet the baseline. The label keeps the full source, dollar
  // signs included, in escaped form.
  EXPECT_EQ(display, "<div class=\"formula\"><span class=\"formula display\" role=\"img\" "
                     "aria-label=\"$$\nx&quot;&lt;\n$$\" style=\"width:2.5em;height:1.25em;"
                     "vertical-align:-0.3em;--svg:url(data:image/svg+xml;base64,PHN2Zy8+)\">"
                     "</span></div>");
  const std::string inlined = HTMLTranscript::prose("*a $x$* and $bad$", 4, typeset);
  // The formula is a run of its own, so the emphasis closes before it and opens again around it.
  // The formula without a picture falls back to its source within the sentence.
  EXPECT_EQ(inlined, "<p><em>a </em><em><span class=\"formula\" role=\"img\" aria-label=\"$x$\" "
                     "style=\"width:2.5em;height:1.25em;vertical-align:-0.3em;--svg:url(data:image/"
                     "svg+xml;base64,PHN2Zy8+)\"></span></em> and $bad$</p>");
  // The callback gets the bare LaTeX, without dollar signs or surrounding newlines and not
  // escaped, since escaping is only for what goes into the page.
  EXPECT_EQ(asked, (std::vector<std::string>{"x\"<", "x", "bad"}));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
