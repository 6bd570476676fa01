#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace quorl {

namespace detail {

struct SignalSlotBase {
  bool connected = true;
};

struct SignalCoreBase {
  virtual ~SignalCoreBase() = default;
  virtual void disconnect(SignalSlotBase& slot) = 0;
};

} // namespace detail

// A link between a signal and one slot. Disconnecting twice, or after the signal is gone, does
// nothing.
class Connection {
 public:
  Connection() = default;

  void disconnect() {
    const auto core = core_.lock();
    const auto slot = slot_.lock();
    if (core && slot && slot->connected) core->disconnect(*slot);
    core_.reset();
    slot_.reset();
  }
  bool connected() const {
    const auto slot = slot_.lock();
    return slot && slot->connected && !core_.expired();
  }

 private:
  template <class...> friend class Signal;
  Connection(std::weak_ptr<detail::SignalCoreBase> core, std::weak_ptr<detail::SignalSlotBase> slot)
      : core_(std::move(core)), slot_(std::move(slot)) {}

  std::weak_ptr<detail::SignalCoreBase> core_;
  std::weak_ptr<detail::SignalSlotBase> slot_;
};

// Disconnects when destroyed or replaced, so a slot never outlives the object it calls into.
class ScopedConnection {
 public:
  ScopedConnection() = default;
  // Implicit, so `ScopedConnection watch = signal.connect(...)` reads naturally.
  ScopedConnection(Connection connection) : connection_(std::move(connection)) {}
  ScopedConnection(ScopedConnection&&) noexcept = default;
  ScopedConnection& operator=(ScopedConnection&& other) noexcept {
    if (this != &other) {
      connection_.disconnect();
      connection_ = std::exchange(other.connection_, Connection());
    }
    return *this;
  }
  ScopedConnection(const ScopedConnection&) = delete;
  ScopedConnection& operator=(const ScopedConnection&) = delete;
  ~ScopedConnection() { connection_.disconnect(); }

  void disconnect() { connection_.disconnect(); }
  bool connected() const { return connection_.connected(); }
  Connection release() { return std::exchange(connection_, Connection()); }

 private:
  Connection connection_;
};

// Calls every connected slot, in connection order, on emit. Not thread-safe by design: signals
// belong to the main queue, and work elsewhere posts there before touching one.
//
// During an emit, slots may disconnect themselves or others (those not yet called are skipped) and
// connect new ones (first called by the next emit); a slot may even destroy the signal.
template <class... Args> class Signal {
 public:
  using Slot = std::function<void(const Args&...)>;

  Signal() = default;
  Signal(Signal&&) noexcept = default;
  Signal& operator=(Signal&&) noexcept = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  // Const, so that a value handed out read-only can still be watched.
  [[nodiscard]] Connection connect(Slot slot) const {
    if (!core_) core_ = std::make_shared<Core>();
    auto entry = std::make_shared<Entry>();
    entry->slot = std::move(slot);
    core_->entries.push_back(entry);
    return Connection(core_, entry);
  }

  void emit(const Args&... args) const {
    if (!core_) return;
    // Held for the whole emit, so a slot that destroys this signal does not pull the slots away.
    const std::shared_ptr<Core> core = core_;
    EmitScope scope(*core);
    const std::size_t count = core->entries.size();
    for (std::size_t i = 0; i < count; ++i) {
      const std::shared_ptr<Entry> entry = core->entries[i];
      if (entry->connected) entry->slot(args...);
    }
  }

  std::size_t slotCount() const {
    if (!core_) return 0;
    std::size_t count = 0;
    for (const auto& entry : core_->entries) count += entry->connected ? 1 : 0;
    return count;
  }

 private:
  struct Entry : detail::SignalSlotBase {
    Slot slot;
  };

  struct Core : detail::SignalCoreBase {
    std::vector<std::shared_ptr<Entry>> entries;
    int emitting = 0;

    void disconnect(detail::SignalSlotBase& slot) override {
      slot.connected = false;
      // A running slot must not be destroyed under its own feet: while emitting, only mark it.
      if (emitting == 0) removeDisconnected();
    }
    void removeDisconnected() {
      std::vector<std::shared_ptr<Entry>> kept;
      std::vector<std::shared_ptr<Entry>> dropped;
      for (auto& entry : entries) (entry->connected ? kept : dropped).push_back(std::move(entry));
      entries = std::move(kept);
      // `dropped` dies last: a dying slot's captures may reach back into this signal.
    }
  };

  struct EmitScope {
    Core& core;
    explicit EmitScope(Core& c) : core(c) { ++core.emitting; }
    ~EmitScope() {
      if (--core.emitting == 0) core.removeDisconnected();
    }
    EmitScope(const EmitScope&) = delete;
    EmitScope& operator=(const EmitScope&) = delete;
  };

  mutable std::shared_ptr<Core> core_;
};

// A value whose changes can be watched. `changed` fires with the new value only when set() is given
// a value that differs (by operator==) from the current one.
template <class T> class Observable {
 public:
  Observable() = default;
  explicit Observable(T initial) : value_(std::move(initial)) {}

  const T& get() const { return value_; }

  // Returns whether the value changed.
  bool set(T value) {
    if (value_ == value) return false;
    value_ = std::move(value);
    changed.emit(value_);
    return true;
  }

  // Changes the value in place and announces it when `change` answers that it changed something:
  // for a large value (a draft of a megabyte) whose caller knows what it touched, where the copy
  // that set() compares would cost more than the change.
  template <class F> bool edit(F&& change) {
    if (!change(value_)) return false;
    changed.emit(value_);
    return true;
  }

  Signal<T> changed;

 private:
  T value_{};
};

// A value whose every assignment is announced, equal or not: for values that have no equality
// worth comparing (a tree, a request that carries a fresh identifier) or whose watchers must
// hear each assignment.
template <class T> class Published {
 public:
  Published() = default;
  explicit Published(T initial) : value_(std::move(initial)) {}

  const T& get() const { return value_; }
  void set(T value) {
    value_ = std::move(value);
    changed.emit(value_);
  }
  // Changes the value in place, then announces it.
  template <class F> void mutate(F&& change) {
    change(value_);
    changed.emit(value_);
  }

  Signal<T> changed;

 private:
  T value_{};
};

} // namespace quorl
