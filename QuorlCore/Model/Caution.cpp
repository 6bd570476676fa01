/*
 * Gives a caution's remedy its button title and its hash. Both branch on which alternative the
 * variant holds, so a new kind of remedy has to be handled in each.
 */
#include "QuorlCore/Model/Caution.hpp"

#include "QuorlCore/Model/Domain.hpp"

#include <functional>

namespace quorl {

std::string Caution::Remedy::title(std::int64_t count, std::string_view locale) const {
  if (const Trim* trim = std::get_if<Trim>(&value)) {
    return trim->allow ? "Allow trimming" : "Don't trim";
  }
  // Only two alternatives exist, so after the `Trim` test this `get` cannot throw.
  const auto& models = std::get<LeaveOut>(value).models;
  // Leaving every model out would leave nothing to send.
  if (static_cast<std::int64_t>(models.size()) >= count) return "Choose models";
  std::vector<std::string> names;
  names.reserve(models.size());
  for (const std::string& model : models) names.push_back(ModelID::shortName(model));
  return "Remove " + formatList(names, locale);
}

} // namespace quorl

std::size_t
std::hash<quorl::Caution::Remedy>::operator()(const quorl::Caution::Remedy& remedy) const noexcept {
  // Starting from the alternative's index separates the two kinds. Model order affects the hash
  // just as it affects `==`, so equal remedies hash alike.
  std::size_t seed = remedy.value.index();
  const auto mix = [&](std::size_t h) {
    seed ^= h + 0x9e3779b97f4a7c15u + (seed << 6) + (seed >> 2);
  };
  if (const auto* trim = std::get_if<quorl::Caution::Remedy::Trim>(&remedy.value)) {
    mix(std::hash<bool>{}(trim->allow));
  } else {
    for (const std::string& model :
         std::get<quorl::Caution::Remedy::LeaveOut>(remedy.value).models) {
      mix(std::hash<std::string>{}(model));
    }
  }
  return seed;
}
