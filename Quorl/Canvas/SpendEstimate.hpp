#pragma once

// The mode line's figures before a send: what the chat has cost so far, the size of the next
// prompt against each model's context window, and the count of the send's warnings.

#include "QuorlCore/Model/Caution.hpp"
#include "QuorlCore/Model/Spend.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Providers/CatalogModel.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

// One model of the draft and its context length in tokens; none when unknown.
struct ContextWindowEntry {
  std::string model;
  std::optional<std::int64_t> length;
  friend bool operator==(const ContextWindowEntry&, const ContextWindowEntry&) = default;
};

struct SpendEstimate {
  // One entry per model, in recipe order; models that draw pictures have none. A model missing
  // from the catalogue, or listed without a positive length, has an unknown window.
  static std::vector<ContextWindowEntry> contextWindow(const std::vector<std::string>& models,
                                                       const std::vector<CatalogModel>& catalog);
  // Whether some entry goes to a custom connection, whose prompt is counted differently.
  static bool custom(const std::vector<ContextWindowEntry>& entries);
  // "~12.3k".
  static std::string text(std::int64_t estimate, std::string_view locale = userLocale());
  // "Estimated next prompt · 12,345 tokens", then a line per model: its short name and its window.
  static std::string help(std::int64_t estimate, const std::vector<ContextWindowEntry>& entries,
                          std::string_view locale = userLocale());
};

// The chat's cost as the mode line shows it: the last reply's and the chat's, each after a dot but
// the first, and a dot before a context estimate that follows.
struct SpendLine {
  struct Piece {
    std::string text;
    // Help and accessibility label; empty for a dot, which assistive technology skips.
    std::string detail;
    bool separator() const { return detail.empty(); }
    friend bool operator==(const Piece&, const Piece&) = default;
  };

  std::vector<Spend> spends;
  bool followedByContext = false;

  // Nothing without a spend, also no trailing dot.
  std::vector<Piece> pieces() const;

  friend bool operator==(const SpendLine&, const SpendLine&) = default;
};

// The chip that counts a send's warnings.
struct WarningsChip {
  std::size_t count = 0;
  // Some caution refuses the send: the chip is drawn in the trouble colour.
  bool blocks = false;
  // The cautions' texts, one a line.
  std::string help;

  // None without cautions.
  static std::optional<WarningsChip> of(const std::vector<Caution>& cautions);
  // "1 warning" or "3 warnings", then the bare count.
  std::vector<std::string> labels() const;
  std::string accessibilityLabel() const { return labels().front(); }

  friend bool operator==(const WarningsChip&, const WarningsChip&) = default;
};

} // namespace quorl
