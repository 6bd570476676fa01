/*
 * Checks a keyed cache that drops its least recently used entries while it is over a total cost or
 * an entry count. Most tests use small costs that can be added up by hand. The last one shares a
 * cache between threads and then recounts its contents, so the running totals must match what is
 * stored.
 */
#include "QuorlCore/Platform/Cache.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quorl {
namespace QUORL_FILE_SCOPE {

TEST(Cache, EvictsTheLeastRecentlyUsedWhileOverTheCostLimit) {
  Cache<std::string, int> cache(10);
  EXPECT_TRUE(cache.insert("a", 1, 4));
  EXPECT_TRUE(cache.insert("b", 2, 4));
  EXPECT_EQ(cache.find("a"), 1); // "b" is now least recently used
  // Costs reach 4 + 4 + 4 = 12, over the limit of 10. Dropping "b" brings them to 8.
  EXPECT_TRUE(cache.insert("c", 3, 4));
  EXPECT_EQ(cache.find("b"), std::nullopt);
  EXPECT_EQ(cache.find("a"), 1);
  EXPECT_EQ(cache.find("c"), 3);
  EXPECT_EQ(cache.totalCost(), 8u);

  // One costly entry may push out several.
  EXPECT_TRUE(cache.insert("d", 4, 9));
  // Adding 9 to 8 gives 17. Without "a" it is still 13, so "c" goes too and 9 remains.
  EXPECT_EQ(cache.count(), 1u);
  EXPECT_EQ(cache.totalCost(), 9u);
}

TEST(Cache, EvictsWhileOverTheCountLimit) {
  Cache<int, std::string> cache(0, 2); // no cost limit
  cache.insert(1, "one", 100);
  cache.insert(2, "two", 100);
  // The result is ignored: the lookup is made to leave 2 as the least recently used.
  cache.find(1);
  cache.insert(3, "three", 100);
  EXPECT_EQ(cache.count(), 2u);
  EXPECT_EQ(cache.find(2), std::nullopt);
  EXPECT_EQ(cache.find(1), "one");
  EXPECT_EQ(cache.totalCost(), 200u);
}

TEST(Cache, ReplacingAKeyUpdatesItsCostAndRecency) {
  Cache<std::string, int> cache(10);
  cache.insert("a", 1, 6);
  cache.insert("b", 2, 1);
  // The old cost comes off before the new one is added: 6 + 1 becomes 1 + 2 = 3.
  cache.insert("a", 10, 2);
  EXPECT_EQ(cache.count(), 2u);
  EXPECT_EQ(cache.totalCost(), 3u);
  EXPECT_EQ(cache.find("a"), 10);
  // The total would be 3 + 8 = 11. Losing "b" leaves 10, and a total equal to the limit is
  // allowed.
  cache.insert("c", 3, 8); // evicts "b", the least recently used, and only it
  EXPECT_EQ(cache.find("b"), std::nullopt);
  EXPECT_EQ(cache.find("a"), 10);
}

TEST(Cache, AnEntryCostlierThanTheLimitIsNotKept) {
  Cache<std::string, int> cache(10);
  cache.insert("small", 1, 3);
  cache.insert("big", 1, 1);
  EXPECT_FALSE(cache.insert("big", 2, 11));
  EXPECT_EQ(cache.find("big"), std::nullopt); // the stale value is gone too
  EXPECT_EQ(cache.find("small"), 1);          // and nothing else was evicted for it
  EXPECT_EQ(cache.totalCost(), 3u);
}

TEST(Cache, EraseAndClearReleaseValuesAndCost) {
  Cache<int, std::shared_ptr<int>> cache(100);
  auto value = std::make_shared<int>(1);
  std::weak_ptr<int> watch = value;
  // Moved in, so the cache holds the one strong reference and `watch` expires as soon as the entry
  // is released.
  cache.insert(1, std::move(value), 10);
  cache.insert(2, std::make_shared<int>(2), 20);
  EXPECT_TRUE(cache.erase(1));
  EXPECT_FALSE(cache.erase(1));
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(cache.totalCost(), 20u);
  cache.clear();
  EXPECT_EQ(cache.count(), 0u);
  EXPECT_EQ(cache.totalCost(), 0u);
  EXPECT_EQ(cache.find(2), std::nullopt);
}

TEST(Cache, StaysConsistentUnderConcurrentUse) {
  Cache<int, int> cache(50, 20);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 2000; ++i) {
        // Since 7 and 64 share no factor, each thread steps through all 64 keys, and the threads
        // meet on the same ones.
        const int key = (i * 7 + t) % 64;
        if (i % 3 == 0) {
          // Value and cost, 1 to 5, depend on the key alone, so a found value can be checked
          // whichever thread stored it.
          cache.insert(key, key, 1 + static_cast<std::size_t>(key % 5));
        } else if (i % 11 == 0) {
          cache.erase(key);
        } else if (const auto found = cache.find(key)) {
          EXPECT_EQ(*found, key);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_LE(cache.totalCost(), 50u);
  EXPECT_LE(cache.count(), 20u);

  // Recounts after the joins, when no other thread can change the cache. A lookup alters recency
  // but evicts nothing.
  std::size_t cost = 0;
  std::size_t present = 0;
  for (int key = 0; key < 64; ++key) {
    if (cache.find(key)) {
      cost += 1 + static_cast<std::size_t>(key % 5);
      ++present;
    }
  }
  EXPECT_EQ(present, cache.count());
  EXPECT_EQ(cost, cache.totalCost());
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
