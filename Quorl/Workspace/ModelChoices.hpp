#pragma once

// The models drawer's rows from everything they depend on. A `ModelChoices` holds every input, so
// equal values give equal rows and the drawer rebuilds its rows only when an input changed
// (`Drawers::choices`).
//
// Invariants kept here (`rows`):
// - Each model is listed once, at its first candidate position.
// - A row's title and detail stay short enough for one line: overlong names are cut.
// - Without search words the order is the lead models in lead order, then the candidates'
//   order; with words, by closeness of the match, ties in the candidates' order.

#include "Quorl/Workspace/ChoiceRow.hpp"
#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Providers/CatalogModel.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

struct ModelChoices {
  // OpenRouter's models and the connections' models (connection-qualified ids).
  std::vector<CatalogModel> catalog;
  // Every custom connection, removed ones too.
  std::vector<ChatConnection> connections;
  std::string query;
  // The whole catalogue rather than the favourites.
  bool all = false;
  // The models being edited (the draft's, or those asked for a sent prompt).
  std::vector<std::string> chosen;
  // The models picked when the drawer opened; kept first while it stays open.
  std::vector<std::string> lead;
  std::vector<std::string> favorites;

  // The drawer's rows. Pure: no side effects, never fails.
  std::vector<ChoiceRow> rows() const;

  // How closely a model matches the search words: lower is closer; none when it does not match.
  static std::optional<int> matchScore(std::string_view title, std::string_view name,
                                       std::string_view detail,
                                       const std::vector<std::string>& terms);

  friend bool operator==(const ModelChoices&, const ModelChoices&) = default;
};

// The maximal runs of letters and digits of a text.
std::vector<std::string_view> wordsIn(std::string_view text);

} // namespace quorl
