#include "Quorl/Transcript/Paced.hpp"
#include "Quorl/Transcript/Reveal.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using namespace std::chrono_literals;

// Words of four letters and a space: a text of `n` characters.
std::string words(std::int64_t n) {
  std::string text;
  for (std::int64_t i = 0; i < n; ++i) text += (i % 5 == 4) ? ' ' : 'a';
  return text;
}

struct Clocked {
  // Starts away from zero, as a real monotonic clock does.
  ManualScheduler scheduler{Instant(100s)};
  std::shared_ptr<Reveal> reveal = Reveal::make(scheduler);

  // Runs the timer until the reveal stops needing it, at most `limit` of virtual time.
  void drain(Duration limit = 10s) {
    for (Duration spent{}; reveal->timerRunning() && spent < limit; spent += Reveal::interval)
      scheduler.advance(Reveal::interval);
  }
};

TEST(Reveal, AFinishedTextNeverStartsARevealOrATimer) {
  Clocked c;
  c.reveal->update(300, false, false);
  EXPECT_EQ(c.reveal->shown().get(), std::nullopt);
  EXPECT_FALSE(c.reveal->timerRunning());
  EXPECT_EQ(c.scheduler.pendingCount(), 0u);
}

TEST(Reveal, TheTextPresentWhenWritingIsFirstSeenShowsAtOnceAndOnlyLaterTextIsPaced) {
  Clocked c;
  c.reveal->update(500, true, false);
  EXPECT_EQ(c.reveal->shown().get(), 500);
  EXPECT_FALSE(c.reveal->timerRunning());

  c.scheduler.advance(50ms);
  c.reveal->update(600, true, false);
  EXPECT_EQ(c.reveal->shown().get(), 500);
  EXPECT_TRUE(c.reveal->timerRunning());
  // 100 over 1.1 gaps of 0.3 s.
  EXPECT_NEAR(c.reveal->rate(), 100 / 0.33, 1e-9);

  std::vector<std::int64_t> steps;
  ScopedConnection watch =
      c.reveal->shown().changed.connect([&](const auto& shown) { steps.push_back(*shown); });
  c.drain();
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back(), 600);
  // Writing goes on: the count stays, the timer waits for the next piece.
  EXPECT_EQ(c.reveal->shown().get(), 600);
  EXPECT_FALSE(c.reveal->timerRunning());
  for (std::size_t i = 1; i < steps.size(); ++i) EXPECT_GT(steps[i], steps[i - 1]);
  // About a third of a second at 303 characters per second, one step per tick.
  EXPECT_GE(steps.size(), 9u);
  EXPECT_LE(steps.size(), 11u);
}

TEST(Reveal, ABurstAfterAPauseAndTheEndOfWritingSetTheRate) {
  Clocked c;
  c.reveal->update(100, true, false);
  c.scheduler.advance(100ms);
  c.reveal->update(101, true, false); // the first piece: no interval to smooth yet
  EXPECT_DOUBLE_EQ(c.reveal->gap(), 0.3);
  c.drain();
  ASSERT_EQ(c.reveal->shown().get(), 101);

  // A burst of 300 after a second's pause: the gap moves half way to 1 s.
  c.scheduler.advance(1s - (c.scheduler.now() - Instant(100s) - 100ms));
  c.reveal->update(401, true, false);
  EXPECT_NEAR(c.reveal->gap(), 0.65, 1e-9);
  EXPECT_NEAR(c.reveal->rate(), 300 / (0.65 * 1.1), 1e-9); // about 419.6

  // Writing ends with 200 hidden: at most 0.35 s to show them, then the whole text.
  c.scheduler.advance(Reveal::interval * 7);
  c.reveal->update(601, true, false);
  const std::int64_t hidden = 601 - *c.reveal->shown().get();
  c.reveal->update(601, false, false);
  EXPECT_NEAR(c.reveal->rate(), hidden / 0.35, 1e-9);
  c.drain(500ms);
  EXPECT_EQ(c.reveal->shown().get(), std::nullopt);
  EXPECT_FALSE(c.reveal->timerRunning());
  EXPECT_EQ(c.scheduler.pendingCount(), 0u);
}

TEST(Reveal, RatesAndStepsFollowTheBacklogAndTheLength) {
  // A small backlog is never revealed slower than 30 characters per second.
  Clocked small;
  small.reveal->update(100, true, false);
  small.reveal->update(105, true, false);
  EXPECT_DOUBLE_EQ(small.reveal->rate(), 30);

  // Long texts step on every second or third tick only.
  struct Case {
    std::int64_t from;
    std::int64_t to;
    int ticksPerStep;
  };
  for (const Case& t : {Case{100, 4000, 1}, Case{5000, 8000, 2}, Case{13000, 16000, 3}}) {
    Clocked c;
    c.reveal->update(t.from, true, false);
    c.reveal->update(t.to, true, false);
    int changes = 0;
    ScopedConnection watch = c.reveal->shown().changed.connect([&](const auto&) { ++changes; });
    for (int i = 0; i < 6; ++i) c.scheduler.advance(Reveal::interval);
    EXPECT_EQ(changes, 6 / t.ticksPerStep) << t.to;
    EXPECT_LT(*c.reveal->shown().get(), t.to);
  }
}

TEST(Reveal, ShrinkingTextReduceMotionAndTheOwnersEnd) {
  Clocked c;
  c.reveal->update(100, true, false);
  c.reveal->update(400, true, false);
  c.scheduler.advance(Reveal::interval * 2);
  ASSERT_GT(*c.reveal->shown().get(), 100);
  c.reveal->update(50, true, false); // a correction shrank the text
  EXPECT_EQ(c.reveal->shown().get(), 50);

  c.reveal->update(300, true, false);
  ASSERT_TRUE(c.reveal->timerRunning());
  c.reveal->update(300, true, true); // Reduce Motion: the count follows the text at once
  EXPECT_EQ(c.reveal->shown().get(), 300);
  EXPECT_FALSE(c.reveal->timerRunning());
  c.reveal->update(320, true, true);
  EXPECT_EQ(c.reveal->shown().get(), 320);
  c.reveal->update(320, false, true);
  EXPECT_EQ(c.reveal->shown().get(), std::nullopt);

  // The timer holds its reveal weakly and dies with it.
  c.reveal->update(10, true, false);
  c.reveal->update(900, true, false);
  ASSERT_TRUE(c.reveal->timerRunning());
  c.reveal.reset();
  EXPECT_EQ(c.scheduler.pendingCount(), 0u);
  c.scheduler.advance(1s);
}

TEST(Reveal, TheVisiblePrefixIsCutAtWordBoundaries) {
  const std::string long30(30, 'x');
  struct Case {
    std::string text;
    std::int64_t shown;
    std::string visible;
  };
  const std::vector<Case> cases = {
      {"hello world", 20, "hello world"},
      {"hello world", 11, "hello world"},
      {"hello world", 5, "hello"},  // whitespace follows the cut
      {"hello world", 8, "hello "}, // inside a word: back to the space
      {"hello world", 0, ""},
      {"say incomprehensibility", 10, "say "},                     // inside a 15-character word
      {"ab " + long30 + " end", 30, "ab " + long30.substr(0, 27)}, // the space lies 27 back
      {"a\nbc", 3, "a\n"},
      {"one\u00A0two", 5, "one\u00A0"}, // a no-break space is white space
      // Characters are clusters: a flag and an accented letter count one each.
      {"\U0001F1EB\U0001F1F7 e\u0301t\u00E9 x", 4, "\U0001F1EB\U0001F1F7 "},
      {"\U0001F1EB\U0001F1F7 e\u0301t\u00E9 x", 5, "\U0001F1EB\U0001F1F7 e\u0301t\u00E9"},
  };
  for (const Case& t : cases) EXPECT_EQ(revealedPrefix(t.text, t.shown), t.visible) << t.text;
}

TEST(RevealedText, GrowingAndRewrittenTextsKeepTheirCounts) {
  RevealedText text;
  text.set("caf");
  EXPECT_EQ(text.count(), 3);
  EXPECT_EQ(text.visible(2), "ca");
  text.set("cafe\u0301 "); // the accent joins the last letter
  EXPECT_EQ(text.count(), 5);
  EXPECT_EQ(text.visible(4), "cafe\u0301");
  text.set("cafe\u0301 au lait, s'il vous pla\u00EEt");
  EXPECT_EQ(text.count(), 29);
  EXPECT_EQ(text.visible(20), "cafe\u0301 au lait, s'il ");
  EXPECT_EQ(text.visible(25), "cafe\u0301 au lait, s'il vous ");
  EXPECT_EQ(text.visible(9), "cafe\u0301 au ");
  text.set("tea, then \U0001F1EB\U0001F1F7"); // rewritten from the start
  EXPECT_EQ(text.count(), 11);
  EXPECT_EQ(text.visible(10), "tea, then ");
}

struct Shown {
  std::string text;
  bool writing = false;
};

struct PacedFixture {
  ManualScheduler scheduler{Instant(100s)};
  std::vector<Shown> shown;
  Paced paced{scheduler, [this](std::string_view visible, bool writing) {
                shown.push_back({std::string(visible), writing});
              }};
};

TEST(Paced, AFinishedTextShowsWholeAndAStreamingOneIsPacedUntilItDrains) {
  PacedFixture f;
  f.paced.set("a finished reply", false);
  ASSERT_EQ(f.shown.size(), 1u);
  EXPECT_EQ(f.shown.back().text, "a finished reply");
  EXPECT_FALSE(f.shown.back().writing);
  EXPECT_EQ(f.scheduler.pendingCount(), 0u);

  PacedFixture s;
  s.paced.set(words(500), true);
  EXPECT_EQ(s.shown.back().text, words(500));
  EXPECT_TRUE(s.shown.back().writing);
  s.paced.set(words(800), true);
  EXPECT_EQ(s.shown.back().text, words(500));
  // Writing ends while the reveal catches up: the content still hears that the text changes.
  s.paced.set(words(800), false);
  s.scheduler.advance(100ms);
  EXPECT_LT(s.shown.back().text.size(), 800u);
  EXPECT_GT(s.shown.back().text.size(), 500u);
  // Whole words only.
  const std::string& part = s.shown.back().text;
  EXPECT_TRUE(part.back() == ' ' || words(800)[part.size()] == ' ') << part.size();
  EXPECT_TRUE(s.shown.back().writing);
  s.scheduler.advance(1s);
  EXPECT_EQ(s.shown.back().text, words(800));
  EXPECT_FALSE(s.shown.back().writing);
  EXPECT_EQ(s.scheduler.pendingCount(), 0u);
  // Each call changed what shows.
  for (std::size_t i = 1; i < s.shown.size(); ++i) {
    EXPECT_TRUE(s.shown[i].text != s.shown[i - 1].text ||
                s.shown[i].writing != s.shown[i - 1].writing);
  }
}

TEST(Paced, ReduceMotionShowsEverythingAndTheFlagIsJustWriting) {
  PacedFixture f;
  f.paced.set(words(100), true);
  f.paced.set(words(400), true);
  ASSERT_EQ(f.shown.back().text, words(100));
  f.paced.setReduceMotion(true);
  EXPECT_EQ(f.shown.back().text, words(400));
  EXPECT_TRUE(f.shown.back().writing);
  f.paced.set(words(700), true);
  EXPECT_EQ(f.shown.back().text, words(700));
  f.paced.set(words(700), false);
  EXPECT_EQ(f.shown.back().text, words(700));
  EXPECT_FALSE(f.shown.back().writing);
  EXPECT_EQ(f.scheduler.pendingCount(), 0u);
}

TEST(Paced, AFinishedTextThatChangesShowsTheChange) {
  PacedFixture f;
  f.paced.set("first", false);
  f.paced.set("fresh", false); // same length, other text
  EXPECT_EQ(f.shown.back().text, "fresh");
  f.paced.set(words(60), true);
  f.paced.set("tiny", true); // rewritten while writing
  EXPECT_EQ(f.shown.back().text, "tiny");
  EXPECT_TRUE(f.shown.back().writing);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
