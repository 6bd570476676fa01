/*
 * Checks when committed changes fall due for upload, using made-up instants so that nothing waits
 * on a real clock. A draft is due two seconds after the last commit to its slot, a turn at once.
 * The tests feed commits in, ask the schedule what is next and what is still held back, then take
 * what is ready. The last test hands a schedule to the timer, with a manual clock and a manual
 * scheduler standing in for time.
 */
#include "QuorlCore/Store/UploadSchedule.hpp"
#include "QuorlCore/Store/UploadTimer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using namespace std::chrono_literals;
using Slot = UploadChanges::Slot;
using IDs = std::vector<std::string>;

const Instant t = Instant(100s);
const Slot slotA{"chat-1", "root"};
const Slot slotB{"chat-2", "reply:M"};

UploadChanges drafts(std::vector<std::pair<Slot, std::string>> revisions, bool turn = false) {
  UploadChanges changes;
  changes.turn = turn;
  for (auto& [slot, id] : revisions) changes.drafts[slot] = id;
  return changes;
}

// Spares a test from depending on the order in which the slots are reported.
IDs sorted(IDs ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST(UploadSchedule, DraftWaitsTwoSecondsAfterItsCommit) {
  UploadSchedule schedule;
  schedule.commit(drafts({{slotA, "R1"}}), t);

  EXPECT_EQ(schedule.next(), t + 2s);
  EXPECT_EQ(schedule.deferredDrafts(t + 1s), IDs{"R1"});
  // A take that comes too early returns false and must leave the draft scheduled, so the same
  // question is asked again after it.
  EXPECT_FALSE(schedule.takeReady(t + 1s));
  EXPECT_EQ(schedule.deferredDrafts(t + 1s), IDs{"R1"});

  // Due means no longer held back, even before it is taken.
  EXPECT_EQ(schedule.deferredDrafts(t + 2s), IDs{});
  EXPECT_TRUE(schedule.takeReady(t + 2s));
  EXPECT_TRUE(schedule.empty());
  EXPECT_FALSE(schedule.takeReady(t + 2s));
}

TEST(UploadSchedule, EachChangeToASlotMovesItsDueTime) {
  UploadSchedule schedule;
  schedule.commit(drafts({{slotA, "R1"}}), t);
  // R2 replaces R1 in the slot and moves the due time from t + 2s to t + 3.5s.
  schedule.commit(drafts({{slotA, "R2"}}), t + 1500ms);

  EXPECT_EQ(schedule.deferredDrafts(t + 3s), IDs{"R2"});
  EXPECT_FALSE(schedule.takeReady(t + 2s));
  EXPECT_FALSE(schedule.takeReady(t + 3499ms));
  EXPECT_TRUE(schedule.takeReady(t + 3500ms));
  EXPECT_TRUE(schedule.empty());
}

TEST(UploadSchedule, TurnGoesAtOnceAndTakesItsOwnDraftSlotsAlong) {
  UploadSchedule schedule;
  schedule.commit(drafts({{slotA, "R1"}, {slotB, "S1"}}), t);
  // The same transaction changed a turn and slot A: A's newest revision goes with the turn.
  schedule.commit(drafts({{slotA, "R2"}}, true), t + 500ms);

  // Slot B alone would make this t + 2s; the turn brings it forward to its own commit time.
  EXPECT_EQ(schedule.next(), t + 500ms);
  EXPECT_EQ(schedule.deferredDrafts(t + 500ms), IDs{"S1"});
  EXPECT_TRUE(schedule.takeReady(t + 500ms));

  // Slot B stays held back until its own due time.
  EXPECT_FALSE(schedule.turnDue);
  EXPECT_EQ(schedule.next(), t + 2s);
  EXPECT_EQ(schedule.deferredDrafts(t + 1999ms), IDs{"S1"});
  EXPECT_FALSE(schedule.takeReady(t + 1999ms));
  EXPECT_EQ(schedule.deferredDrafts(t + 2s), IDs{});
  EXPECT_TRUE(schedule.takeReady(t + 2s));
  // R2 left with the turn. Had it stayed, it would have fallen due at t + 2.5s and made this true.
  EXPECT_FALSE(schedule.takeReady(t + 3s));
}

TEST(UploadSchedule, TakingConsumesOnlyWhatIsDue) {
  UploadSchedule schedule;
  schedule.commit(drafts({{slotA, "R1"}}), t);
  schedule.commit(drafts({{slotB, "S1"}}), t + 1s);
  EXPECT_EQ(schedule.next(), t + 2s);
  EXPECT_EQ(sorted(schedule.deferredDrafts(t + 1s)), (IDs{"R1", "S1"}));

  // Slot A was due at t + 2s and slot B is due at t + 3s, so only R1 goes.
  EXPECT_TRUE(schedule.takeReady(t + 2500ms));
  EXPECT_EQ(schedule.deferredDrafts(t + 2500ms), IDs{"S1"});
  EXPECT_FALSE(schedule.takeReady(t + 2500ms));

  // A commit in between makes the next call ready again.
  schedule.commit(UploadChanges{.turn = true}, t + 2600ms);
  EXPECT_TRUE(schedule.takeReady(t + 2600ms));
  EXPECT_FALSE(schedule.takeReady(t + 2600ms));
  EXPECT_EQ(schedule.deferredDrafts(t + 2600ms), IDs{"S1"});
}

TEST(UploadSchedule, EmptyScheduleHasNothingDue) {
  UploadSchedule schedule;
  EXPECT_EQ(schedule.next(), std::nullopt);
  EXPECT_FALSE(schedule.takeReady(t));
  schedule.commit(UploadChanges{}, t);
  EXPECT_TRUE(schedule.empty());
  EXPECT_FALSE(schedule.takeReady(t + 10s));
}

TEST(UploadSchedule, TheTimerRunsOnceTheNextDueTimeHasComeOnTheSchedulesClock) {
  ManualScheduler scheduler;
  ManualClock clock(t);
  int runs = 0;
  EXPECT_EQ(uploadTimer(UploadSchedule{}, scheduler, clock, [&] { ++runs; }), std::nullopt);

  UploadSchedule schedule;
  schedule.commit(drafts({{slotA, "R1"}}), t);
  // With 500 ms gone on the clock, 1,500 ms of the two seconds remain, so the timer must stay
  // quiet at 1,499 and run one later.
  clock.advance(500ms);
  std::optional<Cancellable> timer = uploadTimer(schedule, scheduler, clock, [&] { ++runs; });
  ASSERT_TRUE(timer);
  scheduler.advance(1499ms);
  EXPECT_EQ(runs, 0);
  scheduler.advance(1ms);
  EXPECT_EQ(runs, 1);

  // A due time that passed (the machine slept through it) runs at once; a cancelled one never.
  clock.advance(10s);
  // Nothing has taken the draft, so the schedule still names t + 2s, which is now in the past.
  timer = uploadTimer(schedule, scheduler, clock, [&] { ++runs; });
  scheduler.runUntilIdle();
  EXPECT_EQ(runs, 2);
  timer = uploadTimer(schedule, scheduler, clock, [&] { ++runs; });
  timer->cancel();
  scheduler.advance(10s);
  EXPECT_EQ(runs, 2);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
