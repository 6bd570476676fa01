/*
 * Checks that formulas requested from a background thread are typeset on the main queue and come
 * back scaled for the page. A scripted typesetter answers at once, rejects one input or stays
 * silent, and it records each request, so a test can tell a reused answer from a new one. A lookup
 * blocks its caller until the main queue has run, so the tests make it on a second thread while
 * their own thread drains the scheduler. The last test takes a real typesetter through the whole
 * path, from prose to an SVG embedded in the HTML.
 */
#include "Quorl/Sharing/ExportFormulas.hpp"

#include "QuorlCore/Platform/Crypto.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using testing::HasSubstr;
using testing::Not;

class ScriptedTypesetter final : public FormulaTypesetting {
 public:
  void typeset(std::string latex, bool display, std::function<void(TypesetAnswer)> done) override {
    asked.emplace_back(latex, display);
    // The request is already recorded here, so a test can count questions that got no answer.
    if (silent) return; // never answers
    if (latex == "bad") {
      done(TypesetAnswer{.outcome = TypesetOutcome::rejected});
      return;
    }
    done(TypesetAnswer{
        .outcome = TypesetOutcome::typeset,
        .formula = TypesetFormula{
            .svg = "<svg>" + latex + "</svg>", .width = 2, .height = 1, .depth = 0.5}});
  }
  bool stopped() const override { return false; }

  std::vector<std::pair<std::string, bool>> asked;
  bool silent = false;
};

// Runs `work` on a thread of its own while this thread plays the main queue.
template <class Work> void offMain(ManualScheduler& main, Work work) {
  // Atomic because the worker sets it while the loop below reads it.
  std::atomic<bool> done = false;
  std::thread thread([&] {
    work();
    done = true;
  });
  // The short wait lets the loop look at the flag again even when the worker posts nothing more;
  // an open-ended wait could hang after the last lookup.
  while (!done) {
    main.waitForWork(std::chrono::milliseconds(5));
    main.runUntilIdle();
  }
  // Joining before the return means that results the work wrote through captured references are
  // complete when the caller reads them.
  thread.join();
}

Formula formula(std::string latex, bool display = false) {
  return Formula{.source = "$" + latex + "$", .latex = latex, .display = display};
}

TEST(ExportFormulas, AsksTheTypesetterOnTheMainQueueOncePerFormula) {
  ManualScheduler main;
  auto typesetter = std::make_shared<ScriptedTypesetter>();
  ExportFormulas formulas(main, typesetter);
  std::vector<std::optional<PageFormula>> answers;
  offMain(main, [&] {
    answers.push_back(formulas(formula("x^2")));
    answers.push_back(formulas(formula("x^2")));
    answers.push_back(formulas(formula("x^2", true)));
    answers.push_back(formulas(formula("bad")));
  });
  ASSERT_EQ(answers.size(), 4U);
  ASSERT_TRUE(answers[0]);
  EXPECT_EQ(answers[0]->svg, "<svg>x^2</svg>");
  // The scripted width of 2 and depth of 0.5 must both come back multiplied by the same scale.
  EXPECT_DOUBLE_EQ(answers[0]->width, 2 * ExportFormulas::scale);
  EXPECT_DOUBLE_EQ(answers[0]->depth, 0.5 * ExportFormulas::scale);
  EXPECT_EQ(answers[1], answers[0]);
  EXPECT_TRUE(answers[2]);
  EXPECT_FALSE(answers[3]) << "a rejected formula shows its source";
  // Four lookups make three requests: the repeated x^2 is answered from the first, while its
  // display form counts as a different formula.
  EXPECT_EQ(typesetter->asked, (std::vector<std::pair<std::string, bool>>{
                                   {"x^2", false}, {"x^2", true}, {"bad", false}}));
}

TEST(ExportFormulas, NeverWaitsOnTheMainThreadOrForASilentWorkerTwice) {
  ManualScheduler main;
  auto typesetter = std::make_shared<ScriptedTypesetter>();
  ExportFormulas formulas(main, typesetter, std::chrono::milliseconds(50),
                          std::chrono::milliseconds(50));
  // This lookup runs on the scheduler's own thread, where waiting would block the very queue that
  // has to answer, so it must return empty without posting anything.
  EXPECT_FALSE(formulas(formula("x")));
  EXPECT_EQ(main.pendingCount(), 0U) << "the main thread cannot wait for its own queue";

  typesetter->silent = true;
  std::optional<PageFormula> first, second;
  offMain(main, [&] {
    first = formulas(formula("y"));
    // A different formula from the first, so an answer kept for y cannot explain why the
    // typesetter is asked only once.
    second = formulas(formula("z"));
  });
  EXPECT_FALSE(first);
  EXPECT_FALSE(second);
  EXPECT_EQ(typesetter->asked.size(), 1U) << "after one wait in vain the export gives up";

  ExportFormulas none(main, nullptr);
  offMain(main, [&] { EXPECT_FALSE(none(formula("x"))); });
}

TEST(ExportFormulas, PageShowsMathJaxFormulasAsSVGMasks) {
  if (!std::filesystem::exists(QUORL_NODE_MODULES "/mathjax/package.json")) {
    GTEST_SKIP() << "MathJax is not installed (scripts/setup installs it)";
  }
  ManualScheduler main;
  auto typesetter =
      std::make_shared<FormulaTypesetter>(main, typesetterProgram(QUORL_TYPESETTER_DIR));
  const PageFormulas formulas =
      ExportFormulas::pageFormulas(std::make_shared<ExportFormulas>(main, typesetter));
  std::string html;
  offMain(main, [&] {
    html = HTMLTranscript::prose("Euler: $e^{i\\pi}+1=0$\n\n$$\n\\notACommand\n$$", 1, formulas);
  });
  EXPECT_THAT(html,
              HasSubstr("<span class=\"formula\" role=\"img\" aria-label=\"$e^{i\\pi}+1=0$\""));
  const std::string marker = "--svg:url(data:image/svg+xml;base64,";
  const std::size_t at = html.find(marker);
  ASSERT_NE(at, std::string::npos) << html;
  // The first closing parenthesis ends the data URL, because base64 text cannot contain one.
  const std::size_t end = html.find(')', at);
  const std::optional<std::string> svg =
      base64Decode(html.substr(at + marker.size(), end - at - marker.size()));
  ASSERT_TRUE(svg);
  EXPECT_TRUE(svg->starts_with("<svg")) << *svg;
  EXPECT_THAT(*svg, HasSubstr("xmlns=\"http://www.w3.org/2000/svg\""))
      << "a picture in a data URL needs its namespace";
  // The formula MathJax refuses stays its source.
  EXPECT_THAT(html, HasSubstr("<pre class=\"formula\">$$\n\\notACommand\n$$</pre>"));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
