#pragma once

// The running title generations, at most one per chat: starting one cancels the chat's earlier
// task, and a task that ends forgets itself only while no later task replaced it.

#include "QuorlCore/Platform/Cancellation.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace quorl {

class TitleTaskSet {
 public:
  // A running title generation; cancelling it drops its title and any notice.
  struct Task {
    CancellationToken cancel;
  };

  TitleTaskSet() = default;
  TitleTaskSet(const TitleTaskSet&) = delete;
  TitleTaskSet& operator=(const TitleTaskSet&) = delete;
  ~TitleTaskSet() { cancelAll(); }

  // Cancels the chat's earlier task and registers a new one.
  std::shared_ptr<Task> start(const std::string& chat) {
    if (const auto earlier = tasks_.find(chat); earlier != tasks_.end()) {
      earlier->second->cancel.cancel();
    }
    auto task = std::make_shared<Task>();
    tasks_[chat] = task;
    return task;
  }

  // Forgets `task` unless a later task of the chat replaced it.
  void finish(const std::string& chat, const std::shared_ptr<Task>& task) {
    const auto entry = tasks_.find(chat);
    if (entry != tasks_.end() && entry->second == task) tasks_.erase(entry);
  }

  // Cancels and forgets the tasks of the chats `unwanted` names.
  void cancelIf(const std::function<bool(const std::string& chat)>& unwanted) {
    for (auto task = tasks_.begin(); task != tasks_.end();) {
      if (unwanted(task->first)) {
        task->second->cancel.cancel();
        task = tasks_.erase(task);
      } else {
        ++task;
      }
    }
  }

  void cancelAll() {
    cancelIf([](const std::string&) { return true; });
  }

  // The chat's running task; none when idle.
  std::shared_ptr<Task> running(const std::string& chat) const {
    const auto entry = tasks_.find(chat);
    return entry == tasks_.end() ? nullptr : entry->second;
  }
  std::size_t size() const { return tasks_.size(); }
  bool empty() const { return tasks_.empty(); }

 private:
  std::map<std::string, std::shared_ptr<Task>> tasks_;
};

} // namespace quorl
