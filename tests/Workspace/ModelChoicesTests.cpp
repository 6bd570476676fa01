#include "Quorl/Workspace/ModelChoices.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

const std::string boxID = "0F8FAD5B-D9CB-469F-A165-70867728950E";
const std::string crateID = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";

CatalogModel entry(std::string id, std::string name = {}) {
  return CatalogModel{.id = std::move(id), .name = std::move(name)};
}

std::vector<std::string> ids(const std::vector<ChoiceRow>& rows) {
  std::vector<std::string> out;
  for (const ChoiceRow& row : rows) out.push_back(row.id);
  return out;
}

ModelChoices catalogue(std::vector<CatalogModel> models) {
  return ModelChoices{.catalog = std::move(models), .all = true};
}

TEST(ModelChoicesTest, CandidatesTicksFavouritesAndOrderWithoutWords) {
  ModelChoices choices = catalogue({entry("a/one", "One"), entry("b/two", "Two"),
                                    entry("c/three", "Three"), entry("a/one", "Duplicate")});
  choices.chosen = {"b/two", "z/gone"};
  choices.lead = {"c/three", "b/two", "not/listed"};
  choices.favorites = {"a/one", "a/one"};

  // Lead models first in lead order, then catalogue order; a chosen model missing from the
  // catalogue comes last, marked unlisted; a lead model that is no candidate gives no row.
  std::vector<ChoiceRow> rows = choices.rows();
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"c/three", "b/two", "a/one", "z/gone"}));
  EXPECT_TRUE(rows[1].on);
  EXPECT_FALSE(rows[0].on);
  EXPECT_TRUE(rows[2].favorite);
  EXPECT_EQ(rows[2].detail, CatalogModel(entry("a/one", "One")).summary());
  EXPECT_EQ(rows[3].title, "z/gone");
  EXPECT_EQ(rows[3].detail, "Currently unlisted");

  // With an empty catalogue an unlisted model has no detail.
  const ModelChoices empty{.all = true, .chosen = {"z/gone"}};
  EXPECT_EQ(empty.rows().front().detail, "");

  // The favourites list: only favourites, ticked or not, once each.
  choices.all = false;
  rows = choices.rows();
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"a/one"}));
}

TEST(ModelChoicesTest, ConnectionModelsAreTitledByTheirConnection) {
  ModelChoices choices{
      .connections = {ChatConnection{.id = boxID, .name = "Box"},
                      ChatConnection{.id = crateID, .name = "box", .removed = true}},
      .favorites = {"@" + boxID + "/llama", "@" + crateID + "/qwen",
                    "@11111111-2222-3333-4444-555555555555/gone", "x/y:batch"}};
  const std::vector<ChoiceRow> rows = choices.rows();
  ASSERT_EQ(rows.size(), 4u);
  // Names equal but for case are told apart; a removed connection keeps its name.
  EXPECT_EQ(rows[0].title, "llama · Box (0F8FAD5B)");
  EXPECT_EQ(rows[1].title, "qwen · box (7C9E6679)");
  EXPECT_EQ(rows[2].title, "gone · Unavailable connection");
  // A batch model is listed among favourites but not in the whole catalogue.
  EXPECT_EQ(rows[3].id, "x/y:batch");
  ModelChoices all =
      catalogue({entry("x/y:batch"), entry("x/z", "Z:batch"), entry("@" + boxID + "/a:batch")});
  EXPECT_EQ(ids(all.rows()), (std::vector<std::string>{"@" + boxID + "/a:batch"}));
}

TEST(ModelChoicesTest, WordsOrderByClosenessThenCatalogueOrder) {
  ModelChoices choices =
      catalogue({entry("vendor/gpt-4o-mini", "GPT-4o mini"), entry("vendor/gpt-4o", "GPT-4o"),
                 entry("other/mini-writer", "Writer"), entry("x/plain", "Plain: speaks Mini")});
  // An exact short title wins over partial matches.
  choices.query = "gpt-4o";
  EXPECT_EQ(ids(choices.rows()), (std::vector<std::string>{"vendor/gpt-4o", "vendor/gpt-4o-mini"}));
  // Words of the short title in catalogue order, then a word of the name.
  choices.query = "mini";
  EXPECT_EQ(ids(choices.rows()),
            (std::vector<std::string>{"vendor/gpt-4o-mini", "other/mini-writer", "x/plain"}));
  // Filters alone keep the order of no words.
  choices.query = "provider:vendor";
  EXPECT_EQ(ids(choices.rows()), (std::vector<std::string>{"vendor/gpt-4o-mini", "vendor/gpt-4o"}));
  choices.query = "nothing-like-it";
  EXPECT_TRUE(choices.rows().empty());
}

TEST(ModelChoicesTest, MatchScores) {
  struct Case {
    std::string title, name, detail;
    std::vector<std::string> terms;
    std::optional<int> score;
  };
  const std::vector<Case> cases{
      {"vendor/gpt-4o", "GPT-4o", "", {"gpt-4o"}, 0},
      {"vendor/x", "Exact Name", "", {"exact", "name"}, 1},
      {"vendor/gpt-4o", "", "", {"gpt"}, 2},            // a word of the short title
      {"vendor/x", "Claude Sonnet", "", {"sonnet"}, 3}, // a word of the name
      {"vendor/gemini", "", "", {"gem"}, 4},            // a prefix
      {"vendor/xgemini", "", "", {"gem"}, 5},           // inside the short title
      {"vendor/x", "Bigmodel", "", {"gmod"}, 6},        // inside the name
      {"vendor/gpt-4o", "", "", {"t4"}, 7},             // the compact form
      {"vendor/x", "", "Speaks Émigré", {"emigre"}, 8}, // the detail, accents aside
      {"vendor/x", "", "", {"zzz"}, std::nullopt},
      {"vendor/gpt-4o", "", "", {"gpt", "zzz"}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ModelChoices::matchScore(c.title, c.name, c.detail, c.terms), c.score)
        << c.title << " / " << c.terms.front();
  }
}

TEST(ModelChoicesTest, ValuesCompareByEveryInput) {
  const ModelChoices base = catalogue({entry("a/one")});
  ModelChoices other = base;
  EXPECT_EQ(base, other);
  other.catalog.front().pricing = CatalogModel::Pricing{.prompt = "0.1"};
  EXPECT_NE(base, other);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
