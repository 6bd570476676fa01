#pragma once

// Doubles of the window's clipboard and alerts: what was copied and what was asked.

#include "Quorl/Workspace/Ports.hpp"

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl::testing {

class FakeClipboard final : public Clipboard {
 public:
  bool write(const std::vector<Item>& items) override {
    if (refuses) return false;
    written = items;
    ++writes;
    return true;
  }
  // The bytes of the first representation of `type` on any item; none without one.
  std::optional<std::string> data(std::string_view type) const {
    for (const Item& item : written) {
      for (const auto& [kind, bytes] : item.data) {
        if (kind == type) return bytes;
      }
    }
    return std::nullopt;
  }

  std::vector<Item> written;
  int writes = 0;
  bool refuses = false;
};

// Answers each alert with the next queued answer, or presses nothing once they ran out.
class FakeAlerts final : public Alerts {
 public:
  Answer ask(const Alert& alert) override {
    asked.push_back(alert);
    if (beforeAnswer) beforeAnswer();
    if (answers.empty()) return {};
    Answer next = answers.front();
    answers.pop_front();
    return next;
  }
  void press(std::size_t button, std::size_t choice = 0) {
    answers.push_back({.button = button, .choice = choice});
  }

  std::vector<Alert> asked;
  std::deque<Answer> answers;
  // Runs while the alert is up: what happens between the question and the answer.
  std::function<void()> beforeAnswer;
};

// Answers the open and save panels from a list; none when the list ran out.
class ListedPanels : public FilePanels {
 public:
  std::deque<std::optional<std::filesystem::path>> answers;
  std::optional<std::filesystem::path> chooseFile(std::string_view) override { return next(); }
  std::optional<std::filesystem::path> chooseDestination(std::string_view,
                                                         std::string_view) override {
    return next();
  }

 private:
  std::optional<std::filesystem::path> next() {
    if (answers.empty()) return std::nullopt;
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

} // namespace quorl::testing
