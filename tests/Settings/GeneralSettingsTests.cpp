#include "Quorl/Settings/GeneralSettings.hpp"

#include "QuorlCore/Recall/SendCosts.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorl {
namespace QUORL_FILE_SCOPE {

CatalogModel model(std::string id, std::string name) {
  CatalogModel m;
  m.id = std::move(id);
  m.name = std::move(name);
  return m;
}

TEST(TranscriptionOptionsTest, TheDefaultAndTheCurrentModelAreAlwaysOfferedInFileManagerOrder) {
  using Options = std::vector<TranscriptionOption>;
  const std::string fallback = "assemblyai/universal-3-6-pro";
  struct Case {
    const char* what;
    std::vector<CatalogModel> known;
    std::string current;
    Options expected;
  };
  const std::vector<Case> cases = {
      {"nothing known: the default under its id", {}, fallback, {{fallback, fallback}}},
      {"an unknown choice is listed under its id beside the default",
       {},
       "acme/ears",
       {{"acme/ears", "acme/ears"}, {fallback, fallback}}},
      {"a known default keeps its name and is not repeated",
       {model(fallback, "Universal"), model("b/whisper", "Whisper")},
       fallback,
       {{fallback, "Universal"}, {"b/whisper", "Whisper"}}},
      {"numbers sort by value, letters ignore case",
       {model("m/10", "Model 10"), model("m/2", "model 2"), model("m/1", "Model 1")},
       "m/2",
       {{fallback, fallback}, {"m/1", "Model 1"}, {"m/2", "model 2"}, {"m/10", "Model 10"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(transcriptionOptions(c.known, c.current), c.expected) << c.what;
  }
}

TEST(GeneralTextsTest, FooterAndInspectorWidthTexts) {
  EXPECT_EQ(autotitleFooter(false), "Uses the start of your first message instead.");
  EXPECT_THAT(std::string(autotitleFooter(true)),
              ::testing::StartsWith("Titles the first 4,000 characters"));
  struct Case {
    double width;
    const char* text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  for (const Case& c : std::vector<Case>{{260, "260 pt"},
                                         {269.9, "269 pt"},
                                         {200, "200 pt"},
                                         {380, "380 pt"},
                                         {1e300, "380 pt"},
                                         {-inf, "200 pt"},
                                         {inf, "380 pt"},
                                         {std::nan(""), "200 pt"}}) {
    EXPECT_EQ(inspectorWidthText(c.width), c.text) << c.width;
  }
}

TEST(GeneralTextsTest, TheCostNoteIsTheLibrarysOrUnavailableWhenItFails) {
  auto library = Library::open(std::nullopt);
  EXPECT_EQ(titleCostNote(*library), SendCosts(*library).titleCostNote());
  EXPECT_NE(titleCostNote(*library), "Title costs unavailable.");
  library->set("recentChatCosts", 42);
  EXPECT_EQ(titleCostNote(*library), "Title costs unavailable.");
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
