/*
 * Parses a search text once, in the constructor, into plain terms and key:value filters, then
 * judges one model at a time against those filters. The text is lower-cased before it is split, so
 * keys, values and terms are compared in lower case. accepts stops at the first filter that fails
 * and does not look at the terms, which the caller has to match.
 */
#include "QuorlCore/Providers/ModelQuery.hpp"

#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Platform/Text.hpp"

#include <algorithm>

namespace quorl {

namespace {

bool takes(const std::optional<CatalogModel>& model, std::string_view kind) {
  return model && model->architecture && lists(model->architecture->input_modalities, kind);
}

bool acceptsParameter(const std::optional<CatalogModel>& model, std::string_view parameter) {
  return !parameter.empty() && model && lists(model->supported_parameters, parameter);
}

} // namespace

ModelQuery::ModelQuery(std::string_view text) {
  const std::string lower = lowercased(text);
  // Words end at any white space, not only ASCII blanks.
  std::vector<std::string> words(1);
  for (std::size_t at = 0; at < lower.size();) {
    const std::size_t start = at;
    // decodeCodePoint moves `at` past the character it reads, which is what advances the loop.
    if (!isWhiteSpace(decodeCodePoint(lower, at))) {
      words.back().append(lower, start, at - start);
    } else if (!words.back().empty()) {
      words.emplace_back();
    }
  }
  for (std::string& word : words) {
    // White space at the end, or an empty text, leaves one empty word behind.
    if (word.empty()) continue;
    const std::size_t colon = word.find(':');
    // The first colon splits: "param:a:b" has the value "a:b", while "gpt:4" has no known key and
    // stays whole as a term.
    const std::string_view key =
        std::string_view(word).substr(0, colon == std::string::npos ? 0 : colon);
    auto add = [&](Filter::Kind kind) { filters_.push_back({kind, word.substr(colon + 1)}); };
    if (colon != std::string::npos && key == "provider") {
      add(Filter::Kind::provider);
    } else if (colon != std::string::npos && key == "has") {
      add(Filter::Kind::capability);
    } else if (colon != std::string::npos && key == "param") {
      add(Filter::Kind::parameter);
    } else {
      terms.push_back(std::move(word));
    }
  }
}

bool ModelQuery::accepts(std::string_view id, const std::optional<CatalogModel>& model) const {
  for (const Filter& filter : filters_) {
    bool passes = false;
    switch (filter.kind) {
    case Filter::Kind::provider: {
      if (filter.value.empty()) return false;
      auto custom = ModelID::custom(id);
      const std::string name = lowercased(custom ? std::string_view(custom->model) : id);
      // The slash demands the whole provider part: "openai" passes "openai/gpt-4o", "open" does
      // not.
      passes = name.starts_with(filter.value + "/");
      break;
    }
    case Filter::Kind::capability:
      if (filter.value == "vision") {
        passes = takes(model, "image");
      } else if (filter.value == "audio") {
        passes = takes(model, "audio");
      } else if (filter.value == "images") {
        passes = model && model->draws();
      } else {
        passes = acceptsParameter(model, filter.value);
      }
      break;
    case Filter::Kind::parameter:
      passes = acceptsParameter(model, filter.value);
      break;
    }
    if (!passes) return false;
  }
  return true;
}

} // namespace quorl
