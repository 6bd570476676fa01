#pragma once

// A replica for the cloud views: a snapshot the test sets, a change signal, and the actions the
// views called, in order.

#include "Quorl/Workspace/CloudSetup.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorl::testing {

struct FakeCloud {
  CloudSnapshot state;
  Signal<> changed;
  // "discover", "start", "refresh", "importLegacyWrites", "pause", "keepLocal",
  // "enterLibraryKey".
  std::vector<std::string> calls;
  std::optional<CloudSnapshot::Offer> started;
  // Runs after an action is recorded: a replica that answers at once.
  std::function<void(const std::string&)> answer;
  // The key `libraryKey` answers; the texts handed to `enterLibraryKey` and its answer.
  std::optional<CloudLibraryKey> key;
  std::vector<std::string> enteredKeys;
  std::optional<std::string> keyRefusal;

  void set(CloudSnapshot next) {
    state = std::move(next);
    changed.emit();
  }

  CloudBinding binding() {
    CloudBinding binding;
    binding.snapshot = [this] { return state; };
    const auto record = [this](std::string name) {
      return [this, name] {
        calls.push_back(name);
        if (answer) answer(name);
      };
    };
    binding.actions.discover = record("discover");
    binding.actions.refresh = record("refresh");
    binding.actions.importLegacyWrites = record("importLegacyWrites");
    binding.actions.pause = record("pause");
    binding.actions.keepLocal = record("keepLocal");
    binding.actions.start = [this](const CloudSnapshot::Offer& offer) {
      started = offer;
      calls.push_back("start");
      if (answer) answer("start");
    };
    binding.actions.libraryKey = [this] { return key; };
    binding.actions.enterLibraryKey = [this](std::string text,
                                             std::function<void(std::optional<std::string>)> done) {
      enteredKeys.push_back(std::move(text));
      calls.push_back("enterLibraryKey");
      done(keyRefusal);
    };
    binding.observe = [this](std::function<void()> refresh) -> ScopedConnection {
      return changed.connect(std::move(refresh));
    };
    return binding;
  }
};

} // namespace quorl::testing
