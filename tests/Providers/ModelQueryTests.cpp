/*
 * Checks how a typed search is split into free-text terms and filters, and which models those
 * filters let through. The terms are only inspected as parsed, whereas provider:, has: and param:
 * filters are exercised through accepts(), which takes a model identifier and an optional
 * catalogue entry. Provider filters need the identifier alone; the has: and param: filters reject
 * a model whose entry is missing. entry() builds the small catalogue the filters run against.
 */
#include "QuorlCore/Providers/ModelQuery.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using Texts = std::vector<std::string>;

// Without inputs the architecture stays unset and the outputs argument is ignored, so a model that
// is to have outputs must be given inputs too.
CatalogModel entry(std::string id, std::optional<Texts> inputs = std::nullopt,
                   std::optional<Texts> parameters = std::nullopt, Texts outputs = {"text"}) {
  CatalogModel m{.id = std::move(id), .name = "M", .supported_parameters = std::move(parameters)};
  if (inputs) m.architecture = CatalogModel::Architecture{std::move(inputs), std::move(outputs)};
  return m;
}

TEST(ModelQueryTest, WordsSplitIntoTermsAndFilters) {
  EXPECT_EQ(ModelQuery("Claude   provider:Anthropic").terms, Texts{"claude"});
  // Only known prefixes make filters: "foo:bar", ":x" and a bare "provider" remain terms. The em
  // space U+2003 separates words just as a plain space does, and terms are lowercased.
  EXPECT_EQ(ModelQuery("foo:bar :x provider\u2003Vision").terms,
            (Texts{"foo:bar", ":x", "provider", "vision"}));
  EXPECT_EQ(ModelQuery("  ").terms, Texts{});
  EXPECT_TRUE(ModelQuery("").accepts("any/model", std::nullopt));
  EXPECT_TRUE(ModelQuery("just words").accepts("any/model", std::nullopt));
}

TEST(ModelQueryTest, ProviderFiltersReadTheIdentifierOnly) {
  const ModelQuery query("claude provider:Anthropic");
  EXPECT_TRUE(query.accepts("anthropic/claude-sonnet-4", std::nullopt));
  EXPECT_TRUE(query.accepts("Anthropic/claude-sonnet-4", std::nullopt));
  EXPECT_FALSE(query.accepts("openai/gpt-4o", std::nullopt));
  EXPECT_FALSE(query.accepts("anthropicx/model", std::nullopt));
  // The leading "@" segment of a custom endpoint's model is skipped, so the provider read here is
  // "anthropic".
  EXPECT_TRUE(query.accepts("@0F8FAD5B-D9CB-469F-A165-70867728950E/anthropic/claude-sonnet-4",
                            std::nullopt));
}

TEST(ModelQueryTest, CapabilityAndParameterFiltersNeedAnEntry) {
  CatalogModel vision = entry("a/v", Texts{"text", "image"}, Texts{"tools", "reasoning"});
  CatalogModel listener = entry("a/l", Texts{"audio"});
  CatalogModel noInputs = entry("a/n", std::nullopt, Texts{"tools"});
  // An architecture that is present but empty must be handled like a missing one by the has:
  // filters.
  noInputs.architecture = CatalogModel::Architecture{};
  CatalogModel painter = entry("a/p", Texts{"text"}, std::nullopt, Texts{"image"});
  // This model and the custom one below both output images, yet has:images must accept only the
  // painter.
  CatalogModel routed = entry("openrouter/auto", Texts{"text"}, std::nullopt, Texts{"image"});
  CatalogModel custom =
      entry("@0F8FAD5B-D9CB-469F-A165-70867728950E/p", Texts{"text"}, std::nullopt, Texts{"image"});

  struct Case {
    std::string query;
    std::vector<const CatalogModel*> accepted;
  };
  // Models are compared by address, so the case table has to point at these same locals.
  const std::vector<const CatalogModel*> all{&vision,  &listener, &noInputs,
                                             &painter, &routed,   &custom};
  for (const Case& c : std::vector<Case>{
           {"has:vision", {&vision}},
           {"has:audio", {&listener}},
           {"has:images", {&painter}},
           {"has:tools", {&vision, &noInputs}},
           {"param:tools", {&vision, &noInputs}},
           {"has:reasoning", {&vision}},
           {"has:vision param:tools", {&vision}},
           {"has:", {}},
           {"param:", {}},
           {"provider:", {}},
           {"param:a:b", {}},
       }) {
    const ModelQuery query(c.query);
    for (const CatalogModel* model : all) {
      const bool expected =
          std::find(c.accepted.begin(), c.accepted.end(), model) != c.accepted.end();
      EXPECT_EQ(query.accepts(model->id, *model), expected) << c.query << " " << model->id;
    }
    // Holds for the whole table, including filters with an empty value, which accept nothing.
    EXPECT_FALSE(query.accepts("a/missing", std::nullopt)) << c.query;
  }

  // The value runs from the first colon to the end of the word, so "param:a:b" asks for the
  // parameter "a:b".
  CatalogModel colon = entry("a/c", std::nullopt, Texts{"a:b"});
  EXPECT_TRUE(ModelQuery("param:a:b").accepts(colon.id, colon));
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
