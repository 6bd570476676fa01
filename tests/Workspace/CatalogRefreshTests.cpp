/*
 * Checks how fetched model lists get into the shared catalogue and from there into the models
 * drawer. The merge is tested first as a plain function, then through a window with the drawer
 * open, then with real fetches from a scripted server, and last the rows are built for a very
 * large catalogue. The fixtures stack: PickerCatalogTest starts a window, and
 * ConnectionRefreshTest adds a connection that points at the server. Fetches finish on the
 * scheduler, so those tests run it until no load is left before they look at the catalogue, the
 * errors or the notice.
 */
#include "Quorl/Workspace/ModelChoices.hpp"
#include "QuorlCore/Providers/CatalogDiscovery.hpp"

#include "tests/Platform/QueueRunning.hpp"
#include "tests/Providers/ScriptedServer.hpp"
#include "tests/Workspace/DrawerTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorl {
namespace QUORL_FILE_SCOPE {

const std::string boxID = "0F8FAD5B-D9CB-469F-A165-70867728950E";
const std::string crateID = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";

// One price serves for both prompt and completion; without it, pricing stays unset. Every entry
// gets the same name, so tests tell entries apart by id.
CatalogModel model(std::string id, std::optional<std::string> price = std::nullopt) {
  CatalogModel entry{.id = std::move(id), .name = "Name"};
  if (price) entry.pricing = CatalogModel::Pricing{.prompt = price, .completion = price};
  return entry;
}

// The prefix ties an entry to its connection: a merge for boxID replaces the entries that carry
// it, and ids without such a prefix belong to the source nullopt.
std::string boxModel(const std::string& name) {
  return "@" + boxID + "/" + name;
}
std::string crateModel(const std::string& name) {
  return "@" + crateID + "/" + name;
}

// Keeps the order, so comparing the result checks positions as well as membership, but not names
// or prices.
std::vector<std::string> ids(const std::vector<CatalogModel>& models) {
  std::vector<std::string> out;
  for (const CatalogModel& m : models) out.push_back(m.id);
  return out;
}

TEST(MergedCatalogTest, ASourceReplacesExactlyItsOwnEntriesInPlace) {
  using V = std::vector<std::string>;
  const std::vector<CatalogModel> current{model("open/a"), model(boxModel("x")),
                                          model(boxModel("y")), model(crateModel("z")),
                                          model("open/b")};
  struct Case {
    const char* what;
    std::optional<std::string> source;
    std::vector<CatalogModel> fetched;
    V expected;
  };
  // The new list goes in where the source's first old entry stood. Box's entries are at 1 and 2,
  // so w, y and v start at 1 and z follows them. The plain ids stand at 0 and 4, so both new ones
  // land at the front and open/b moves up from the end.
  const std::vector<Case> cases{
      {"added and removed, at the first old entry",
       boxID,
       {model(boxModel("w")), model(boxModel("y")), model(boxModel("v"))},
       {"open/a", boxModel("w"), boxModel("y"), boxModel("v"), crateModel("z"), "open/b"}},
      {"a renamed model replaces the old one",
       std::nullopt,
       {model("open/a2"), model("open/b")},
       {"open/a2", "open/b", boxModel("x"), boxModel("y"), crateModel("z")}},
      {"an empty list removes the source",
       crateID,
       {},
       {"open/a", boxModel("x"), boxModel("y"), "open/b"}},
      {"a connection's first list goes to the end",
       "11111111-2222-3333-4444-555555555555",
       {model("@11111111-2222-3333-4444-555555555555/n")},
       {"open/a", boxModel("x"), boxModel("y"), crateModel("z"), "open/b",
        "@11111111-2222-3333-4444-555555555555/n"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids(CatalogLookup::mergedCatalog(current, c.fetched, c.source)), c.expected)
        << c.what;
  }
  // OpenRouter's first list goes to the start.
  EXPECT_EQ(
      ids(CatalogLookup::mergedCatalog({model(boxModel("x"))}, {model("open/a")}, std::nullopt)),
      (V{"open/a", boxModel("x")}));
  // A new price is a change of the entry.
  const auto priced =
      CatalogLookup::mergedCatalog(current, {model("open/a", "0.000001")}, std::nullopt);
  EXPECT_EQ(priced.front().pricing->prompt, "0.000001");
}

class PickerCatalogTest : public ::testing::Test, public testing::WorkspaceFixture {
 public:
  PickerCatalogTest() {
    window = startOnOneChat();
    // A fresh catalogue: opening the models drawer fetches nothing.
    window->store().setCatalogDate(Date::now());
  }
  // The id under the highlight, or an empty string when the row is outside the list. The sign is
  // tested before the cast, since a negative row would turn into a huge index.
  std::string highlighted() {
    const auto rows = window->drawers().choices();
    const int row = window->picker().row().get();
    return row >= 0 && static_cast<std::size_t>(row) < rows.size()
               ? rows[static_cast<std::size_t>(row)].id
               : std::string();
  }
  std::shared_ptr<Workspace> window;
};

TEST_F(PickerCatalogTest, AnOpenModelsDrawerKeepsItsHighlightAcrossAMerge) {
  WorkspaceStore& store = window->store();
  store.setCatalog({model("open/a"), model("open/b"), model("open/c")});
  window->drawers().openDrawer(Drawer{.kind = Drawer::Kind::models});
  window->picker().setRow(1);
  ASSERT_EQ(highlighted(), "open/b");

  // Moved: the highlight follows it.
  window->catalog().mergeCatalog({model("open/new"), model("open/z"), model("open/b")},
                                 std::nullopt);
  EXPECT_EQ(highlighted(), "open/b");
  EXPECT_EQ(window->picker().row().get(), 2);
  // Removed: the same index, kept within the shorter list.
  window->catalog().mergeCatalog({model("open/q")}, std::nullopt);
  // open/b is gone and its row was 2, so in a list of one entry the row is pulled back to 0.
  EXPECT_EQ(window->picker().row().get(), 0);

  // The same list again notifies no one.
  int changes = 0;
  // Disconnects at the end of the test. The callback holds a reference to the counter, which is
  // declared first and so outlives the connection.
  ScopedConnection watch =
      store.catalog().changed.connect([&](const std::vector<CatalogModel>&) { ++changes; });
  window->catalog().mergeCatalog({model("open/q")}, std::nullopt);
  EXPECT_EQ(changes, 0);
}

class ConnectionRefreshTest : public PickerCatalogTest {
 public:
  // The base URL ends in /v1, so the model list is requested at /v1/models. The "old" entry is
  // there to show that a successful fetch replaces the connection's earlier models.
  ConnectionRefreshTest() {
    connection = ChatConnection{.id = boxID, .name = "Box", .baseURL = server.url("/v1")};
    window->store().setConnections({connection});
    window->store().setCatalog({model("open/a"), model(boxModel("old"))});
  }
  // Counts only requests for the model list; each comparison adds 0 or 1.
  std::size_t fetches() {
    std::size_t count = 0;
    for (const auto& seen : server.requests()) count += seen.path == "/v1/models";
    return count;
  }
  // True once no load is under way, whether the last one succeeded or failed, so the tests for
  // broken answers can wait on it too.
  bool idle() { return window->store().discovery().loads().empty(); }
  testing::ScriptedServer server;
  ChatConnection connection;
};

TEST_F(ConnectionRefreshTest, AFetchedListIsMergedDatedAndFetchedAgainOnlyWhenDue) {
  server.serve("/v1/models",
               testing::json(R"({"data":[{"id":"llama"},{"id":"qwen","name":"Qwen 3"}]})"));
  window->catalog().refreshCatalogIfNeeded(true);
  ASSERT_TRUE(testing::runUntil(scheduler, [&] { return idle(); }));
  // The server sends bare ids, and the merge stores them with the connection's prefix. "old" is
  // dropped because the new list lacks it, while open/a belongs to another source and stays.
  EXPECT_EQ(ids(window->store().catalog().get()),
            (std::vector<std::string>{"open/a", boxModel("llama"), boxModel("qwen")}));
  EXPECT_TRUE(window->store().endpointDates().get().contains(boxID));

  // Opened again within 30 seconds: no second fetch.
  window->catalog().refreshCatalogIfNeeded(true);
  // Gives a wrongly queued second fetch the chance to run, so that the count below would show it.
  scheduler.runUntilIdle();
  EXPECT_TRUE(idle());
  EXPECT_EQ(fetches(), 1u);
}

TEST_F(ConnectionRefreshTest, ABrokenAnswerIsSaidAndTheStoredListStays) {
  // One answer is no JSON at all, the other is JSON cut off in the middle. The readable "llama" in
  // the second must not reach the catalogue either.
  for (const std::string& answer : {std::string("<html><body>Bad gateway</body></html>"),
                                    std::string(R"({"data":[{"id":"llama"},{"id":"qw)")}) {
    // Load and errors are cleared in each round, so the second answer can't pass on the message
    // left by the first.
    window->store().discovery().cancel();
    window->store().setEndpointErrors({});
    server.serve("/v1/models", testing::json(answer));
    const auto before = window->store().catalog().get();
    // As the connection settings ask after a save: announced.
    window->catalog().startCatalogRefresh(connection, true);
    ASSERT_TRUE(testing::runUntil(scheduler, [&] { return idle(); }));
    EXPECT_EQ(window->store().catalog().get(), before);
    const auto& errors = window->store().endpointErrors().get();
    ASSERT_TRUE(errors.contains(boxID)) << answer;
    EXPECT_TRUE(errors.at(boxID).starts_with("Box sent a model list that can’t be read."))
        << errors.at(boxID);
    EXPECT_TRUE(errors.at(boxID).ends_with(".")) << errors.at(boxID);
    // Asked for by the user: announced with the connection's name.
    EXPECT_EQ(window->notice().get(), "Box: " + errors.at(boxID));
    // A failed fetch leaves no date, so it does not count as a fresh list.
    EXPECT_FALSE(window->store().endpointDates().get().contains(boxID));
  }
}

TEST_F(ConnectionRefreshTest, UnreadableEntriesAreLeftOutAndSaidWhileTheRestIsListed) {
  // An entry without an id and one whose id is a number, beside two good ones.
  server.serve("/v1/models", testing::json(R"({"data":[{"id":"llama"},{"name":"no id"},)"
                                           R"({"id":5},{"id":"qwen","context_length":"big"},)"
                                           R"({"id":"phi"}]})"));
  window->catalog().startCatalogRefresh(connection, true);
  ASSERT_TRUE(testing::runUntil(scheduler, [&] { return idle(); }));
  // qwen is left out as well, because its context_length is text. With the entry lacking an id and
  // the one with id 5 that makes the three in the notice.
  EXPECT_EQ(ids(window->store().catalog().get()),
            (std::vector<std::string>{"open/a", boxModel("llama"), boxModel("phi")}));
  EXPECT_EQ(window->notice().get(), "Box listed 3 models that can’t be read; they are left out.");
  EXPECT_FALSE(window->store().endpointErrors().get().contains(boxID));

  // Nothing readable at all is a broken answer: the stored list stays.
  window->store().discovery().cancel();
  server.serve("/v1/models", testing::json(R"({"data":[1,2,3]})"));
  const auto before = window->store().catalog().get();
  window->catalog().startCatalogRefresh(connection, true);
  ASSERT_TRUE(testing::runUntil(scheduler, [&] { return idle(); }));
  EXPECT_EQ(window->store().catalog().get(), before);
  EXPECT_EQ(window->notice().get(), "Box: Box sent a model list that can’t be read. None of its "
                                    "entries names a model.");
}

TEST_F(ConnectionRefreshTest, AnEditedConnectionIsRefusedBeforeAnythingIsFetched) {
  // The id still matches a stored connection, only the name differs, so a matching id alone is not
  // enough to be accepted.
  ChatConnection stale = connection;
  stale.name = "Old name";
  EXPECT_THROW(window->catalog().refreshCatalog(std::optional<ChatConnection>(stale)), HTTPError);
  // The same refusal, but this call neither throws nor announces anything, even though announcing
  // was asked for.
  window->catalog().startCatalogRefresh(stale, true);
  scheduler.runUntilIdle();
  EXPECT_EQ(fetches(), 0u);
  EXPECT_EQ(window->notice().get(), "");
}

TEST(ModelChoicesScaleTest, AHugeCatalogueWithOverlongNamesAndMissingPricesStillLists) {
  ModelChoices choices{.all = true};
  choices.catalog.reserve(100'000);
  // Even entries get a prompt price and odd ones none, so both kinds occur throughout the list.
  for (int i = 0; i < 100'000; ++i) {
    CatalogModel entry{.id = "v" + std::to_string(i % 50) + "/m-" + std::to_string(i),
                       .name = "Model " + std::to_string(i)};
    if (i % 2 == 0) entry.pricing = CatalogModel::Pricing{.prompt = "0.000002"};
    choices.catalog.push_back(std::move(entry));
  }
  // Entry 7 is odd and has no price, so its detail is the name alone and the cut shows as the
  // final ellipsis.
  choices.catalog[7].name = std::string(10'000, 'N');
  choices.catalog[8].id = "v8/" + std::string(10'000, 'x');
  const std::vector<ChoiceRow> rows = choices.rows();
  ASSERT_EQ(rows.size(), 100'000u);
  EXPECT_LT(rows[7].detail.size(), 300u);
  EXPECT_TRUE(rows[7].detail.ends_with("…"));
  EXPECT_LT(rows[8].title.size(), 300u);
  // Only the displayed title is shortened. The row keeps the full id, which is what identifies the
  // model.
  EXPECT_EQ(rows[8].id, choices.catalog[8].id);
  // Missing prices leave them out of the description.
  EXPECT_EQ(rows[1].detail, "Model 1");

  // Numbers stop at 99,999, so no other id contains this text; a shorter query such as "m-9999"
  // would also fit m-99990.
  choices.query = "m-99999";
  ASSERT_EQ(choices.rows().size(), 1u);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
