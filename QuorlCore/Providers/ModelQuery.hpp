#pragma once

// What the model picker's search text asks for: free words, which the picker matches against
// each model's texts, and filters written as key:value that a model must pass.

#include "QuorlCore/Providers/CatalogModel.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

struct ModelQuery {
  // The lower-cased words that are not filters, in order.
  std::vector<std::string> terms;

  // "provider:anthropic", "has:vision" (also "audio", "images", or any request parameter) and
  // "param:tools"; any other word is a term.
  explicit ModelQuery(std::string_view text);

  // Whether the model passes every filter. A model without a catalogue entry passes only
  // provider filters; a filter with an empty value passes no model.
  bool accepts(std::string_view id, const std::optional<CatalogModel>& model) const;
  // Whether the text holds any filter; without one every model is accepted.
  bool hasFilters() const { return !filters_.empty(); }

 private:
  struct Filter {
    enum class Kind { provider, capability, parameter };
    Kind kind;
    std::string value;
  };
  std::vector<Filter> filters_;
};

} // namespace quorl
