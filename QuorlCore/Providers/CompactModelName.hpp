#pragma once

// Short lower-case labels for models shown side by side: one model's name in four forms of
// growing length, and the choice among them that tells a set of models apart.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quorl {

struct CompactModelName {
  // The distinctive words only: no dates, no version numbers ("sonnet"). ("short" is taken by
  // the language.)
  std::string shortForm;
  // The model family, or family and line ("claude sonnet").
  std::string family;
  // With version numbers, without dates ("sonnet 4").
  std::string versioned;
  // Every word, dates included.
  std::string dated;

  // From a model identifier and, when the catalogue has the model, its display name.
  CompactModelName(std::string_view id, std::optional<std::string_view> catalogName);
  CompactModelName() = default;

  // A label for each model of a set, no two alike when there are two or more: each model's forms
  // are tried from the short one up to the full identifier until no label is shared.
  static std::map<std::string, std::string>
  labels(const std::map<std::string, CompactModelName>& names);

  friend bool operator==(const CompactModelName&, const CompactModelName&) = default;
};

} // namespace quorl
