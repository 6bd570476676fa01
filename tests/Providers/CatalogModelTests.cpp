/*
 * Pins down what CatalogModel derives from a service's entry: whether the model draws, its long
 * and short descriptions, its publisher and title, its capabilities and its JSON form. The tests
 * build a model with entry() and modalities(), set optional fields step by step and compare the
 * results, mostly from tables of cases. Nothing here needs a network, a scheduler or shared state.
 * A recurring rule is that an absent field means "unknown", which is kept apart from "no".
 */
#include "QuorlCore/Providers/CatalogModel.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// The prefix that marks a model of the user's own connection: "@", a UUID and "/".
const std::string customID = "@0F8FAD5B-D9CB-469F-A165-70867728950E/";

// Leaves the optional fields empty, so a test sees only the effect of those it sets itself.
CatalogModel entry(std::string id, std::string name = "Acme: Model 4") {
  return CatalogModel{.id = std::move(id), .name = std::move(name)};
}

CatalogModel::Architecture modalities(std::vector<std::string> in, std::vector<std::string> out) {
  return {.input_modalities = std::move(in), .output_modalities = std::move(out)};
}

TEST(CatalogModelTest, ImageModelsDrawUnlessRoutedOrCustom) {
  CatalogModel drawing = entry("acme/painter");
  drawing.architecture = modalities({"image", "text"}, {"image", "text"});
  drawing.context_length = 32000;
  // Set, like the context, to show that a drawing model's descriptions leave both out.
  drawing.pricing = CatalogModel::Pricing{"0.000001", "0.000002"};
  EXPECT_TRUE(drawing.draws());
  EXPECT_EQ(drawing.summary(), "Acme: Model 4 · image gen · image input");
  EXPECT_EQ(drawing.brief(), "image gen");

  CatalogModel routed = drawing;
  // The modalities are unchanged, so the id alone stops it from drawing. Its descriptions then go
  // back to context and prices.
  routed.id = "openrouter/auto";
  EXPECT_FALSE(routed.draws());
  EXPECT_EQ(routed.summary(), "Acme: Model 4 · 32k context · $1 / $2 per 1M · vision");
  EXPECT_EQ(routed.brief(), "32k · $1 / $2");

  CatalogModel custom = entry(customID + "painter", "Box: Painter");
  custom.architecture = modalities({}, {"image"});
  EXPECT_FALSE(custom.draws());
  // The name holds a colon, yet nothing is split off: for a custom model the text before it is not
  // taken as a publisher.
  EXPECT_EQ(custom.publisher(), std::nullopt);
  EXPECT_EQ(custom.title(), "Box: Painter");
}

TEST(CatalogModelTest, SummaryAndBriefShowWhatIsKnown) {
  CatalogModel full = entry("acme/model-4");
  full.context_length = 200000;
  full.top_provider = CatalogModel::Endpoint{64000};
  // Prices are texts in dollars per token and are shown per million: 0.000003 × 1,000,000 gives
  // $3.
  full.pricing = CatalogModel::Pricing{"0.000003", "0.000015"};
  full.architecture = modalities({"text", "image"}, {"text"});
  full.supported_parameters = std::vector<std::string>{"tools", "reasoning"};
  EXPECT_EQ(full.summary(),
            "Acme: Model 4 · 200k context · 64k output · $3 / $15 per 1M · vision · reasoning");
  EXPECT_EQ(full.brief(), "200k · $3 / $15");
  EXPECT_EQ(entry("a/b").summary(), "Acme: Model 4");
  EXPECT_EQ(entry("a/b").brief(), "");

  struct Case {
    std::optional<std::string> prompt, completion;
    std::string summaryPrices, brief;
  };
  // Both prices must be plain, finite, non-negative decimals; one that is missing or unreadable
  // drops the pair. A leading space, hexadecimal and an overflow such as 1e400 count as
  // unreadable. Three significant digits are shown, so 0.0024 × 1,000,000 = 2400 appears as
  // 2.4e+03. Two zeros read "free" in the brief only.
  for (const Case& c : std::vector<Case>{
           {"0", "0", " · $0 / $0 per 1M", "free"},
           {"0", "0.000002", " · $0 / $2 per 1M", "$0 / $2"},
           {"0.00000125", "0.0024", " · $1.25 / $2.4e+03 per 1M", "$1.25 / $2.4e+03"},
           {"0.000003", std::nullopt, "", ""},
           {"0.000003", "cheap", "", ""},
           {"0.000003", " 0.1", "", ""},
           {"inf", "0", "", ""},
           {"nan", "0", "", ""},
           {"1e400", "0", "", ""},
           {"-1", "0", "", ""},
           {"0x1p3", "0", "", ""},
       }) {
    CatalogModel m = entry("a/b", "N");
    m.pricing = CatalogModel::Pricing{c.prompt, c.completion};
    EXPECT_EQ(m.summary(), "N" + c.summaryPrices) << c.prompt.value_or("-");
    EXPECT_EQ(m.brief(), c.brief) << c.prompt.value_or("-");
  }
}

TEST(CatalogModelTest, ContextIsShownInThousandsOrMillions) {
  struct Case {
    std::int64_t context;
    std::string summary, brief;
  };
  // The summary cuts to whole thousands without rounding: 1,048,576 gives 1048k and 999 gives 0k.
  // The brief changes to millions from 1,000,000 on, with three significant digits, hence 1.05M.
  for (const Case& c : std::vector<Case>{
           {1048576, "N · 1048k context", "1.05M"},
           {1000000, "N · 1000k context", "1M"},
           {2000000, "N · 2000k context", "2M"},
           {131072, "N · 131k context", "131k"},
           {999, "N · 0k context", "0k"},
       }) {
    CatalogModel m = entry("a/b", "N");
    m.context_length = c.context;
    EXPECT_EQ(m.summary(), c.summary);
    EXPECT_EQ(m.brief(), c.brief);
  }
}

TEST(CatalogModelTest, PublisherAndTitleSplitAtTheFirstColon) {
  struct Case {
    std::string name;
    std::optional<std::string> publisher;
    std::string title;
  };
  // The separator is a colon followed by a space, so "Ratio 1:2" stays whole. When either side
  // would be empty the title keeps the full name, though "Foo: " still yields its publisher.
  for (const Case& c : std::vector<Case>{
           {"Acme: Model 4", "Acme", "Model 4"},
           {": Foo", std::nullopt, ": Foo"},
           {"Foo: ", "Foo", "Foo: "},
           {"A: B: C", "A", "B: C"},
           {"Plain", std::nullopt, "Plain"},
           {"Ratio 1:2", std::nullopt, "Ratio 1:2"},
       }) {
    CatalogModel m = entry("a/b", c.name);
    EXPECT_EQ(m.publisher(), c.publisher) << c.name;
    EXPECT_EQ(m.title(), c.title) << c.name;
  }
}

TEST(CatalogModelTest, CapabilitiesAreUnknownWhenNotListed) {
  CatalogModel m = entry("a/b");
  // Three answers are possible: empty when no list was given, false when a list lacks the entry,
  // true when it has it. An architecture without an input list is still unknown.
  EXPECT_EQ(m.takes("image"), std::nullopt);
  m.architecture = CatalogModel::Architecture{};
  EXPECT_EQ(m.takes("image"), std::nullopt);
  m.architecture->input_modalities = std::vector<std::string>{};
  EXPECT_EQ(m.takes("image"), false);
  m.architecture->input_modalities = std::vector<std::string>{"Image", "image"};
  EXPECT_EQ(m.takes("image"), true);

  EXPECT_EQ(m.reasons(), std::nullopt);
  m.supported_parameters = std::vector<std::string>{};
  EXPECT_EQ(m.reasons(), false);
  // Unlike reasons(), this has no unknown state: a missing reasoning object and a missing
  // mandatory flag both count as false.
  EXPECT_FALSE(m.alwaysReasons());
  m.reasoning = CatalogModel::Reasoning{};
  EXPECT_FALSE(m.alwaysReasons());
  m.reasoning->mandatory = true;
  EXPECT_TRUE(m.alwaysReasons());
}

TEST(CatalogModelTest, CodingLeavesAbsentKeysOutAndRefusesMistypedOnes) {
  CatalogModel bare = entry("a/b", "B");
  // Empty optionals are left out, not written as null.
  EXPECT_EQ(encodeJSON(bare), R"({"id":"a/b","name":"B"})");
  EXPECT_EQ(decodeJSON<CatalogModel>(encodeJSON(bare)), bare);

  // A null reads like an absent key, and keys the model doesn't know, such as "request" or
  // "created", are passed over.
  CatalogModel read = decodeJSON<CatalogModel>(R"({"id":"a/b","name":"B","context_length":null,
    "pricing":{"prompt":"0.1","request":"0"},"architecture":{"input_modalities":["text"],
    "tokenizer":"x"},"top_provider":{"max_completion_tokens":8192,"is_moderated":true},
    "reasoning":{"mandatory":false,"supported_efforts":["low"]},"created":1700000000})");
  EXPECT_EQ(read.context_length, std::nullopt);
  EXPECT_EQ(read.pricing, (CatalogModel::Pricing{"0.1", std::nullopt}));
  EXPECT_EQ(read.top_provider->max_completion_tokens, 8192);
  // Compares models and not texts, since the null context is not written back.
  EXPECT_EQ(decodeJSON<CatalogModel>(encodeJSON(read)), read);

  // In order: a required id missing, a required name null, a price given as a number, a number
  // given as text, and a text where a list belongs.
  for (const char* bad : {
           R"({"name":"B"})",
           R"({"id":"a/b","name":null})",
           R"({"id":"a/b","name":"B","pricing":{"prompt":0.1}})",
           R"({"id":"a/b","name":"B","context_length":"1000"})",
           R"({"id":"a/b","name":"B","supported_parameters":"tools"})",
       }) {
    EXPECT_THROW(decodeJSON<CatalogModel>(bad), JSONError) << bad;
  }
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
