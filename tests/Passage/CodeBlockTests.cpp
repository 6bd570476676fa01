#include "Quorl/Passage/CodeBlock.hpp"
#include "Quorl/Workspace/Preferences.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using namespace std::chrono_literals;
using Role = Palette::Role;

// The roles over each UTF-16 unit of the shown text, "-" for ink.
std::vector<std::string> colorsByLine(const HighlightedCode& code) {
  std::vector<Role> roles(code.text.size(), Role::ink);
  for (const CodeColor& color : code.colors) {
    for (std::size_t i = 0; i < color.range.length; ++i)
      roles[color.range.location + i] = color.role;
  }
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < code.text.size(); ++i) {
    if (code.text[i] == u'\n') {
      lines.emplace_back();
      continue;
    }
    switch (roles[i]) {
    case Role::accent:
      lines.back() += 'k';
      break;
    case Role::tertiary:
      lines.back() += 'c';
      break;
    case Role::second:
      lines.back() += 's';
      break;
    case Role::trouble:
      lines.back() += 'n';
      break;
    case Role::addition:
      lines.back() += '+';
      break;
    default:
      lines.back() += '-';
      break;
    }
  }
  return lines;
}

TEST(CodeHighlighting, CommentsKeepTheirColourAcrossLines) {
  const HighlightedCode code =
      CodeBlock::highlighted("int a = 1; /* one\ntwo */ return \"é\";\n", std::string("c"));
  // One final line feed is dropped from what is shown.
  EXPECT_EQ(code.text, u"int a = 1; /* one\ntwo */ return \"é\";");
  EXPECT_EQ(colorsByLine(code),
            (std::vector<std::string>{"kkk-----n--cccccc", "cccccc-kkkkkk-sss-"}));
}

TEST(CodeHighlighting, RolesMapToPaletteColoursAndUnknownLanguagesStayInk) {
  EXPECT_EQ(CodeBlock::color(Syntax::Role::keyword), Role::accent);
  EXPECT_EQ(CodeBlock::color(Syntax::Role::comment), Role::tertiary);
  EXPECT_EQ(CodeBlock::color(Syntax::Role::string), Role::second);
  EXPECT_EQ(CodeBlock::color(Syntax::Role::number), Role::trouble);
  EXPECT_EQ(CodeBlock::color(Syntax::Role::addition), Role::addition);
  EXPECT_EQ(CodeBlock::color(Syntax::Role::deletion), Role::trouble);

  const HighlightedCode diff = CodeBlock::highlighted("+added\n-gone\n", std::string("diff"));
  EXPECT_EQ(colorsByLine(diff), (std::vector<std::string>{"++++++", "nnnnn"}));

  for (const std::optional<std::string>& language :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("no-such-language")}) {
    const HighlightedCode plain = CodeBlock::highlighted("int x; // c\n\n", language);
    EXPECT_TRUE(plain.colors.empty());
    // Only one line feed goes: the empty line before it stays.
    EXPECT_EQ(plain.text, u"int x; // c\n");
  }
}

TEST(CodeCopy, CopiesTheCodeWholeAndConfirmsFromTheFirstPressFor1400ms) {
  ManualScheduler scheduler;
  std::vector<std::string> written;
  const PlainTextWriter writer = [&](const std::string& text) { written.push_back(text); };
  CodeBlock block("print(1)\n", std::string("python"), &scheduler);
  std::vector<bool> seen;
  ScopedConnection watch = block.copied().changed.connect([&](bool on) { seen.push_back(on); });

  block.copy(writer);
  EXPECT_EQ(written, (std::vector<std::string>{"print(1)\n"}));
  EXPECT_TRUE(block.copied().get());

  scheduler.advance(1000ms);
  block.copy(writer);
  EXPECT_EQ(written.size(), 2u);
  scheduler.advance(399ms);
  EXPECT_TRUE(block.copied().get());
  // 1.4 s after the first press, not the second.
  scheduler.advance(1ms);
  EXPECT_FALSE(block.copied().get());
  // The second press's wait ends later and changes nothing more.
  scheduler.advance(2s);
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));

  // No clipboard to write to still confirms; the block going away cancels its waits.
  {
    CodeBlock gone("x", std::nullopt, &scheduler);
    gone.copy({});
    EXPECT_TRUE(gone.copied().get());
    EXPECT_FALSE(gone.label());
  }
  // Without a queue to end it, a copy still writes but shows no confirmation that would stick.
  CodeBlock unscheduled("y", std::nullopt, nullptr);
  unscheduled.copy(writer);
  EXPECT_EQ(written.back(), "y");
  EXPECT_FALSE(unscheduled.copied().get());
  scheduler.advance(2s);
  EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST(CodeBlockSizing, LabelAndWidthLimit) {
  ManualScheduler scheduler;
  EXPECT_EQ(CodeBlock("x", std::string("rust"), &scheduler).label(), "rust");
  EXPECT_FALSE(CodeBlock("x", std::string(""), &scheduler).label());

  const WidthLimit limit{.width = 700};
  EXPECT_EQ(limit.offered(500), 500);
  EXPECT_EQ(limit.offered(900), 700);
  EXPECT_EQ(limit.offered(std::nullopt), 700);
}

TEST(CodeBlockPassage, TheShownCodeInTheCodeFontWithItsColoursAndLineSpacing) {
  const Preferences preferences;
  const std::string code = "x = 1 # one\n/* a\nb */\n";
  const StyledPassage passage = CodeBlock::passage(code, std::string("python"), preferences);
  const HighlightedCode highlighted = CodeBlock::highlighted(code, std::string("python"));
  ASSERT_EQ(passage.text(), highlighted.text);
  const PassageFont font{Appearance::codeFont(
      preferences, Appearance::readingFont(preferences, 13, FontWeight::regular).size)};
  // Every character in the code font and spacing; each in its highlight's colour, else ink.
  std::vector<Role> roles(highlighted.text.size(), Role::ink);
  for (const CodeColor& color : highlighted.colors) {
    for (std::size_t i = 0; i < color.range.length; ++i)
      roles[color.range.location + i] = color.role;
  }
  ASSERT_FALSE(highlighted.colors.empty());
  for (std::size_t i = 0; i < passage.length(); ++i) {
    const PassageAttributes& attributes = passage.attributesAt(i);
    EXPECT_EQ(attributes.font, font) << i;
    EXPECT_EQ(attributes.paragraph.lineSpacing, 2) << i;
    EXPECT_EQ(attributes.foreground, PassageColor::of(roles[i])) << i;
  }
  // No language: all ink; an empty code block is an empty passage.
  const StyledPassage plain = CodeBlock::passage("a /* b */\n", std::nullopt, preferences);
  EXPECT_EQ(plain.text(), u"a /* b */");
  EXPECT_EQ(plain.runs().size(), 1u);
  EXPECT_TRUE(CodeBlock::passage("\n", std::nullopt, preferences).empty());
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
