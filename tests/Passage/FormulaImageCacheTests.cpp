/*
 * Checks the cache that turns formulas into pictures, using a queue run by hand, a typesetter that
 * answers on request and a picture maker that records its inputs. A lookup that finds nothing
 * reports pending and leads to a typesetting request; the answer is stored, and an announcement
 * tells listeners to look again. Tests therefore look up, run the queue so the request reaches
 * `asked`, answer, settle and look up once more. Pictures and rejections are both kept as entries,
 * while an unavailable typesetter leaves none.
 */
#include "Quorl/Passage/FormulaImageCache.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Rendering/Formula.hpp"

#include <gtest/gtest.h>

namespace quorl {

// The headless suite has no widgets: a picture here is what it was made from.
class FormulaArt {
 public:
  // Holds the picture maker's three inputs unchanged, so a test can read from an image which
  // layout and colour the cache passed on.
  TypesetFormula formula;
  FormulaLayout layout;
  RGB color;
};

namespace QUORL_FILE_SCOPE {

// A typesetter that answers when the test says so, on the main queue as the real one does.
class ScriptedTypesetter final : public FormulaTypesetting {
 public:
  // One request with its callback, held until a test answers it. Requests stay in the order they
  // were made, and tests address them by that index.
  struct Asked {
    std::string latex;
    bool display;
    std::function<void(TypesetAnswer)> done;
  };

  explicit ScriptedTypesetter(Scheduler& main) : main_(main) {}

  // Never answers by itself, so a formula stays pending for as long as a test wants.
  void typeset(std::string latex, bool display, std::function<void(TypesetAnswer)> done) override {
    asked.push_back({std::move(latex), display, std::move(done)});
  }
  bool stopped() const override { return isStopped; }

  // The answer is posted, so nothing changes until the queue runs. The callback is copied into the
  // task, which keeps it valid if `asked` grows in the meantime. `at` throws when the request has
  // not arrived yet, usually because the queue was not run first.
  void answer(std::size_t index, TypesetAnswer answer) {
    main_.post([done = asked.at(index).done, answer] { done(answer); });
  }
  // Goes through each request recorded so far, including ones already answered, since `asked` is
  // never emptied. The default formula is 2 ems wide and 1.5 high with 0.25 of depth.
  void typesetAll(const TypesetFormula& formula = {"<svg/>", 2, 1.5, 0.25}) {
    for (std::size_t i = 0; i < asked.size(); ++i) {
      answer(i, {.outcome = TypesetOutcome::typeset, .formula = formula});
    }
  }

  std::vector<Asked> asked;
  // Setting this does not answer requests in flight; a test has to send their answers itself.
  bool isStopped = false;

 private:
  Scheduler& main_;
};

const RGB kLightInk = RGB::fromHex(0x1a2b3c);
const RGB kDarkInk = RGB::fromHex(0xe0e0e0);

class FormulaImageCacheTest : public ::testing::Test {
 protected:
  FormulaImageCacheTest() {
    announced = cache.typeset.connect([this] { ++announcements; });
  }

  // Runs what the answers set off, the announcement a frame later included.
  void settle() { main.advance(std::chrono::seconds(1)); }

  // The order of the members matters: the typesetter and the cache refer to the queue, and the
  // picture maker appends to `made`, so these come before the cache and outlive it. `announced` is
  // last, so the connection ends before the counter and the cache do.
  ManualScheduler main;
  std::shared_ptr<ScriptedTypesetter> typesetter = std::make_shared<ScriptedTypesetter>(main);
  std::vector<std::shared_ptr<const FormulaArt>> made;
  FormulaImageCache cache{
      main, typesetter,
      [this](const TypesetFormula& formula, const FormulaLayout& layout, const RGB& color) {
        auto art = std::make_shared<const FormulaArt>(FormulaArt{formula, layout, color});
        made.push_back(art);
        return art;
      }};
  int announcements = 0;
  ScopedConnection announced;
};

const Formula kSquare{"$x^2$", "x^2", false};

// The size is written with one decimal and the colour as lower-case hex, with components running
// from 0 to 1. A bar inside the formula goes into the key as it stands.
TEST(FormulaCacheKeyTest, NamesSizeColourDisplayLatexAndSource) {
  struct Case {
    Formula formula;
    RGB color;
    double size;
    std::string key;
  };
  const Case cases[] = {
      {kSquare, kLightInk, 14, "14.0|#1a2b3c|false|x^2|$x^2$"},
      {kSquare, kLightInk, 14.5, "14.5|#1a2b3c|false|x^2|$x^2$"},
      {kSquare, RGB{1, 1, 1}, 0.1, "0.1|#ffffff|false|x^2|$x^2$"},
      {{"$$a|b$$", "a|b", true}, kDarkInk, 13, "13.0|#e0e0e0|true|a|b|$$a|b$$"},
  };
  for (const auto& c : cases) EXPECT_EQ(formulaCacheKey(c.formula, c.color, c.size), c.key);
}

// 34.5 is the telling case: rounding halves to even would give 34, while 11.5 becomes 12 under
// either rule.
TEST(FormulaLayoutTest, FontSizeIsTheTextSizeTimesOnePointOneFiveRoundedHalfAwayFromZero) {
  EXPECT_EQ(formulaFontSize(14), 16); // 16.1
  EXPECT_EQ(formulaFontSize(13), 15); // 14.95
  EXPECT_EQ(formulaFontSize(10), 12); // 11.5
  EXPECT_EQ(formulaFontSize(30), 35); // 34.5
}

TEST_F(FormulaImageCacheTest, AFormulaIsPendingUntilTypesetThenTheSameImageEveryTime) {
  EXPECT_EQ(cache.image(kSquare, kLightInk, 14).state, FormulaState::pending);
  main.runUntilIdle();
  EXPECT_EQ(cache.image(kSquare, kLightInk, 14).state, FormulaState::pending);
  main.runUntilIdle();
  ASSERT_EQ(typesetter->asked.size(), 1u) << "a formula in flight is not typeset twice";
  EXPECT_EQ(typesetter->asked[0].latex, "x^2");
  EXPECT_FALSE(typesetter->asked[0].display);

  typesetter->typesetAll();
  settle();
  EXPECT_EQ(announcements, 1);
  const FormulaLookup first = cache.image(kSquare, kLightInk, 14);
  ASSERT_EQ(first.state, FormulaState::ready);
  EXPECT_EQ(first.image, cache.image(kSquare, kLightInk, 14).image) << "the identical object";
  EXPECT_EQ(typesetter->asked.size(), 1u);
  // A copy of the passage writes the formula as it stood in the message.
  EXPECT_EQ(first.image->source, "$x^2$");
  // Not boxed: no insets; 2 × 1.5 ems with a quarter em of depth at 16 points.
  EXPECT_EQ(first.image->width, 32);
  EXPECT_EQ(first.image->height, 24);
  EXPECT_EQ(first.image->descent, 4);
  EXPECT_EQ(first.image->art->color, kLightInk);
  EXPECT_EQ(first.image->art->formula.svg, "<svg/>");
}

// Running the queue does not move the clock, so three answers are stored while the announcement
// still waits for its frame. The fourth arrives after that announcement and needs one of its own,
// although it is a rejection.
TEST_F(FormulaImageCacheTest, AnswersArrivingWithinAFrameAreAnnouncedOnce) {
  for (const char* latex : {"a", "b", "c", "d"}) cache.image({latex, latex, false}, kLightInk, 14);
  main.runUntilIdle();
  for (std::size_t i = 0; i < 3; ++i) {
    typesetter->answer(i, {.outcome = TypesetOutcome::typeset, .formula = TypesetFormula{}});
  }
  main.runUntilIdle();
  EXPECT_EQ(cache.count(), 3u) << "stored at once";
  EXPECT_EQ(announcements, 0);
  main.advance(std::chrono::milliseconds(16));
  EXPECT_EQ(announcements, 1);
  typesetter->answer(3, {.outcome = TypesetOutcome::rejected});
  settle();
  EXPECT_EQ(announcements, 2) << "a later answer is announced again";
}

// The typesetter is not told the colour, yet each ink makes its own request, because the colour is
// part of the key.
TEST_F(FormulaImageCacheTest, LightAndDarkInkAreTwoEntries) {
  cache.image(kSquare, kLightInk, 14);
  cache.image(kSquare, kDarkInk, 14);
  main.runUntilIdle();
  ASSERT_EQ(typesetter->asked.size(), 2u);
  typesetter->typesetAll();
  settle();
  EXPECT_EQ(cache.count(), 2u);
  const auto light = cache.image(kSquare, kLightInk, 14).image;
  const auto dark = cache.image(kSquare, kDarkInk, 14).image;
  ASSERT_TRUE(light && dark);
  EXPECT_NE(light, dark);
  EXPECT_EQ(dark->art->color, kDarkInk);
}

// The three share the same LaTeX, and `sameSource` differs from `kSquare` in nothing but the
// display flag, so that flag alone must keep them apart.
TEST_F(FormulaImageCacheTest, InlineAndDisplayFormulasNeverShareAnEntry) {
  const Formula display{"$$x^2$$", "x^2", true};
  const Formula sameSource{"$x^2$", "x^2", true};
  cache.image(kSquare, kLightInk, 14);
  cache.image(display, kLightInk, 14);
  cache.image(sameSource, kLightInk, 14);
  main.runUntilIdle();
  ASSERT_EQ(typesetter->asked.size(), 3u);
  EXPECT_FALSE(typesetter->asked[0].display);
  EXPECT_TRUE(typesetter->asked[1].display);
  EXPECT_TRUE(typesetter->asked[2].display);
}

TEST_F(FormulaImageCacheTest, ARejectedFormulaFailsWithoutBeingTypesetAgain) {
  const Formula bad{"$\\frac{a$", "\\frac{a", false};
  cache.image(bad, kLightInk, 14);
  main.runUntilIdle();
  typesetter->answer(0, {.outcome = TypesetOutcome::rejected});
  settle();
  EXPECT_EQ(announcements, 1) << "the passage shows the source in its failed form";
  EXPECT_EQ(cache.image(bad, kLightInk, 14).state, FormulaState::failed);
  EXPECT_EQ(cache.image(bad, kLightInk, 14).state, FormulaState::failed);
  EXPECT_EQ(typesetter->asked.size(), 1u);
  EXPECT_EQ(cache.count(), 1u) << "failures are kept";
}

// Uses a second cache on the same queue and typesetter, with a maker that returns null. The
// typesetting succeeds, so the failure can come only from the missing picture.
TEST_F(FormulaImageCacheTest, ASVGThePictureCannotReadIsAFailure) {
  FormulaImageCache unreadable{main, typesetter,
                               [](const TypesetFormula&, const FormulaLayout&, const RGB&) {
                                 return std::shared_ptr<const FormulaArt>();
                               }};
  unreadable.image(kSquare, kLightInk, 14);
  main.runUntilIdle();
  typesetter->typesetAll();
  settle();
  EXPECT_EQ(unreadable.image(kSquare, kLightInk, 14).state, FormulaState::failed);
}

TEST_F(FormulaImageCacheTest, ABoxedFormulaAtFourteenPointsHasItsFrameAndIsLoweredByItsInset) {
  const Formula boxed{"$\\boxed{E=mc^2}$", "\\boxed{E=mc^2}", false};
  cache.image(boxed, kLightInk, 14);
  main.runUntilIdle();
  ASSERT_EQ(typesetter->asked.size(), 1u);
  EXPECT_EQ(typesetter->asked[0].latex, Math::translate(boxed.latex, false).latex);
  EXPECT_EQ(typesetter->asked[0].latex.find("boxed"), std::string::npos) << "we draw the frame";
  typesetter->typesetAll({"<svg/>", 3, 1, 0.5});
  settle();

  const auto image = cache.image(boxed, kLightInk, 14).image;
  ASSERT_TRUE(image);
  const FormulaLayout& layout = image->art->layout;
  // The insets widen 48 to 66 and raise 16 to 28. The bottom inset also adds to the descent, 8 + 6
  // = 14, because the frame reaches below the formula and the baseline must stay level with the
  // text.
  EXPECT_EQ(layout, (FormulaLayout{.fontSize = 16,
                                   .boxed = true,
                                   .insetTop = 6,
                                   .insetLeft = 9,
                                   .insetBottom = 6,
                                   .insetRight = 9,
                                   .width = 3 * 16 + 18,
                                   .height = 16 + 12,
                                   .descent = 8 + 6}));
  EXPECT_EQ(image->width, layout.width);
  EXPECT_EQ(image->height, layout.height);
  EXPECT_EQ(image->descent, 14) << "bounds y = -(descent + 6)";
}

// The loop asks for 601 formulas, one over the limit, so the first one looked up is the one
// dropped. Looking it up again adds a request to the 601 already made, hence 602.
TEST_F(FormulaImageCacheTest, BeyondSixHundredEntriesTheLeastRecentlyUsedIsDropped) {
  const auto numbered = [](int i) {
    const std::string latex = "x_{" + std::to_string(i) + "}";
    return Formula{"$" + latex + "$", latex, false};
  };
  for (int i = 0; i <= 600; ++i) cache.image(numbered(i), kLightInk, 14);
  main.runUntilIdle();
  typesetter->typesetAll();
  settle();
  EXPECT_EQ(cache.count(), 600u);
  EXPECT_EQ(cache.image(numbered(600), kLightInk, 14).state, FormulaState::ready);
  EXPECT_EQ(cache.image(numbered(0), kLightInk, 14).state, FormulaState::pending)
      << "evicted, so typeset again";
  main.runUntilIdle();
  EXPECT_EQ(typesetter->asked.size(), 602u);
}

// Unlike a rejection, an unavailable answer says nothing about the formula itself, so it is
// neither stored nor left pending. It is still announced, so that a waiting passage can change to
// the failed form. Later lookups fail at once without a new request, for formulas never seen
// before too.
TEST_F(FormulaImageCacheTest, OnceTheTypesetterStopsFormulasFailWithoutBeingCached) {
  cache.image(kSquare, kLightInk, 14);
  main.runUntilIdle();
  typesetter->isStopped = true;
  typesetter->answer(0, {.outcome = TypesetOutcome::unavailable});
  settle();
  EXPECT_EQ(announcements, 1);
  EXPECT_EQ(cache.count(), 0u);
  EXPECT_EQ(cache.pending(), 0u);
  EXPECT_EQ(cache.image(kSquare, kLightInk, 14).state, FormulaState::failed);
  EXPECT_EQ(cache.image({"$y$", "y", false}, kLightInk, 14).state, FormulaState::failed);
  EXPECT_EQ(typesetter->asked.size(), 1u);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
