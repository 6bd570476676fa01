#include "QuorlCore/Model/Caution.hpp"

#include "QuorlCore/Model/Domain.hpp"

#include <functional>

namespace quorl {

std::string Caution::Remedy::title(std::int64_t count, std::string_view locale) const {
  if (const Trim* trim = std::get_if<Trim>(&value)) {
    return trim->allow ? "Allow trimming" : "Don't trim";
  }
  const auto& models = std::get<LeaveOut>(value).models;
  // Leaving every model out would leave nothing to send.
  if (static_cast<std::int64_t>(models.size()) >= count) return "Choose models";
  std::vector<std::string> names;
  names.reserve(models.size());
  for (const std::string& model : models) names.push_back(ModelID::shortName(model));
  return "Remove " + formatList(names, locale);
}

std::set<std::string> WarningBasis::kinds(const std::optional<std::vector<std::string>>& images,
                                          const std::optional<std::vector<Attachment>>& files) {
  std::set<std::string> kinds;
  if (images && !images->empty()) kinds.insert("image");
  if (files) {
    for (const Attachment& file : *files) {
      if (file.kind == Attachment::Kind::pdf) kinds.insert("file");
      if (file.kind == Attachment::Kind::audio) kinds.insert("audio");
    }
  }
  return kinds;
}

std::string WarningBasis::named(const std::vector<std::string>& kinds, std::string_view locale) {
  std::vector<std::string> names;
  names.reserve(kinds.size());
  for (const std::string& kind : kinds) {
    if (kind == "image") {
      names.emplace_back("images");
    } else if (kind == "file") {
      names.emplace_back("PDFs");
    } else {
      names.push_back(kind);
    }
  }
  return formatList(names, locale);
}

} // namespace quorl

std::size_t
std::hash<quorl::Caution::Remedy>::operator()(const quorl::Caution::Remedy& remedy) const noexcept {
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
