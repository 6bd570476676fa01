#include "Quorl/Look/Widgets/NextTurn.hpp"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <memory>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// A view-like owner that counts how often its refresh ran.
class Counter : public QObject {
 public:
  NextTurn refresh{this, [this] { ++runs; }};
  int runs = 0;
};

void nextTurn() {
  QCoreApplication::sendPostedEvents();
}

TEST(NextTurn, RunsOnceOnTheNextTurnHoweverOftenAsked) {
  Counter counter;
  counter.refresh.request();
  counter.refresh.request();
  counter.refresh.request();
  EXPECT_EQ(counter.runs, 0) << "nothing runs before the turn ends";
  nextTurn();
  EXPECT_EQ(counter.runs, 1);
  nextTurn();
  EXPECT_EQ(counter.runs, 1);
  // Asked again once it ran: it runs again.
  counter.refresh.request();
  nextTurn();
  EXPECT_EQ(counter.runs, 2);
}

TEST(NextTurn, ACancelledRequestRunsNothingAndALaterOneStillRuns) {
  Counter counter;
  counter.refresh.request();
  counter.refresh.cancel();
  EXPECT_FALSE(counter.refresh.requested());
  nextTurn();
  EXPECT_EQ(counter.runs, 0);
  // A request right after a cancel, in the same turn, is not lost with the cancelled one.
  counter.refresh.request();
  counter.refresh.cancel();
  counter.refresh.request();
  nextTurn();
  EXPECT_EQ(counter.runs, 1);
}

TEST(NextTurn, AnOwnerGoneBeforeTheTurnRunsNothing) {
  int runs = 0;
  auto owner = std::make_unique<QObject>();
  auto refresh = std::make_unique<NextTurn>(owner.get(), [&] { ++runs; });
  refresh->request();
  owner.reset();
  refresh.reset();
  nextTurn();
  EXPECT_EQ(runs, 0);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
