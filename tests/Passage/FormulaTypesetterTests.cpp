#include "Quorl/Passage/FormulaTypesetter.hpp"
#include "QuorlCore/Platform/Process.hpp"
#include "QuorlCore/Trace/PerformanceTrace.hpp"
#include "tests/Store/LibraryTestSupport.hpp"
#include "tests/Trace/TraceTestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using namespace std::chrono_literals;

// Runs the main queue until `done` holds; the worker's threads post to it in real time.
template <class Done> bool runUntil(ManualScheduler& main, Done done) {
  // Bounds a worker that never answers: the helper returns false and the test fails instead of
  // hanging.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The wait is capped so that the deadline is looked at again even when nothing is posted.
    main.waitForWork(100ms);
    main.runUntilIdle();
  }
  return true;
}

// A file that cannot be opened counts as 0 lines, and a last line without a line feed still
// counts.
int lineCount(const std::filesystem::path& file) {
  std::ifstream in(file);
  int lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

class FakeTypesetterTest : public ::testing::Test {
 protected:
  FakeTypesetterTest() { trace.configure(true); }

  // Asks for each formula in turn and waits for every answer.
  std::vector<TypesetAnswer> typesetAll(const std::vector<std::string>& latexes) {
    // The slots exist before the first request and are never resized, so answers may come in any
    // order: each callback writes to its own index.
    std::vector<std::optional<TypesetAnswer>> answers(latexes.size());
    for (std::size_t i = 0; i < latexes.size(); ++i) {
      // Odd positions ask for display style, which is why "abc" at index 1 has height 2 and "ab"
      // at index 0 height 1.
      typesetter.typeset(latexes[i], i % 2 == 1,
                         [&answers, i](TypesetAnswer answer) { answers[i] = std::move(answer); });
    }
    EXPECT_TRUE(runUntil(main, [&] {
      return std::all_of(answers.begin(), answers.end(), [](auto& a) { return a.has_value(); });
    }));
    std::vector<TypesetAnswer> result;
    // A missing answer becomes a default one, so the result is as long as the request and can be
    // indexed after a timeout.
    for (auto& answer : answers) result.push_back(answer.value_or(TypesetAnswer{}));
    return result;
  }

  // Syncs the trace before reading its files. A record without a phase yields an empty string, so
  // it still shows up in a comparison.
  std::vector<std::string> workerPhases() {
    trace.files().sync();
    std::vector<std::string> phases;
    for (const auto& record : testing::traceRecords(temporary / "Performance", "formula.worker")) {
      phases.push_back(record.phase.value_or(""));
    }
    return phases;
  }

  // Declaration order matters: the trace needs the folder, and the typesetter needs the queue and
  // the trace. Destruction runs in reverse, so the typesetter goes while all three still exist.
  testing::TemporaryFolder temporary;
  PerformanceTrace trace{temporary / "Performance"};
  ManualScheduler main;
  FormulaTypesetter typesetter{
      main,
      {.arguments = {"node", QUORL_FIXTURES "/formulas/fake-typesetter.mjs",
                     temporary.path().string()},
       .environment = inheritableEnvironment()},
      &trace};
};

TEST_F(FakeTypesetterTest, StartsWithTheFirstFormulaAndMatchesAnswersToRequests) {
  EXPECT_EQ(typesetter.starts(), 0);
  const auto answers = typesetAll({"ab", "abc", "\\bad", "a"});
  EXPECT_EQ(typesetter.starts(), 1);
  EXPECT_EQ(lineCount(temporary / "starts"), 1);
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0].outcome, TypesetOutcome::typeset);
  // The fake's widths equal the number of characters asked for (2, 3 and 1 here), so a width tells
  // which request an answer belongs to.
  EXPECT_EQ(answers[0].formula->width, 2);
  EXPECT_EQ(answers[0].formula->height, 1) << "inline";
  EXPECT_EQ(answers[1].formula->width, 3);
  EXPECT_EQ(answers[1].formula->height, 2) << "display";
  EXPECT_EQ(answers[1].formula->depth, 0.25);
  EXPECT_NE(answers[1].formula->svg.find("<svg"), std::string::npos);
  EXPECT_EQ(answers[2].outcome, TypesetOutcome::rejected);
  EXPECT_FALSE(answers[2].formula);
  EXPECT_EQ(answers[3].formula->width, 1);
  EXPECT_EQ(typesetter.owed(), 0u);
  // A normal first start leaves no worker record; the phases seen in these tests are "restarted"
  // and "stopped".
  EXPECT_TRUE(workerPhases().empty());
}

TEST_F(FakeTypesetterTest, AWorkerThatDiesIsRestartedOnceAndAskedAgainForWhatItOwed) {
  const auto answers = typesetAll({"ab", "\\crashOnce", "abcd"});
  EXPECT_EQ(typesetter.starts(), 2);
  EXPECT_EQ(lineCount(temporary / "starts"), 2);
  for (const auto& answer : answers) EXPECT_EQ(answer.outcome, TypesetOutcome::typeset);
  // Ten is the length of "\crashOnce": the formula that killed the first worker is itself sent
  // again, not dropped.
  EXPECT_EQ(answers[1].formula->width, 10);
  EXPECT_EQ(answers[2].formula->width, 4);
  EXPECT_FALSE(typesetter.stopped());
  EXPECT_EQ(workerPhases(), std::vector<std::string>{"restarted"});
}

// The formula is asked again after the first death and kills the second worker too. It is then
// answered as unavailable, so its caller is not left waiting.
TEST_F(FakeTypesetterTest, AfterItsSecondDeathTheTypesetterStopsForGood) {
  const auto answers = typesetAll({"ab", "\\crash"});
  EXPECT_EQ(typesetter.starts(), 2);
  EXPECT_TRUE(typesetter.stopped());
  EXPECT_EQ(answers[1].outcome, TypesetOutcome::unavailable);
  EXPECT_EQ(workerPhases(), (std::vector<std::string>{"restarted", "stopped"}));

  // Nothing starts again: later formulas stay as their source.
  const auto later = typesetAll({"xy"});
  EXPECT_EQ(later[0].outcome, TypesetOutcome::unavailable);
  EXPECT_EQ(lineCount(temporary / "starts"), 2);
}

TEST(FormulaTypesetterTest, WithoutNodeFormulasAreUnavailableAndNothingBreaks) {
  ManualScheduler main;
  testing::TemporaryFolder temporary;
  PerformanceTrace trace{temporary / "Performance"};
  trace.configure(true);
  FormulaTypesetter typesetter{main,
                               {.arguments = {(temporary / "no-node").string(), "typeset.mjs"},
                                .environment = inheritableEnvironment()},
                               &trace};
  std::optional<TypesetAnswer> answer;
  typesetter.typeset("x", false, [&](TypesetAnswer a) { answer = a; });
  EXPECT_FALSE(answer) << "answers come later, never inside typeset";
  ASSERT_TRUE(runUntil(main, [&] { return answer.has_value(); }));
  EXPECT_EQ(answer->outcome, TypesetOutcome::unavailable);
  EXPECT_TRUE(typesetter.stopped());
  // A start that fails counts like a death: the first try and the one restart make 2.
  EXPECT_EQ(typesetter.starts(), 2);
  trace.files().sync();
  EXPECT_EQ(testing::eventNames(testing::traceRecords(temporary / "Performance", "formula.")),
            (std::vector<std::string>{"formula.worker", "formula.worker"}));
}

// The real worker: node running MathJax with its Latin Modern font.
class MathJaxTypesetterTest : public ::testing::Test {
 protected:
  // The typesetter member is already built when this skips, but no worker runs before the first
  // formula is asked for.
  void SetUp() override {
    if (!std::filesystem::exists(QUORL_NODE_MODULES "/mathjax/package.json")) {
      GTEST_SKIP() << "MathJax is not installed (scripts/setup installs it)";
    }
  }

  TypesetAnswer typeset(const std::string& latex, bool display) {
    std::optional<TypesetAnswer> answer;
    typesetter.typeset(latex, display, [&](TypesetAnswer a) { answer = std::move(a); });
    EXPECT_TRUE(runUntil(main, [&] { return answer.has_value(); }));
    return answer.value_or(TypesetAnswer{});
  }

  ManualScheduler main;
  FormulaTypesetter typesetter{main, typesetterProgram(QUORL_TYPESETTER_DIR)};
};

TEST_F(MathJaxTypesetterTest, SetsLatexAsBlackSVGWithItsLengthsInEms) {
  const TypesetAnswer square = typeset("x^2", false);
  ASSERT_EQ(square.outcome, TypesetOutcome::typeset);
  const TypesetFormula& formula = *square.formula;
  EXPECT_TRUE(formula.svg.starts_with("<svg")) << formula.svg.substr(0, 80);
  EXPECT_EQ(formula.svg.find("currentColor"), std::string::npos) << "the ink is black";
  EXPECT_NE(formula.svg.find("fill=\"black\""), std::string::npos);
  // MathJax's viewBox for x² is 1008.6 by 844.9 thousandths of an em, 11 of them below the
  // baseline; the ex lengths it states come back within its three decimals.
  EXPECT_NEAR(formula.width, 1.0086, 0.001);
  // Height covers the whole picture, so the 0.011 of depth is part of the 0.8449, not added to it.
  EXPECT_NEAR(formula.height, 0.8449, 0.001);
  EXPECT_NEAR(formula.depth, 0.011, 0.001);
  EXPECT_EQ(typesetter.starts(), 1);
}

// Display style puts the limits above and below the sum sign, text style beside it, hence the
// greater height and depth.
TEST_F(MathJaxTypesetterTest, DisplayStyleSetsBigOperatorsLargerThanTextStyle) {
  const TypesetAnswer inlined = typeset("\\sum_{k=1}^{n} k", false);
  const TypesetAnswer display = typeset("\\sum_{k=1}^{n} k", true);
  ASSERT_EQ(inlined.outcome, TypesetOutcome::typeset);
  ASSERT_EQ(display.outcome, TypesetOutcome::typeset);
  EXPECT_GT(display.formula->height, inlined.formula->height * 1.3);
  EXPECT_GT(display.formula->depth, inlined.formula->depth);
}

TEST_F(MathJaxTypesetterTest, InlineFormulaWithRelationsIsOnePicture) {
  const TypesetAnswer letter = typeset("a", false);
  const TypesetAnswer relation = typeset("a = R_\\oplus + h", false);
  ASSERT_EQ(letter.outcome, TypesetOutcome::typeset);
  ASSERT_EQ(relation.outcome, TypesetOutcome::typeset);
  // A picture holding just the part before the relation would be about one letter wide and fail
  // this bound.
  EXPECT_GT(relation.formula->width, letter.formula->width * 6) << "every piece, not the first";
}

TEST_F(MathJaxTypesetterTest, RefusesWhatLatexWouldRefuseAndGoesOn) {
  EXPECT_EQ(typeset("\\frac{a}{b", false).outcome, TypesetOutcome::rejected);
  EXPECT_EQ(typeset("\\notACommand x", false).outcome, TypesetOutcome::rejected);
  EXPECT_EQ(typeset("\\frac{a}{b}", true).outcome, TypesetOutcome::typeset);
  EXPECT_EQ(typesetter.starts(), 1) << "a refusal is an answer, not a death";
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
