/*
 * Checks that text handed to a paced view appears gradually, on a clock the tests move by hand.
 * Each test shows a short text at once, supplies a longer one, and advances the scheduler to watch
 * the content catch up. A plain label stands in for the content first, then the markdown view,
 * where evaluation counts and heights reveal progress.
 */
#include "Quorl/Passage/Widgets/MarkdownSectionsView.hpp"
#include "Quorl/Passage/Widgets/MarkdownTextView.hpp"
#include "Quorl/Transcript/Widgets/PacedMarkdownView.hpp"
#include "Quorl/Transcript/Widgets/PacedView.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"

#include <QLabel>

#include <gtest/gtest.h>

#include <string>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using namespace std::chrono_literals;

// Each word adds five characters, trailing space included, so 20 words give 100 characters and 120
// give 600.
std::string sentence(int words) {
  std::string text;
  for (int i = 0; i < words; ++i) text += "word ";
  return text;
}

TEST(PacedView, TheContentFollowsTheRevealAndMeasuresAsItDoes) {
  ManualScheduler scheduler(Instant(100s));
  PacedView paced(scheduler);
  auto* label = new QLabel;
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  std::vector<bool> flags;
  paced.setContent(label, [label, &flags](std::string_view visible, bool writing) {
    label->setText(QString::fromUtf8(visible.data(), static_cast<qsizetype>(visible.size())));
    flags.push_back(writing);
  });
  EXPECT_EQ(label->parentWidget(), &paced);

  paced.setText(sentence(20), true);
  EXPECT_EQ(label->text().toStdString(), sentence(20));
  paced.setText(sentence(120), true);
  // The clock has not moved since the longer text arrived, so the label still holds the first 100
  // characters.
  EXPECT_EQ(label->text().toStdString(), sentence(20));
  scheduler.advance(200ms);
  const auto partway = label->text().size();
  // Strictly between the 100 characters already shown and the full 600, so the reveal is neither
  // stalled nor finished.
  EXPECT_GT(partway, 100);
  EXPECT_LT(partway, 600);
  paced.setText(sentence(120), false);
  scheduler.advance(1s);
  EXPECT_EQ(label->text().toStdString(), sentence(120));
  EXPECT_FALSE(flags.back());

  EXPECT_TRUE(paced.hasHeightForWidth());
  EXPECT_EQ(paced.heightForWidth(200), label->heightForWidth(200));
  EXPECT_GT(paced.heightForWidth(200), paced.heightForWidth(800));
}

TEST(PacedMarkdownView, TheMarkdownIsHandedTheVisibleTextAndTheFrame) {
  ManualScheduler scheduler(Instant(100s));
  PacedMarkdownView paced(scheduler);
  paced.setSource(sentence(10), 400, std::nullopt, "m-1", {}, true);
  scheduler.runUntilIdle();
  const std::size_t first = paced.markdown().evaluations();
  ASSERT_GT(first, 0u);
  const int tall = paced.markdown().sizeHint().height();

  paced.setSource(sentence(400), 400, std::nullopt, "m-1", {}, true);
  scheduler.runUntilIdle();
  EXPECT_EQ(paced.markdown().sizeHint().height(), tall); // nothing new shows yet
  scheduler.advance(300ms);
  // More than three further evaluations mean the added text came in several steps rather than one
  // jump.
  EXPECT_GT(paced.markdown().evaluations(), first + 3);
  EXPECT_GT(paced.markdown().sizeHint().height(), tall);

  // A new width re-lays the visible text, without moving the reveal.
  const std::optional<std::int64_t> shown = paced.paced().reveal().shown().get();
  paced.setSource(sentence(400), 200, std::nullopt, "m-1", {}, true);
  EXPECT_EQ(paced.paced().reveal().shown().get(), shown);
  EXPECT_EQ(paced.markdown().sections().frame().width, 200);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
