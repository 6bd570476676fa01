#pragma once

// A warning shown before a send, with the remedies it offers.

#include "QuorlCore/Platform/Text.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quorl {

struct Caution {
  // One way out of a caution.
  struct Remedy {
    // Leave these models out of this send.
    struct LeaveOut {
      std::vector<std::string> models;
      friend bool operator==(const LeaveOut&, const LeaveOut&) = default;
    };
    // Send with the service's middle-out trimming allowed, or refused.
    struct Trim {
      bool allow = false;
      friend bool operator==(const Trim&, const Trim&) = default;
    };

    std::variant<LeaveOut, Trim> value;

    static Remedy leaveOut(std::vector<std::string> models) {
      return {LeaveOut{std::move(models)}};
    }
    static Remedy trim(bool allow) { return {Trim{allow}}; }

    // The button title for a send of `count` models: "Allow trimming", "Don't trim",
    // "Choose models" when leaving these out would leave nothing, else "Remove " and the models'
    // short names as the locale joins a list.
    std::string title(std::int64_t count, std::string_view locale = userLocale()) const;

    friend bool operator==(const Remedy&, const Remedy&) = default;
  };

  // A stable name of the kind of warning ("tool-models"); the caution's identity.
  std::string id;
  std::string text;
  std::string detail;
  std::vector<Remedy> remedies;
  // The send cannot go ahead while the caution stands; one of its remedies must be taken.
  bool blocks = false;

  friend bool operator==(const Caution&, const Caution&) = default;
};

} // namespace quorl

template <> struct std::hash<quorl::Caution::Remedy> {
  std::size_t operator()(const quorl::Caution::Remedy& remedy) const noexcept;
};
