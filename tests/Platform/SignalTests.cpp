/*
 * Exercises signals that call connected slots in order, the connection handles that detach them,
 * and an observable value that announces changes through a signal. Most tests record slot calls in
 * a vector or running total captured by reference, then compare it with the exact expected result,
 * so a missing, extra or misordered call fails. The fixture cases change the slot list from inside
 * a running emit, while others cover handles that outlive their signal or follow it through a
 * move.
 */
#include "QuorlCore/Platform/Signal.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

TEST(Signal, CallsSlotsInConnectionOrderWithTheArguments) {
  Signal<std::string, int> signal;
  std::vector<std::string> calls;
  Connection first = signal.connect(
      [&](const std::string& s, int n) { calls.push_back("1:" + s + std::to_string(n)); });
  Connection second = signal.connect(
      [&](const std::string& s, int n) { calls.push_back("2:" + s + std::to_string(n)); });
  signal.emit("x", 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"1:x1", "2:x1"}));

  first.disconnect();
  // A second disconnect on the same handle must do nothing, leaving the other slot attached.
  first.disconnect();
  EXPECT_FALSE(first.connected());
  EXPECT_TRUE(second.connected());
  signal.emit("y", 2);
  EXPECT_EQ(calls.back(), "2:y2");
  EXPECT_EQ(calls.size(), 3u);
  EXPECT_EQ(signal.slotCount(), 1u);
}

TEST(Signal, DisconnectingReleasesTheSlotsCaptures) {
  Signal<> signal;
  auto payload = std::make_shared<int>(1);
  std::weak_ptr<int> watch = payload;
  // The init-capture moves the only strong reference into the slot. Signal and handle are both
  // still alive at the check, so the pointer expires only if disconnecting destroys the slot
  // itself.
  Connection connection = signal.connect([payload = std::move(payload)] {});
  connection.disconnect();
  EXPECT_TRUE(watch.expired());
}

TEST(Signal, ScopedConnectionDisconnectsWhenDestroyedOrReplaced) {
  Signal<int> signal;
  std::vector<int> seen;
  {
    ScopedConnection scoped = signal.connect([&](int n) { seen.push_back(n); });
    signal.emit(1);
  }
  signal.emit(2);
  ScopedConnection replaced = signal.connect([&](int n) { seen.push_back(-n); });
  // Assigning over a live scoped handle must detach the negating slot first; otherwise emitting 3
  // would also record -3.
  replaced = signal.connect([&](int n) { seen.push_back(n * 10); });
  signal.emit(3);
  EXPECT_EQ(seen, (std::vector<int>{1, 30}));
}

// Slots that rewire the signal while it emits.
class SignalDuringEmit : public ::testing::Test {
 protected:
  Signal<> signal;
  std::vector<std::string> calls;
  // Members rather than locals, so a slot can reach a handle that is assigned only after the slot
  // is created.
  Connection a, b, c;
};

TEST_F(SignalDuringEmit, ASlotMayDisconnectItself) {
  a = signal.connect([&] {
    calls.push_back("a");
    a.disconnect();
  });
  b = signal.connect([&] { calls.push_back("b"); });
  signal.emit();
  signal.emit();
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "b", "b"}));
  EXPECT_EQ(signal.slotCount(), 1u);
}

TEST_F(SignalDuringEmit, ADisconnectedLaterSlotIsSkipped) {
  a = signal.connect([&] {
    calls.push_back("a");
    b.disconnect();
  });
  b = signal.connect([&] { calls.push_back("b"); });
  c = signal.connect([&] { calls.push_back("c"); });
  signal.emit();
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "c"}));
}

TEST_F(SignalDuringEmit, ASlotConnectedDuringEmitWaitsForTheNextOne) {
  a = signal.connect([&] {
    calls.push_back("a");
    // A default-constructed handle reports not connected, so the first emit adds the slot and the
    // second does not add another.
    if (!b.connected()) b = signal.connect([&] { calls.push_back("b"); });
  });
  signal.emit();
  EXPECT_EQ(calls, (std::vector<std::string>{"a"}));
  signal.emit();
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "a", "b"}));
}

TEST_F(SignalDuringEmit, ASlotMayEmitAgain) {
  int depth = 0;
  a = signal.connect([&] {
    calls.push_back("a" + std::to_string(depth));
    // The post-increment takes effect before the nested emit, which limits recursion to one level.
    // The inner pass logs a1 and b, and b detaches itself, so the outer pass then skips it and b
    // appears once.
    if (depth++ == 0) signal.emit();
  });
  b = signal.connect([&] {
    calls.push_back("b");
    b.disconnect();
  });
  signal.emit();
  EXPECT_EQ(calls, (std::vector<std::string>{"a0", "a1", "b"}));
  EXPECT_EQ(signal.slotCount(), 1u);
}

TEST(Signal, ASlotMayDestroyTheSignal) {
  auto owner = std::make_unique<Signal<int>>();
  std::vector<int> seen;
  Connection first = owner->connect([&](int n) {
    seen.push_back(n);
    // Destroys the signal while its emit is still running. The second slot is nevertheless called,
    // recording 1 + 1 = 2, unlike a slot that was explicitly disconnected.
    owner.reset();
  });
  Connection second = owner->connect([&](int n) { seen.push_back(n + 1); });
  owner->emit(1);
  EXPECT_EQ(owner, nullptr);
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  EXPECT_FALSE(first.connected());
  first.disconnect();
  second.disconnect();
}

TEST(Signal, MovedSignalKeepsItsConnections) {
  Signal<int> source;
  int total = 0;
  Connection connection = source.connect([&](int n) { total += n; });
  Signal<int> moved = std::move(source);
  moved.emit(5);
  EXPECT_TRUE(connection.connected());
  // The handle came from the source but must detach the slot from the moved signal; otherwise the
  // total would reach 10.
  connection.disconnect();
  moved.emit(5);
  EXPECT_EQ(total, 5);
}

TEST(Observable, NotifiesOnlyWhenTheValueChanges) {
  Observable<std::string> title("Untitled");
  std::vector<std::string> seen;
  // Recording both the argument and the getter's result shows that the new value is stored before
  // slots run.
  ScopedConnection watch = title.changed.connect(
      [&](const std::string& value) { seen.push_back(value + "/" + title.get()); });
  EXPECT_FALSE(title.set("Untitled"));
  EXPECT_TRUE(title.set("Trip"));
  EXPECT_FALSE(title.set("Trip"));
  EXPECT_TRUE(title.set("Untitled"));
  EXPECT_EQ(seen, (std::vector<std::string>{"Trip/Trip", "Untitled/Untitled"}));
  EXPECT_EQ(title.get(), "Untitled");

  // An edit in place is announced only when it says it changed something.
  seen.clear();
  EXPECT_FALSE(title.edit([](std::string&) { return false; }));
  EXPECT_TRUE(title.edit([](std::string& value) {
    value += " 2";
    return true;
  }));
  EXPECT_EQ(seen, std::vector<std::string>{"Untitled 2/Untitled 2"});
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
