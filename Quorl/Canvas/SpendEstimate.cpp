/*
 * Computes the mode line's figures and their texts from values handed in. The entries made by
 * contextWindow feed both custom, which tells how the prompt is to be counted, and help, which
 * lists each window. SpendLine and WarningsChip turn spends and cautions into short texts with
 * longer details.
 */
#include "Quorl/Canvas/SpendEstimate.hpp"

#include "QuorlCore/Model/Domain.hpp"

#include <algorithm>

namespace quorl {

std::vector<ContextWindowEntry>
SpendEstimate::contextWindow(const std::vector<std::string>& models,
                             const std::vector<CatalogModel>& catalog) {
  std::vector<ContextWindowEntry> entries;
  for (const std::string& model : models) {
    const auto found = std::find_if(catalog.begin(), catalog.end(),
                                    [&](const CatalogModel& entry) { return entry.id == model; });
    // A model the catalogue doesn't list still gets an entry, so it counts towards an estimate;
    // only a listed model can be left out, for drawing pictures.
    if (found == catalog.end()) {
      entries.push_back({model, std::nullopt});
      continue;
    }
    if (found->draws()) continue;
    std::optional<std::int64_t> length;
    // A length of zero or less is treated as unknown, so help never prints it as a window.
    if (found->context_length && *found->context_length > 0) length = found->context_length;
    entries.push_back({model, length});
  }
  return entries;
}

// One custom model among several is enough, and an empty list gives false.
bool SpendEstimate::custom(const std::vector<ContextWindowEntry>& entries) {
  return std::any_of(entries.begin(), entries.end(), [](const ContextWindowEntry& entry) {
    return ModelID::custom(entry.model).has_value();
  });
}

std::string SpendEstimate::text(std::int64_t estimate, std::string_view locale) {
  return Spend::contextEstimate(estimate, locale);
}

std::string SpendEstimate::help(std::int64_t estimate,
                                const std::vector<ContextWindowEntry>& entries,
                                std::string_view locale) {
  std::string help = "Estimated next prompt · " + formatInteger(estimate, locale) + " tokens";
  for (const ContextWindowEntry& entry : entries) {
    help += "\n" + ModelID::shortName(entry.model) + " · ";
    help += entry.length ? formatInteger(*entry.length, locale) + " tokens" : "unknown window";
  }
  return help;
}

// Two spends followed by a context estimate give amount, dot, amount, dot. The dots have an empty
// detail, which is how separator() recognises them.
std::vector<SpendLine::Piece> SpendLine::pieces() const {
  std::vector<Piece> pieces;
  for (const Spend& spend : spends) {
    if (!pieces.empty()) pieces.push_back({"·", ""});
    pieces.push_back({spend.amount(), spend.detail()});
  }
  if (followedByContext && !pieces.empty()) pieces.push_back({"·", ""});
  return pieces;
}

std::optional<WarningsChip> WarningsChip::of(const std::vector<Caution>& cautions) {
  if (cautions.empty()) return std::nullopt;
  WarningsChip chip{.count = cautions.size()};
  for (const Caution& caution : cautions) {
    // One blocking caution marks the whole chip, and later ones can't clear it.
    chip.blocks = chip.blocks || caution.blocks;
    if (!chip.help.empty()) chip.help += "\n";
    chip.help += caution.text;
  }
  return chip;
}

// The long form must stay first, because accessibilityLabel() takes the front entry.
std::vector<std::string> WarningsChip::labels() const {
  const std::string number = std::to_string(count);
  return {count == 1 ? "1 warning" : number + " warnings", number};
}

} // namespace quorl
