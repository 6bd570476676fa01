#pragma once

// What a chat service says about one model it offers, and what the rest of the system derives
// from it: whether it draws, what it takes, whether it reasons, and its one-line descriptions.
//
// Invariants kept here:
// - Prices stay text as the service wrote them; a price is used only when both read as finite,
//   non-negative numbers (`summary`, `brief`).
// - A model of a custom connection never draws, has no publisher and is titled by its whole
//   name.

#include "QuorlCore/Platform/JSON.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

struct CatalogModel {
  struct Reasoning {
    // The model always reasons; reasoning cannot be turned off.
    std::optional<bool> mandatory;
    std::optional<std::vector<std::string>> supported_efforts;
    friend bool operator==(const Reasoning&, const Reasoning&) = default;
  };
  // Prices of one token in US dollars, as decimal text ("0.000003").
  struct Pricing {
    std::optional<std::string> prompt;
    std::optional<std::string> completion;
    friend bool operator==(const Pricing&, const Pricing&) = default;
  };
  struct Architecture {
    // "text", "image", "file", "audio".
    std::optional<std::vector<std::string>> input_modalities;
    std::optional<std::vector<std::string>> output_modalities;
    friend bool operator==(const Architecture&, const Architecture&) = default;
  };
  struct Endpoint {
    std::optional<std::int64_t> max_completion_tokens;
    friend bool operator==(const Endpoint&, const Endpoint&) = default;
  };

  std::string id;
  std::string name;
  std::optional<std::int64_t> context_length;
  std::optional<std::vector<std::string>> supported_parameters;
  std::optional<Reasoning> reasoning;
  std::optional<Pricing> pricing;
  std::optional<Architecture> architecture;
  std::optional<Endpoint> top_provider;

  // A model of a custom connection ("@" + connection id + "/" + model).
  bool isCustom() const;
  // The model generates pictures.
  bool draws() const;
  // Whether the model takes this kind of input; none when the entry lists no input kinds.
  std::optional<bool> takes(std::string_view modality) const;
  // Whether the model accepts this request parameter; none when the entry lists no parameters.
  std::optional<bool> accepts(std::string_view parameter) const;
  // Whether the model accepts reasoning options; none when the entry lists no parameters.
  std::optional<bool> reasons() const { return accepts("reasoning"); }
  bool alwaysReasons() const;

  // "Name · 200k context · 64k output · $3 / $15 per 1M · vision · reasoning".
  std::string summary() const;
  // "200k · $3 / $15", or "image gen" for a drawing model.
  std::string brief() const;
  // The part of the name before its first ": ".
  std::optional<std::string> publisher() const;
  // The name without its publisher.
  std::string title() const;

  friend bool operator==(const CatalogModel&, const CatalogModel&) = default;
};

void writeJSON(JSONWriter& w, const CatalogModel::Reasoning& value);
void readJSON(const JSONValue& v, CatalogModel::Reasoning& out);
void writeJSON(JSONWriter& w, const CatalogModel::Pricing& value);
void readJSON(const JSONValue& v, CatalogModel::Pricing& out);
void writeJSON(JSONWriter& w, const CatalogModel::Architecture& value);
void readJSON(const JSONValue& v, CatalogModel::Architecture& out);
void writeJSON(JSONWriter& w, const CatalogModel::Endpoint& value);
void readJSON(const JSONValue& v, CatalogModel::Endpoint& out);
void writeJSON(JSONWriter& w, const CatalogModel& value);
void readJSON(const JSONValue& v, CatalogModel& out);

// Whether a catalog list (modalities, parameters) is given and names `word`.
bool lists(const std::optional<std::vector<std::string>>& words, std::string_view word);

} // namespace quorl
