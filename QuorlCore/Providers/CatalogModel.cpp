/*
 * Maps a chat service's model entries to and from JSON and derives capability answers and one-line
 * texts from them. The field lists at the top pair each JSON key with its member. Below them, the
 * queries and the two description builders rest on `lists` and `draws`, and the builders also
 * share the price and number helpers. Nothing is cached: a call works from the entry's present
 * fields, and an absent optional field just leaves its part out of the text.
 */
#include "QuorlCore/Providers/CatalogModel.hpp"

#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Platform/Text.hpp"

#include <algorithm>
#include <charconv>

namespace quorl {

// `r` is taken as `auto&`, so the same list fits a const record being written and a mutable one
// being filled.
constexpr auto reasoningFields = [](auto&& f, auto& r) {
  f.field("mandatory", r.mandatory).field("supported_efforts", r.supported_efforts);
};
QUORL_JSON_FIELDS(CatalogModel::Reasoning, reasoningFields);

constexpr auto pricingFields = [](auto&& f, auto& r) {
  f.field("prompt", r.prompt).field("completion", r.completion);
};
QUORL_JSON_FIELDS(CatalogModel::Pricing, pricingFields);

constexpr auto architectureFields = [](auto&& f, auto& r) {
  f.field("input_modalities", r.input_modalities).field("output_modalities", r.output_modalities);
};
QUORL_JSON_FIELDS(CatalogModel::Architecture, architectureFields);

constexpr auto endpointFields = [](auto&& f, auto& r) {
  f.field("max_completion_tokens", r.max_completion_tokens);
};
QUORL_JSON_FIELDS(CatalogModel::Endpoint, endpointFields);

constexpr auto catalogModelFields = [](auto&& f, auto& r) {
  f.field("id", r.id)
      .field("name", r.name)
      .field("context_length", r.context_length)
      .field("supported_parameters", r.supported_parameters)
      .field("reasoning", r.reasoning)
      .field("pricing", r.pricing)
      .field("architecture", r.architecture)
      .field("top_provider", r.top_provider);
};
QUORL_JSON_FIELDS(CatalogModel, catalogModelFields);

// An absent list and a list without the word both give false. Callers that must tell the two
// apart, `takes` and `accepts`, test for the list first.
bool lists(const std::optional<std::vector<std::string>>& words, std::string_view word) {
  return words && std::find(words->begin(), words->end(), word) != words->end();
}

namespace {

constexpr std::string_view separator = " · ";

std::string joinedWithDots(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    // The test is on the text so far, not on the position, so an empty first part leaves no
    // leading separator.
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// "%.3g" whatever the process locale.
std::string threeDigits(double value) {
  char buffer[32];
  // Three significant digits fit the buffer even with an exponent, so the error code is not read.
  // `to_chars` writes no terminating null; `result.ptr` marks the end. 1.048576 becomes "1.05" and
  // 3.0 becomes "3".
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 3);
  return std::string(buffer, result.ptr);
}

std::string thousands(std::int64_t count) {
  // Integer division cuts off rather than rounds: 65536 gives "65k".
  return std::to_string(count / 1000) + "k";
}

struct Prices {
  double prompt;
  double completion;
};

// Both prices per million tokens, when both can be read.
std::optional<Prices> prices(const std::optional<CatalogModel::Pricing>& pricing) {
  // One price without the other is dropped, so callers never show half a pair. "0.000003" and
  // "0.000015" become 3 and 15.
  if (!pricing || !pricing->prompt || !pricing->completion) return std::nullopt;
  auto prompt = nonNegativeDecimal(*pricing->prompt);
  auto completion = nonNegativeDecimal(*pricing->completion);
  if (!prompt || !completion) return std::nullopt;
  return Prices{*prompt * 1'000'000, *completion * 1'000'000};
}

std::string pricePair(const Prices& p) {
  return "$" + threeDigits(p.prompt) + " / $" + threeDigits(p.completion);
}

// The offset of the first ": " that has a publisher before it.
std::optional<std::size_t> publisherEnd(std::string_view name) {
  std::size_t at = name.find(": ");
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  return at;
}

} // namespace

bool CatalogModel::isCustom() const {
  return ModelID::custom(id).has_value();
}

bool CatalogModel::draws() const {
  // An entry without output modalities does not draw, and neither does any id under "openrouter/",
  // whatever it lists.
  return !isCustom() && architecture && lists(architecture->output_modalities, "image") &&
         !id.starts_with("openrouter/");
}

std::optional<bool> CatalogModel::takes(std::string_view modality) const {
  // A list that is present but empty gives false, not none.
  if (!architecture || !architecture->input_modalities) return std::nullopt;
  return lists(architecture->input_modalities, modality);
}

std::optional<bool> CatalogModel::accepts(std::string_view parameter) const {
  if (!supported_parameters) return std::nullopt;
  return lists(supported_parameters, parameter);
}

bool CatalogModel::alwaysReasons() const {
  // An absent `mandatory` compares unequal to true, so it counts as false.
  return reasoning && reasoning->mandatory == true;
}

std::string CatalogModel::summary() const {
  std::vector<std::string> parts{name};
  const bool vision = architecture && lists(architecture->input_modalities, "image");
  // A drawing model's line ends here, without limits or prices, and its image input is worded
  // differently from "vision".
  if (draws()) {
    parts.emplace_back("image gen");
    if (vision) parts.emplace_back("image input");
    return joinedWithDots(parts);
  }
  if (context_length) parts.push_back(thousands(*context_length) + " context");
  if (top_provider && top_provider->max_completion_tokens) {
    parts.push_back(thousands(*top_provider->max_completion_tokens) + " output");
  }
  if (auto p = prices(pricing)) parts.push_back(pricePair(*p) + " per 1M");
  if (vision) parts.emplace_back("vision");
  if (lists(supported_parameters, "reasoning")) parts.emplace_back("reasoning");
  return joinedWithDots(parts);
}

std::string CatalogModel::brief() const {
  if (draws()) return "image gen";
  std::vector<std::string> parts;
  if (context_length) {
    // The unit changes at exactly one million: 999999 gives "999k", 1000000 gives "1M" and 1048576
    // gives "1.05M".
    if (*context_length < 1'000'000) {
      parts.push_back(thousands(*context_length));
    } else {
      parts.push_back(threeDigits(static_cast<double>(*context_length) / 1'000'000) + "M");
    }
  }
  if (auto p = prices(pricing)) {
    // "free" needs both prices to be exactly zero; `summary` writes the same pair as "$0 / $0 per
    // 1M".
    parts.push_back(p->prompt == 0 && p->completion == 0 ? std::string("free") : pricePair(*p));
  }
  return joinedWithDots(parts);
}

std::optional<std::string> CatalogModel::publisher() const {
  if (isCustom()) return std::nullopt;
  auto end = publisherEnd(name);
  if (!end) return std::nullopt;
  return name.substr(0, *end);
}

std::string CatalogModel::title() const {
  if (isCustom()) return name;
  auto end = publisherEnd(name);
  if (!end) return name;
  std::string rest = name.substr(*end + 2);
  // A name that ends right after its ": " would leave an empty title, so the whole name stands in.
  return rest.empty() ? name : rest;
}

} // namespace quorl
