/*
 * Turns inotify events, read on one thread per watcher, into handler calls on the main queue.
 * `watch` creates the descriptors and the thread on first use and adds an entry; `run` matches
 * events to entries by folder descriptor and name, marks them queued and posts `deliver`, which
 * clears the mark and calls the handler. The watcher and its watches share the state, while posted
 * calls hold it weakly. The destructor has to join the thread before it closes the descriptors the
 * thread polls.
 */
#include "Quorl/Workspace/FileWatcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace quorl {

struct FileWatcher::State {
  explicit State(Scheduler& s) : scheduler(s) {}

  struct Entry {
    int descriptor = -1;
    std::string name;
    std::function<void()> changed;
    // A call is on the main queue already.
    bool queued = false;
  };

  Scheduler& scheduler;
  std::mutex mutex; // guards everything below
  int notify = -1;
  int wake = -1;
  bool alive = true;
  std::thread thread;
  // Counts up and is not reused, so a call still queued for a dropped watch can't reach a newer
  // one.
  std::uint64_t nextID = 1;
  std::map<std::uint64_t, Entry> entries;

  // Runs the watch's handler on the main queue, unless it was dropped meanwhile.
  static void deliver(const std::weak_ptr<State>& weak, std::uint64_t id) {
    const std::shared_ptr<State> state = weak.lock();
    if (!state) return;
    std::function<void()> changed;
    {
      std::lock_guard lock(state->mutex);
      const auto found = state->entries.find(id);
      if (!state->alive || found == state->entries.end()) return;
      // Cleared before the handler runs, so a change that arrives during the call queues another
      // one.
      found->second.queued = false;
      changed = found->second.changed;
    }
    // Runs on a copy with the mutex released: a handler may drop its own watch or add one, and
    // both lock this non-recursive mutex.
    changed();
  }

  void run(const std::weak_ptr<State>& self) {
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
      pollfd fds[2] = {{notify, POLLIN, 0}, {wake, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      const ssize_t n = ::read(notify, buffer, sizeof buffer);
      if (n <= 0) {
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return;
      }
      std::vector<std::uint64_t> due;
      {
        std::lock_guard lock(mutex);
        for (ssize_t at = 0; at < n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
          // Records vary in length: a fixed header, then `len` bytes of name padded with NULs,
          // which is why the name is read up to its first NUL.
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
          const std::string_view name = event->len ? std::string_view(event->name) : "";
          const bool folderGone = event->mask & (IN_DELETE_SELF | IN_MOVE_SELF);
          for (auto& [id, entry] : entries) {
            if (entry.descriptor != event->wd || entry.queued) continue;
            // Events about the folder itself carry no file name, so they reach every watch in that
            // folder.
            if (!folderGone && name != entry.name) continue;
            entry.queued = true;
            due.push_back(id);
          }
        }
      }
      for (std::uint64_t id : due) scheduler.post([self, id] { deliver(self, id); });
    }
  }
};

FileWatcher::FileWatcher(Scheduler& scheduler) : state_(std::make_shared<State>(scheduler)) {}

FileWatcher::~FileWatcher() {
  std::thread thread;
  {
    std::lock_guard lock(state_->mutex);
    state_->alive = false;
    thread = std::move(state_->thread);
    if (state_->wake >= 0) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t written = ::write(state_->wake, &one, sizeof one);
    }
  }
  // Joined with the mutex released, because `run` may need it to finish a batch before it sees the
  // wake-up.
  if (thread.joinable()) thread.join();
  std::lock_guard lock(state_->mutex);
  for (int* fd : {&state_->notify, &state_->wake}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  state_->entries.clear();
}

std::unique_ptr<FileWatcher::Watch> FileWatcher::watch(const std::filesystem::path& folder,
                                                       std::string name,
                                                       std::function<void()> changed) {
  std::lock_guard lock(state_->mutex);
  if (state_->notify < 0) {
    state_->notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (state_->notify < 0) return nullptr;
    state_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state_->wake < 0) {
      ::close(state_->notify);
      state_->notify = -1;
      return nullptr;
    }
    state_->thread = std::thread(
        [state = state_.get(), weak = std::weak_ptr<State>(state_)] { state->run(weak); });
  }
  // A folder already watched gives back the same descriptor, so entries may share one. The lock
  // stays held until the entry is stored, or `run` could miss an early event.
  const int descriptor =
      ::inotify_add_watch(state_->notify, folder.c_str(),
                          IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                              IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
  if (descriptor < 0) return nullptr;
  const std::uint64_t id = state_->nextID++;
  state_->entries.emplace(id, State::Entry{.descriptor = descriptor,
                                           .name = std::move(name),
                                           .changed = std::move(changed)});
  return std::make_unique<Watch>(state_, id);
}

FileWatcher::Watch::~Watch() {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->entries.find(id_);
  if (found == state_->entries.end()) return;
  const int descriptor = found->second.descriptor;
  state_->entries.erase(found);
  // Another entry on the same folder still needs the descriptor; only the last one to go removes
  // it from inotify.
  for (const auto& [id, entry] : state_->entries) {
    if (entry.descriptor == descriptor) return;
  }
  if (state_->notify >= 0) ::inotify_rm_watch(state_->notify, descriptor);
}

} // namespace quorl
