/*
 * Checks how newly appended text fades in, and how footnote labels are found and driven from the
 * keyboard. Each arrive call gives a start, an end, a time and whether to animate; it moves the
 * clock from which the next sweep is measured, and step then turns the live arrivals into bands
 * with a level and retires finished ones. Because of that state, each arrivals test builds its own
 * object and passes times that never go back. The footnote functions keep no state: ranges lists
 * the labels, and handleKey answers with an index into that list.
 */
#include "Quorl/Passage/PassageArrivals.hpp"
#include "Quorl/Passage/PassageFootnotes.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using Band = PassageArrivals::Band;

TEST(PassageArrivalsTest, QuickAppendsSweepTheirBandsAndSlowOnesStartTogether) {
  PassageArrivals arrivals;
  arrivals.arrive(0, 10, 100.0, true);
  arrivals.arrive(10, 20, 100.1, true);
  // The gap counts from the previous arrival, not from the first: 100.6 − 100.1 = 0.5 resets the
  // sweep to 0, yet 100.65 below follows by 0.05 and sweeps again. At 100.95 the gap of 0.3 is
  // under the reset limit but over the cap.
  arrivals.arrive(20, 30, 100.6, true);
  ASSERT_EQ(arrivals.arrivals().size(), 3u);
  EXPECT_EQ(arrivals.arrivals()[0].sweep, 0); // long after the (unset) last arrival
  EXPECT_NEAR(arrivals.arrivals()[1].sweep, 0.1, 1e-9);
  EXPECT_EQ(arrivals.arrivals()[2].sweep, 0); // 0.5 s or more apart
  arrivals.arrive(30, 40, 100.65, true);
  EXPECT_NEAR(arrivals.arrivals()[3].sweep, 0.05, 1e-9);
  arrivals.arrive(40, 50, 100.95, true);
  EXPECT_NEAR(arrivals.arrivals()[4].sweep, 0.14, 1e-9); // capped
}

TEST(PassageArrivalsTest, ARunFadesInBandsByItsLength) {
  struct Case {
    std::size_t length;
    std::vector<UTF16Range> bands;
  };
  // Cuts fall at the rounded-down multiples of length / bands, so lengths differ by at most one
  // and nothing is lost: 40 in six gives offsets 0, 6, 13, 20, 26, 33 and 40, each shifted by the
  // start of 5. A run of 5 still gets one band.
  const Case cases[] = {
      {40, {{5, 6}, {11, 7}, {18, 7}, {25, 6}, {31, 7}, {38, 7}}},
      {20, {{5, 6}, {11, 7}, {18, 7}}},
      {5, {{5, 5}}},
      {6, {{5, 6}}},
  };
  for (const Case& c : cases) {
    PassageArrivals arrivals;
    arrivals.arrive(5, 5 + c.length, 10, true);
    std::vector<UTF16Range> ranges;
    for (const Band& band : arrivals.step(10)) ranges.push_back(band.range);
    EXPECT_EQ(ranges, c.bands) << c.length;
  }
}

TEST(PassageArrivalsTest, BandsEaseInOneAfterAnotherAndEndOpaque) {
  PassageArrivals arrivals;
  arrivals.arrive(0, 1, 9.9, false); // sets the last arrival only
  EXPECT_TRUE(arrivals.idle());
  arrivals.arrive(1, 41, 10.0, true);
  const double sweep = arrivals.arrivals()[0].sweep;
  EXPECT_NEAR(sweep, 0.1, 1e-9);

  EXPECT_EQ(arrivals.step(10.0).front().level, 0);
  const std::vector<Band> middle = arrivals.step(10.16);
  ASSERT_EQ(middle.size(), 6u);
  // t = 0.5 for the first band: 1 − (1 − t)² = 0.75; later bands start later, so lag behind.
  EXPECT_NEAR(middle[0].level, 0.75, 1e-9);
  for (std::size_t k = 1; k < middle.size(); ++k) EXPECT_LT(middle[k].level, middle[k - 1].level);
  // The last band reaches full colour at start + sweep·5/6 + 0.32; the arrival leaves at
  // start + sweep + 0.32.
  EXPECT_EQ(arrivals.step(10.0 + sweep * 5 / 6 + 0.32 + 1e-6).back().level, 1);
  // With a sweep of 0.1 the last band is opaque at about 10.403, but the arrival lives until
  // 10.42. Since idle takes no time, it is the step call below that retires it.
  EXPECT_FALSE(arrivals.idle());
  EXPECT_TRUE(arrivals.step(10.0 + sweep + 0.32 + 1e-6).empty());
  EXPECT_TRUE(arrivals.idle());
}

TEST(PassageArrivalsTest, HiddenOrStillTextShowsAtOnceButMovesTheClock) {
  PassageArrivals arrivals;
  arrivals.arrive(0, 30, 5.0, false);
  EXPECT_TRUE(arrivals.idle());
  EXPECT_EQ(arrivals.lastArrival(), 5.0);
  // The next append measures its sweep from that moment.
  arrivals.arrive(30, 60, 5.1, true);
  EXPECT_NEAR(arrivals.arrivals()[0].sweep, 0.1, 1e-9);
}

TEST(PassageArrivalsTest, ArrivalsStayInsideTheTextAndTheNewestSixteenAreKept) {
  PassageArrivals arrivals;
  // One-second gaps leave each sweep at 0; the first four of the twenty are pushed out, so the
  // front starts at 40.
  for (std::size_t i = 0; i < 20; ++i) arrivals.arrive(i * 10, i * 10 + 10, 1.0 + i, true);
  ASSERT_EQ(arrivals.arrivals().size(), 16u);
  EXPECT_EQ(arrivals.arrivals().front().range, (UTF16Range{40, 10}));
  // The text shrank: arrivals are clipped to it, and those left empty dropped.
  arrivals.arrive(200, 185, 30, true);
  // With the end now 185, the arrival at 190 is dropped and the one at 180 keeps 5 units; the
  // backward range adds none itself.
  ASSERT_EQ(arrivals.arrivals().size(), 15u);
  EXPECT_EQ(arrivals.arrivals().back().range, (UTF16Range{180, 5}));
}

// Offsets in UTF-16 units: labels at 4, 12 and 15, the narrow spaces counting as part of the first
// two. The last two touch but stay separate ranges because their labels differ.
StyledPassage withLabels() {
  StyledPassage p;
  p.append(u"Text", {});
  PassageAttributes label;
  label.footnoteLabel = SharedText("a");
  label.link = SharedText("quorl-footnote:/1");
  p.append(u"\u202F1\u202F", label);
  p.append(u" and ", {});
  label.footnoteLabel = SharedText("b");
  label.link = SharedText("quorl-footnote:/x");
  p.append(u"\u202F2\u202F", label);
  PassageAttributes bare;
  bare.footnoteLabel = SharedText("c");
  p.append(u"3", bare);
  return p;
}

TEST(PassageFootnotesTest, LabelsAreFoundOnlyWithDefinitionsAndMarkersNeedANumberedLink) {
  const StyledPassage p = withLabels();
  EXPECT_TRUE(PassageFootnotes::ranges(p, false).empty());
  EXPECT_EQ(PassageFootnotes::ranges(p, true), (std::vector<UTF16Range>{{4, 3}, {12, 3}, {15, 1}}));
  EXPECT_EQ(PassageFootnotes::marker(p, 5), (FootnoteMarker{1, {4, 3}}));
  EXPECT_EQ(PassageFootnotes::marker(p, 13), std::nullopt); // link ends in "x"
  EXPECT_EQ(PassageFootnotes::marker(p, 15), std::nullopt); // no link
  EXPECT_EQ(PassageFootnotes::marker(p, 0), std::nullopt);
  EXPECT_EQ(PassageFootnotes::marker(p, 99), std::nullopt);

  // The number is what follows the slash, or the whole text without one. A sign is accepted; an
  // empty, overflowing or partly numeric tail gives no number.
  const std::pair<const char*, std::optional<int>> links[] = {
      {"quorl-footnote:/12", 12},
      {"quorl-footnote:/+3", 3},
      {"x:/-4", -4},
      {"quorl-footnote:/", std::nullopt},
      {"quorl-footnote:/99999999999", std::nullopt},
      {"quorl-footnote:/1a", std::nullopt},
      {"7", 7}};
  for (const auto& [link, number] : links) {
    EXPECT_EQ(PassageFootnotes::linkNumber(link), number) << link;
  }
}

TEST(PassageFootnotesTest, KeysStepFromLabelToLabelAndOutAtTheEnds) {
  using PassageFootnotes::Key;
  using PassageFootnotes::KeyAction;
  const std::vector<UTF16Range> ranges = {{4, 3}, {12, 3}};
  struct Case {
    Key key;
    PassageFootnotes::Modifiers modifiers;
    UTF16Range focused;
    KeyAction action;
  };
  // An empty action means the key is not handled. The focused range must equal a label exactly:
  // {5, 1} lies inside the first label and still matches nothing.
  const Case cases[] = {
      {Key::tab, {}, {4, 3}, {KeyAction::focus, 1}},
      {Key::tab, {}, {12, 3}, {KeyAction::nextKeyView}},
      {Key::tab, {.shift = true}, {12, 3}, {KeyAction::focus, 0}},
      {Key::tab, {.shift = true}, {4, 3}, {KeyAction::previousKeyView}},
      {Key::enter, {}, {12, 3}, {KeyAction::open, 1}},
      {Key::enter, {.command = true}, {12, 3}, {}},
      {Key::enter, {.shift = true}, {12, 3}, {}},
      {Key::tab, {.option = true}, {4, 3}, {}},
      {Key::other, {}, {4, 3}, {}},
      {Key::tab, {}, {5, 1}, {}}, // not a label
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PassageFootnotes::handleKey(c.key, c.modifiers, c.focused, c.focused, ranges),
              c.action);
  }
  // Focus on a label that is no longer selected: the key is not ours.
  EXPECT_EQ(PassageFootnotes::handleKey(Key::tab, {}, UTF16Range{4, 3}, UTF16Range{0, 0}, ranges),
            KeyAction{});
  EXPECT_EQ(PassageFootnotes::handleKey(Key::tab, {}, std::nullopt, UTF16Range{4, 3}, ranges),
            KeyAction{});
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
