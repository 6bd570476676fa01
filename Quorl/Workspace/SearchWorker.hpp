#pragma once

// Where the drawer searches for typed text run: one at a time, in order, on a thread of their own
// with a read-only connection to the library that the worker keeps between searches, so a
// keystroke never waits for the library and the next search finds the connection's caches warm.
//
// Invariants kept here:
// - The reader is opened, used and closed only on the worker's queue.
// - Starting a search cancels the one before it: a running statement stops at its next progress
//   check (the reader's progress handler asks the search's `CancellationScope`).

#include "QuorlCore/Platform/Cancellation.hpp"
#include "QuorlCore/Platform/SerialQueue.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

namespace quorl {

class Library;

class SearchWorker {
 public:
  explicit SearchWorker(std::filesystem::path library);
  ~SearchWorker();
  SearchWorker(const SearchWorker&) = delete;
  SearchWorker& operator=(const SearchWorker&) = delete;

  // Cancels the search running or waiting, then queues `work`, which runs under the token's
  // cancellation scope with the reader (opened on first use; opening throws the library's error).
  void run(CancellationToken token,
           std::function<void(const std::function<Library&()>& reader)> work);
  // Waits until every search queued before has ended (tests and benchmarks).
  void sync() { queue_.sync(); }

 private:
  std::filesystem::path path_;
  std::mutex mutex_;
  CancellationToken current_;
  // Touched only on the queue.
  std::unique_ptr<Library> reader_;
  // Last: destroying it runs what is queued, which may still use the reader.
  SerialQueue queue_{"Drawer search", false};
};

} // namespace quorl
