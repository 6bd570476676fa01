#pragma once

// A warning shown before a send, with the remedies it offers.

#include "QuorlCore/Model/MessageInfo.hpp"
#include "QuorlCore/Platform/Text.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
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

// The kinds of attachment a send carries, which a model may not take: "image", "file" (a PDF)
// and "audio". Text files add no kind.
namespace WarningBasis {
std::set<std::string> kinds(const std::optional<std::vector<std::string>>& images,
                            const std::optional<std::vector<Attachment>>& files);
// The kinds as a reader says them, in order, joined as the locale writes a list ("images and
// PDFs").
std::string named(const std::vector<std::string>& kinds, std::string_view locale = userLocale());
} // namespace WarningBasis

} // namespace quorl

template <> struct std::hash<quorl::Caution::Remedy> {
  std::size_t operator()(const quorl::Caution::Remedy& remedy) const noexcept;
};
