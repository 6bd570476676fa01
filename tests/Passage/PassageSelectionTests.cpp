/*
 * Checks how one selection spreads over the passages of a group, what text a copy of it gives, and
 * how a press picks a menu and its items. FakeMember has geometry of plain arithmetic, so tests
 * can turn characters into points and back. A drag goes through extend(), which leaves each member
 * it reaches a range of its own; text() then joins those ranges in member order, using the
 * members' separators. The granularity and menu tests call functions that need no group.
 */
#include "Quorl/Passage/FormulaImages.hpp"
#include "Quorl/Passage/PassageMenu.hpp"
#include "Quorl/Passage/PassageSelection.hpp"
#include "QuorlCore/Platform/Text.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// A passage laid out as one line of 10-point characters in a 20-point high band at `top`.
class FakeMember final : public PassageMember {
 public:
  FakeMember(std::shared_ptr<PassageSelection> group, std::vector<int> order, std::u16string text,
             double top = 0)
      : order_(std::move(order)), top_(top) {
    passage_.append(text, PassageAttributes{});
    // Joins last, so the group finds the text, order and top already set whatever it asks.
    setGroup(std::move(group));
  }

  const std::vector<int>& order() const override { return order_; }
  const std::string& separator() const override { return separator_; }
  const StyledPassage& passage() const override { return passage_; }
  bool inWindow() const override { return inWindow_; }
  UTF16Range memberSelection() const override { return share_; }
  void showSelection(UTF16Range range) override { share_ = range; }
  std::optional<PassageRect> visibleWindowRect() const override {
    if (!inWindow_) return std::nullopt;
    return PassageRect{0, top_, 10.0 * static_cast<double>(passage_.length()), 20};
  }
  UTF16Range selectionRange(PassagePoint point, SelectionGranularity g) const override {
    // The band includes its top edge but not its bottom one: with a top of 30, y = 30 is inside
    // and y = 50 already gives the caret at the end.
    if (point.y < top_) return {0, 0};
    if (point.y >= top_ + 20) return {passage_.length(), 0};
    // Clamped before the cast, because converting a negative or huge double to size_t is
    // undefined; x = 31 gives index 3 and x = -5 gives 0.
    const auto index = static_cast<std::size_t>(std::clamp(point.x / 10.0, 0.0, 1e9));
    if (g != SelectionGranularity::character && index < passage_.length()) {
      return granularRange(passage_.text(), index, g);
    }
    return {std::min(index, passage_.length()), 0};
  }
  // The point in the middle of character `index`.
  PassagePoint at(std::size_t index) const {
    // One point in from the character's left edge, so the division by 10 in selectionRange() gives
    // `index` back: at(3) has x = 31.
    return {10.0 * static_cast<double>(index) + 1, top_ + 10};
  }

  StyledPassage passage_;
  std::vector<int> order_;
  std::string separator_ = "\n\n";
  double top_ = 0;
  bool inWindow_ = true;
  // This member's part of the group's selection, as start and length in UTF-16 units.
  UTF16Range share_;
};

TEST(PassageSelectionTest, VisibleMembersSortByOrderStablyAndSkipTheHiddenAndTheDeparted) {
  auto group = std::make_shared<PassageSelection>();
  auto other = std::make_shared<PassageSelection>();
  FakeMember a(group, {2}, u"a");
  FakeMember b(group, {1, 5, 1}, u"b");
  FakeMember c(group, {1}, u"c"); // a proper prefix sorts first
  FakeMember d(group, {1, 5, 2}, u"d");
  FakeMember e(group, {1, 5, 2}, u"e"); // equal orders keep joining order
  FakeMember hidden(group, {0}, u"h");
  hidden.inWindow_ = false;
  // Orders compare element by element: {1}, {1, 5, 1}, {1, 5, 2} twice, {2}. The hidden {0} would
  // otherwise lead.
  EXPECT_EQ(group->visibleMembers(), (std::vector<PassageMember*>{&c, &b, &d, &e, &a}));
  d.setGroup(other);
  // Six joined and `d` has moved to `other`; the hidden member still counts here.
  EXPECT_EQ(group->members().size(), 5u);
  {
    FakeMember gone(group, {0}, u"g");
    EXPECT_EQ(group->visibleMembers().front(), &gone);
  }
  // The group holds raw pointers, so the end of the scope must have taken `gone` out of it.
  EXPECT_EQ(group->visibleMembers(), (std::vector<PassageMember*>{&c, &b, &e, &a}));
}

// The bands cover y from 0 to 20, 30 to 50 and 60 to 80. `group` must be declared first, since the
// members' initialisers use it.
struct ThreePassages {
  std::shared_ptr<PassageSelection> group = std::make_shared<PassageSelection>();
  FakeMember one{group, {0}, u"first passage", 0};
  FakeMember two{group, {1}, u"second", 30};
  FakeMember three{group, {2}, u"third one", 60};
};

TEST(PassageSelectionTest, DraggingAcrossPassagesSelectsTailMiddleAndHeadEitherWay) {
  ThreePassages p;
  // A separator belongs to the passage it precedes, so the first passage's own is not copied.
  p.two.separator_ = " | ";
  p.three.separator_ = " / ";
  // Forward: from "passage" in the first to "thi|rd" in the third.
  p.group->extend(p.one, {6, 0}, SelectionGranularity::character, p.three.at(3));
  // 13 characters less the 6 before the anchor leave 7.
  EXPECT_EQ(p.one.share_, (UTF16Range{6, 7}));
  EXPECT_EQ(p.two.share_, (UTF16Range{0, 6}));
  EXPECT_EQ(p.three.share_, (UTF16Range{0, 3}));
  EXPECT_EQ(p.group->text(), "passage | second / thi");

  // Backward above the anchor: the word anchor stays selected at the far end.
  p.group->extend(p.three, {0, 5}, SelectionGranularity::word, p.one.at(8));
  // Character 8 lies inside "passage", and word granularity widens it to the whole word.
  EXPECT_EQ(p.one.share_, (UTF16Range{6, 7}));
  EXPECT_EQ(p.two.share_, (UTF16Range{0, 6}));
  EXPECT_EQ(p.three.share_, (UTF16Range{0, 5}));

  // Within one passage, back before the anchor.
  p.group->extend(p.two, {4, 0}, SelectionGranularity::character, p.two.at(1));
  // Anchor 4 and caret 1, put in order, give start 1 and length 3.
  EXPECT_EQ(p.two.share_, (UTF16Range{1, 3}));
  // Shares left by the previous drag must be cleared in members the new one does not reach.
  EXPECT_EQ(p.one.share_, (UTF16Range{}));
  EXPECT_EQ(p.three.share_, (UTF16Range{}));
  EXPECT_EQ(p.group->text(), "eco");

  // A passage out of the window takes no part in selecting or copying.
  p.two.inWindow_ = false;
  p.group->extend(p.one, {0, 0}, SelectionGranularity::character, p.three.at(2));
  // `two` held {1, 3} before it left the window, yet neither its text nor its " | " is copied.
  EXPECT_EQ(p.group->text(), "first passage / th");
}

TEST(PassageSelectionTest, APressBetweenPassagesFindsTheNearestAndTheEarlierOnATie) {
  ThreePassages p;
  const std::vector<PassageMember*> visible = p.group->visibleMembers();
  // The result is an index into the list passed in.
  EXPECT_EQ(PassageSelection::nearestMember({5, 10}, visible), 0u);
  EXPECT_EQ(PassageSelection::nearestMember({5, 27}, visible), 1u);   // 7 below one, 3 above two
  EXPECT_EQ(PassageSelection::nearestMember({5, 25}, visible), 0u);   // 5 each way
  EXPECT_EQ(PassageSelection::nearestMember({100, 65}, visible), 2u); // 10 right of three
  for (FakeMember* m : {&p.one, &p.two, &p.three}) m->inWindow_ = false;
  // The list is not empty, but no member has a rectangle to measure to.
  EXPECT_EQ(PassageSelection::nearestMember({5, 10}, p.group->members()), std::nullopt);
}

TEST(PassageSelectionTest, CopiedTextKeepsJointsOmissionsAndEmptyCells) {
  auto group = std::make_shared<PassageSelection>();
  FakeMember zero(group, {0}, u"text0");
  FakeMember cell(group, {1, 0, 1}, u""); // an empty table cell in the span
  FakeMember blank(group, {1, 2}, u"");   // an empty passage of another kind
  FakeMember five(group, {5}, u"text5");
  cell.separator_ = "\t";
  blank.separator_ = "#";
  for (FakeMember* m : {&zero, &five}) m->share_ = {0, 5};
  five.separator_ = "|";
  // `cell` and `blank` both lie between the selected passages without text, but only the cell's
  // separator is copied.
  EXPECT_EQ(group->text(), "text0\t|text5");
  // 3 falls between the orders {1, 2} and {5}, so the omission mark takes the place of the "|"
  // before "text5".
  group->setOmissionBefore(3);
  EXPECT_EQ(group->text(), "text0\t\n[\u2026]\ntext5");
  // 6 lies past the last selected passage, so no mark is written.
  group->setOmissionBefore(6);
  EXPECT_EQ(group->text(), "text0\t|text5");
  zero.share_ = {};
  five.share_ = {};
  EXPECT_EQ(group->text(), "");
  EXPECT_FALSE(group->hasSelection());
}

TEST(PassageSelectionTest, CopiedTextWritesLabelsFormulasAndBreaksByTheirCopyValues) {
  auto group = std::make_shared<PassageSelection>();
  FakeMember member(group, {0}, u"");
  PassageAttributes label;
  label.footnoteLabel = SharedText(std::string("note"));
  PassageAttributes formula;
  auto image = std::make_shared<FormulaImage>();
  image->source = "x^2";
  formula.attachment = image;
  PassageAttributes rule;
  rule.passageBreak = SharedText(std::string("-"));
  member.passage_.append(u"see", PassageAttributes{});
  member.passage_.append(u"1", label);
  member.passage_.append(std::u16string(1, kAttachmentCharacter), formula);
  // Two characters in one run: the break's value is copied once for each of them, hence "--".
  member.passage_.append(u"\u2028\u2028", rule);
  member.share_ = {0, member.passage_.length()};
  EXPECT_EQ(group->text(), "see[^note]x^2--");
}

TEST(PassageSelectionTest, GranularityTakesTheWordOrTheParagraphAroundThePress) {
  // The first paragraph is 0 to 16, with CR at 15 and LF at 16; the second is 17 to 26 with its
  // newline; "last" is 27 to 30. An index past the end gives the caret at 31.
  const std::u16string text = u"Caf\u00e9 cr\u00e8me, ok.\r\nnext line\nlast";
  struct Case {
    std::size_t index;
    SelectionGranularity granularity;
    UTF16Range range;
  };
  const Case cases[] = {
      {1, SelectionGranularity::character, {1, 0}},
      {1, SelectionGranularity::word, {0, 4}},
      {6, SelectionGranularity::word, {5, 5}},
      {4, SelectionGranularity::word, {4, 1}},       // the space alone
      {2, SelectionGranularity::paragraph, {0, 17}}, // through CR LF
      {20, SelectionGranularity::paragraph, {17, 10}},
      {29, SelectionGranularity::paragraph, {27, 4}},
      {99, SelectionGranularity::word, {31, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(granularRange(text, c.index, c.granularity), c.range) << c.index;
  }
}

TEST(PassageMenuTest, APressDecidesBetweenThePlatformsMenuNoneTheSelectionAndTheWord) {
  using PassageMenu::Press;
  struct Case {
    PassageMenu::PressFacts facts;
    Press press;
  };
  // Precedence matters: a selection under the press wins over a link, and a link wins over the
  // word. Without a workspace the platform's menu comes up even on a character.
  const Case cases[] = {
      {{.hasWorkspace = false, .hasGroup = true, .onCharacter = true}, Press::platform},
      {{.hasWorkspace = true, .hasGroup = true, .onCharacter = false}, Press::none},
      {{.hasWorkspace = true,
        .hasGroup = true,
        .onCharacter = true,
        .insideSelection = true,
        .onLink = true},
       Press::selection},
      {{.hasWorkspace = true, .hasGroup = true, .onCharacter = true, .onLink = true},
       Press::platform},
      {{.hasWorkspace = true, .hasGroup = true, .onCharacter = true, .wordEmpty = true},
       Press::none},
      {{.hasWorkspace = true, .hasGroup = true, .onCharacter = true}, Press::word},
  };
  for (const Case& c : cases) EXPECT_EQ(PassageMenu::decide(c.facts), c.press);
}

TEST(PassageMenuTest, QuoteAndMessageItemsFollowTheTrashTheTextAndThePress) {
  const auto titles = [](const std::vector<PassageMenuItem>& items) {
    std::string joined;
    for (const PassageMenuItem& item : items)
      joined += (item.title.empty() ? "-" : item.title) + ";";
    return joined;
  };
  EXPECT_EQ(titles(PassageMenu::items("word", false, true, true)),
            "Look Up;Search with Google;-;Copy;Quote;-;Message;");
  EXPECT_EQ(titles(PassageMenu::items("word", true, false, true)),
            "Look Up;Search with Google;-;Copy;");
  // Text of white space alone, here with the last flag false too, keeps the first four items but
  // gets neither Quote nor Message.
  EXPECT_EQ(titles(PassageMenu::items(" \n\u00a0", false, true, false)),
            "Look Up;Search with Google;-;Copy;");
  EXPECT_TRUE(PassageMenu::items("", false, true, true).empty());
  // The separator counts as an item, which puts Copy at index 3.
  EXPECT_EQ(PassageMenu::items("x", false, false, false)[3].key, "c");
}

TEST(PassageMenuTest, WebSearchKeepsLettersOfAnyScriptAndEncodesTheRest) {
  // A raw "&" would end the query value and a raw "+" would read as a space, so both must be
  // escaped.
  EXPECT_EQ(PassageMenu::webSearchURL("Crème brûlée & 東京 2+2?"),
            "https://www.google.com/search?q=Crème%20brûlée%20%26%20東京%202%2B2%3F");
  EXPECT_EQ(PassageMenu::webSearchURL("a\nb/c"), "https://www.google.com/search?q=a%0Ab%2Fc");
  // A lone 0xFF byte is not valid UTF-8, so there is no address to build.
  EXPECT_EQ(PassageMenu::webSearchURL("\xff"), std::nullopt);
  EXPECT_EQ(PassageMenu::lookUpURL("naïve"),
            "https://en.wiktionary.org/wiki/Special:Search?search=naïve");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
