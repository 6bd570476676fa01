#pragma once

#include <cstddef>
#include <functional>
#include <iterator>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace quorl {

// A memory cache bounded by total cost and entry count, dropping the least recently used entries
// while over either limit. A limit of 0 means no limit; an entry costlier than the cost limit is
// not kept at all. Safe to share between threads: one mutex guards every member, and find returns
// a copy, so hold values through shared pointers when they are large. Evicted values are destroyed
// after the mutex is released, so their destructors may use the cache.
template <class Key, class Value, class Hash = std::hash<Key>, class KeyEqual = std::equal_to<Key>>
class Cache {
 public:
  explicit Cache(std::size_t totalCostLimit, std::size_t countLimit = 0)
      : totalCostLimit_(totalCostLimit), countLimit_(countLimit) {}

  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // Stores `value` under `key` as the most recently used entry, replacing any earlier value.
  // Returns false when the entry alone exceeds the cost limit; the key is then absent.
  bool insert(Key key, Value value, std::size_t cost = 0) {
    Entries discarded; // destroyed after the lock below is released
    std::lock_guard lock(mutex_);
    if (const auto found = index_.find(key); found != index_.end()) {
      detach(found->second, discarded);
    }
    if (totalCostLimit_ != 0 && cost > totalCostLimit_) return false;
    entries_.push_front(Entry{key, std::move(value), cost});
    index_.emplace(std::move(key), entries_.begin());
    totalCost_ += cost;
    while (overLimit()) detach(std::prev(entries_.end()), discarded);
    return true;
  }

  // A copy of the value under `key`, which becomes the most recently used entry.
  std::optional<Value> find(const Key& key) {
    std::lock_guard lock(mutex_);
    const auto found = index_.find(key);
    if (found == index_.end()) return std::nullopt;
    entries_.splice(entries_.begin(), entries_, found->second);
    return found->second->value;
  }

  // The same, looked up by a value the hash and the equality take as they are (a string_view
  // for a string key), so a long key need not be copied to be looked up.
  template <class Like>
  requires requires {
    typename Hash::is_transparent;
    typename KeyEqual::is_transparent;
  }
  std::optional<Value> find(const Like& key) {
    std::lock_guard lock(mutex_);
    const auto found = index_.find(key);
    if (found == index_.end()) return std::nullopt;
    entries_.splice(entries_.begin(), entries_, found->second);
    return found->second->value;
  }

  bool erase(const Key& key) {
    Entries discarded;
    std::lock_guard lock(mutex_);
    const auto found = index_.find(key);
    if (found == index_.end()) return false;
    detach(found->second, discarded);
    return true;
  }

  void clear() {
    Entries discarded;
    std::lock_guard lock(mutex_);
    discarded.swap(entries_);
    index_.clear();
    totalCost_ = 0;
  }

  std::size_t totalCost() const {
    std::lock_guard lock(mutex_);
    return totalCost_;
  }

  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  struct Entry {
    Key key;
    Value value;
    std::size_t cost;
  };
  using Entries = std::list<Entry>; // most recently used first

  bool overLimit() const {
    return (totalCostLimit_ != 0 && totalCost_ > totalCostLimit_) ||
           (countLimit_ != 0 && entries_.size() > countLimit_);
  }

  void detach(typename Entries::iterator entry, Entries& discarded) {
    totalCost_ -= entry->cost;
    index_.erase(entry->key);
    discarded.splice(discarded.end(), entries_, entry);
  }

  mutable std::mutex mutex_;
  Entries entries_;
  std::unordered_map<Key, typename Entries::iterator, Hash, KeyEqual> index_;
  const std::size_t totalCostLimit_;
  const std::size_t countLimit_;
  std::size_t totalCost_ = 0;
};

} // namespace quorl
