#pragma once

// Changes to files made by other programs, noticed with inotify on a thread of the watcher's own
// and handed to the main queue.
//
// Invariants kept here (FileWatcher.cpp):
// - A watch names a folder and one file name in it, and sees the name, not an inode: a file that
//   an editor writes aside and renames over the old one is seen like a write in place.
// - A handler runs only on the main queue, and never after its watch was dropped or the watcher
//   is gone; changes that arrive while one is already queued for a watch share that one call.
// - The thread starts with the first watch and ends with the watcher.

#include "QuorlCore/Platform/Scheduler.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace quorl {

class FileWatcher {
 public:
  struct State;

  // Stops watching when dropped.
  class Watch {
   public:
    Watch(std::shared_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

   private:
    std::shared_ptr<State> state_;
    std::uint64_t id_;
  };

  explicit FileWatcher(Scheduler& scheduler);
  ~FileWatcher();
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  // Calls `changed` on the main queue after `name` in `folder` was written, created, renamed onto
  // or away, or deleted, and after the folder itself went. None when the folder can't be watched.
  std::unique_ptr<Watch> watch(const std::filesystem::path& folder, std::string name,
                               std::function<void()> changed);

 private:
  std::shared_ptr<State> state_;
};

} // namespace quorl
