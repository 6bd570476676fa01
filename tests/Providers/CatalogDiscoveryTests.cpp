/*
 * Runs CatalogDiscovery against a local HTTP server and a fresh Library, with time taken from a
 * scheduler that the tests advance by hand. A test passes request() a closure from fetch(); the
 * closure downloads and decodes a model list, and the load then stores it and calls the test back.
 * waitFor() drives the scheduler until the load has finished, so callbacks run on the test's own
 * thread while the server answers from others. The last test needs no server: it writes settings
 * directly and checks what StoredCatalog::read accepts from them.
 */
#include "QuorlCore/Providers/CatalogDiscovery.hpp"

#include "QuorlCore/Platform/HTTP.hpp"
#include "QuorlCore/Providers/ConnectionSettings.hpp"
#include "tests/Platform/LocalHTTPServer.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using Catalog = CatalogDiscovery::Catalog;
using namespace std::chrono_literals;

// These have the form of UUIDs because a model id is tied to its connection by the prefix
// "@<id>/", and the last test shows that an entry whose prefix is no UUID is dropped.
constexpr const char* idA = "11111111-1111-4111-8111-111111111111";
constexpr const char* idB = "22222222-2222-4222-8222-222222222222";

// The shapes the two kinds of service answer "models" with.
constexpr const char* openRouterModels =
    R"({"data":[{"id":"openai/gpt-5","name":"OpenAI: GPT-5","context_length":400000,)"
    R"("pricing":{"prompt":"0.00000125","completion":"0.00001"},)"
    R"("architecture":{"input_modalities":["text","image"],"output_modalities":["text"]}},)"
    R"({"id":"qwen/qwen3","name":"Qwen: Qwen3","extra":{"ignored":true}}]})";
constexpr const char* endpointModels =
    R"({"object":"list","data":[{"id":"llama3.1:8b","object":"model","owned_by":"library"},)"
    R"({"id":"mistral","object":"model"}]})";

// Counts from a fixed moment, Unix time 1.8e9, which the fixture's clock shares: after
// scheduler.advance(5s) the discovery reads dateAt(5), so stored dates can be compared exactly.
Date dateAt(double seconds) {
  return Date::fromUnix(1.8e9).adding(seconds);
}

// The order of the members matters: discovery takes the scheduler when it is constructed and reads
// it again through the clock lambda, so the scheduler has to be declared first.
struct DiscoveryFixture : ::testing::Test {
  ManualScheduler scheduler;
  CatalogDiscovery discovery{
      scheduler, [this] { return dateAt(std::chrono::duration<double>(scheduler.now()).count()); }};
  std::unique_ptr<Library> library = Library::open(std::nullopt);
  testing::LocalHTTPServer server;
  HTTPClient http;
  // Keeps each task handle until the fixture goes, so that no handle is destroyed while its load
  // still runs.
  std::vector<HTTPTask> transfers;
  // Atomic because the test thread sets it while the server reads it on a thread of its own.
  std::atomic<int> status{200};

  DiscoveryFixture() {
    // Sends the same body whatever the status is, so a failure in these tests comes from the
    // status check in fetch() and not from a bad body.
    server.server.Get("/api/v1/models", [this](const httplib::Request&, httplib::Response& res) {
      res.status = status.load();
      res.set_content(openRouterModels, "application/json");
    });
    server.server.Get("/v1/models", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(endpointModels, "application/json");
    });
    server.start();
  }

  // Fetches a catalogue over HTTP and decodes it: OpenRouter's entries as they are, an endpoint's
  // as models of its connection.
  CatalogDiscovery::Fetch fetch(std::string path, std::optional<ChatConnection> connection = {}) {
    // The URL is built and the connection copied when fetch() is called, not when the load starts.
    // The closure also holds this, so the fixture must outlive it.
    return [this, url = server.url(path), connection](CancellationToken token,
                                                      Transport::Done<Catalog> done) {
      HTTPRequest request{.url = url, .cancellation = token};
      // The answer is handed over through the scheduler, so nothing below runs until waitFor() or
      // a test lets the scheduler work.
      transfers.push_back(http.fetch(request, scheduler, [done, connection](auto answer) {
        try {
          // A variant: HTTPError when no answer came, HTTPReply for any status at all. A 500 is
          // therefore a reply, and needs the check of its own below to become a failure.
          if (auto* error = std::get_if<HTTPError>(&answer)) throw *error;
          auto& reply = std::get<HTTPReply>(answer);
          if (reply.response.status != 200) {
            throw AppError("The service answered " + std::to_string(reply.response.status) + ".");
          }
          const JSONValue body = parseJSON(reply.body);
          Catalog models;
          // The dereferences rely on the canned bodies, which both hold a "data" array of objects
          // with a text "id".
          for (const JSONValue& entry : *body.object()->find("data")->array()) {
            CatalogModel model;
            if (connection) {
              const std::string id = *entry.object()->find("id")->string();
              // For idA, "llama3.1:8b" becomes "@" + idA + "/llama3.1:8b". The endpoint's entries
              // carry no name, so the bare id serves as one.
              model.id = connection->qualified(id);
              model.name = id;
            } else {
              readJSON(entry, model);
            }
            models.push_back(std::move(model));
          }
          done(std::move(models));
        } catch (...) {
          // Transport errors, bad statuses and JSON errors all arrive here as exceptions and leave
          // as a failed Result; without this the load would never be told and waitFor() would run
          // into its limit.
          done(Result<Catalog>::failure(std::current_exception()));
        }
      }));
    };
  }

  // Alternates between running what is queued and blocking until the HTTP side queues more. The 10
  // s are real time, unlike the scheduler's clock. A failed ASSERT returns from this helper only,
  // so the calling test goes on after it.
  void waitFor(const std::shared_ptr<CatalogLoad>& load) {
    scheduler.runUntilIdle();
    while (!load->isFinished()) {
      ASSERT_TRUE(scheduler.waitForWork(10s)) << "the load never finished";
      scheduler.runUntilIdle();
    }
  }
};

TEST_F(DiscoveryFixture, ASourceIsDueOnceItsIntervalHasPassedSinceItsLastAttempt) {
  const auto openRouter = CatalogSource::openRouter();
  const auto endpoint = CatalogSource::connection(idA);
  const Date now = dateAt(10'000);
  // The interval is 900 s for OpenRouter and 30 s for an endpoint, and the limit itself counts as
  // passed: 899 s is too early, 900 s is due. A source with no date is due at once.
  EXPECT_FALSE(discovery.needsRefresh(openRouter, now.adding(-899), now));
  EXPECT_TRUE(discovery.needsRefresh(openRouter, now.adding(-900), now));
  EXPECT_TRUE(discovery.needsRefresh(openRouter, std::nullopt, now));
  EXPECT_FALSE(discovery.needsRefresh(endpoint, now.adding(-29), now));
  EXPECT_TRUE(discovery.needsRefresh(endpoint, now.adding(-30), now));

  // A failure 10 s ago holds an endpoint back until 30 s have passed since it.
  status = 500;
  // Puts the clock at dateAt(9'990), so the failure is dated 10 s before now. The stored date of
  // an hour ago would make the endpoint due, but the failure holds it back: at now 10 s have
  // passed, at now + 20 the full 30.
  scheduler.advance(std::chrono::seconds(9'990));
  // The endpoint is sent to OpenRouter's path because that handler is the one that obeys status.
  waitFor(discovery.request(endpoint, *library, fetch("/api/v1/models"), {}, {}));
  scheduler.advance(10s);
  EXPECT_FALSE(discovery.needsRefresh(endpoint, now.adding(-3600), now));
  EXPECT_TRUE(discovery.needsRefresh(endpoint, now.adding(-3600), now.adding(20)));

  // Never while a load runs, whatever the dates.
  auto running = discovery.request(openRouter, *library, fetch("/api/v1/models"), {}, {});
  EXPECT_FALSE(discovery.needsRefresh(openRouter, std::nullopt, now.adding(1e6)));
  waitFor(running);
}

TEST_F(DiscoveryFixture, AFetchedCatalogueIsStoredWithItsDateBeforeItIsHandedOn) {
  std::vector<std::pair<Catalog, Date>> received;
  int changes = 0;
  // Disconnects when the test ends, before the counter it refers to goes out of scope.
  ScopedConnection watch = discovery.changed.connect([&] { ++changes; });
  scheduler.advance(5s);
  auto load = discovery.request(
      CatalogSource::openRouter(), *library, fetch("/api/v1/models"),
      [](std::exception_ptr) { FAIL() << "no failure expected"; },
      [&](const Catalog& models, Date date) {
        EXPECT_EQ(library->setting("catalog", Catalog{}), models) << "stored before the hand-over";
        received.emplace_back(models, date);
      });
  // A second request while it runs shares the load and drops its own callbacks.
  auto again = discovery.request(CatalogSource::openRouter(), *library, fetch("/nowhere"), {},
                                 [&](const Catalog&, Date) { FAIL(); });
  // No handler serves "/nowhere", so had the second closure been fetched, it would have ended in a
  // failure instead of the shared success.
  EXPECT_EQ(again, load);
  EXPECT_EQ(discovery.loads().size(), 1u);
  waitFor(load);

  ASSERT_TRUE(load->outcome()->ok());
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].second, dateAt(5));
  ASSERT_EQ(received[0].first.size(), 2u);
  EXPECT_EQ(received[0].first[0].context_length, 400000);
  EXPECT_EQ(library->setting("catalogDate", Date{}), dateAt(5));
  // The fallback is the opposite of what is expected, so a setting that was never written fails
  // the check.
  EXPECT_TRUE(library->setting("catalogDraws", false));
  EXPECT_TRUE(discovery.loads().empty());
  EXPECT_EQ(changes, 2) << "one load added, then removed";

  auto connection = ChatConnection{idA, "Local", server.url("/v1"), std::nullopt};
  auto endpoint = discovery.request(CatalogSource::connection(idA), *library,
                                    fetch("/v1/models", connection), {}, {});
  waitFor(endpoint);
  // An endpoint's list has a key of its own, "catalog." and the connection's id, beside
  // OpenRouter's plain "catalog".
  const auto stored = library->setting("catalog." + std::string(idA), Catalog{});
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].id, "@" + std::string(idA) + "/llama3.1:8b");
  EXPECT_TRUE(library->settingText("catalogDate." + std::string(idA)));
  EXPECT_EQ(library->settingText("catalogDraws"), "true") << "written by OpenRouter's load only";
}

TEST_F(DiscoveryFixture, AFailureIsRememberedOnceAndForgottenAfterASuccess) {
  status = 503;
  int failures = 0;
  std::string sentence;
  auto load = discovery.request(
      CatalogSource::openRouter(), *library, fetch("/api/v1/models"),
      [&](std::exception_ptr e) {
        ++failures;
        try {
          std::rethrow_exception(e);
        } catch (const AppError& error) {
          sentence = error.message();
        }
      },
      [](const Catalog&, Date) { FAIL(); });
  waitFor(load);
  EXPECT_FALSE(load->outcome()->ok());
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(sentence, "The service answered 503.");
  EXPECT_FALSE(library->settingText("catalog"));
  // The clock has not moved, so the failure is dated dateAt(0). Although no date is stored, the
  // source waits: 899 s is one short of its interval.
  EXPECT_FALSE(discovery.needsRefresh(CatalogSource::openRouter(), std::nullopt, dateAt(899)));

  status = 200;
  scheduler.advance(900s);
  waitFor(
      discovery.request(CatalogSource::openRouter(), *library, fetch("/api/v1/models"), {}, {}));
  // The failure is gone: only the new success counts.
  EXPECT_TRUE(discovery.needsRefresh(CatalogSource::openRouter(), dateAt(0), dateAt(900)));
}

TEST_F(DiscoveryFixture, ACancelledLoadWritesNothingAndCallsNoOne) {
  // Holds the answer back in the server's handler, so the load is certain to be still running when
  // it is cancelled.
  testing::Gate gate;
  server.server.Get("/slow/models", [&](const httplib::Request&, httplib::Response& res) {
    gate.waitFor(5s);
    res.set_content(openRouterModels, "application/json");
  });
  // Leaves a failure behind at dateAt(0). Unless the cancellation clears it, the source would be
  // held back at dateAt(1) further down.
  status = 500;
  waitFor(
      discovery.request(CatalogSource::openRouter(), *library, fetch("/api/v1/models"), {}, {}));
  auto load = discovery.request(
      CatalogSource::openRouter(), *library, fetch("/slow/models"),
      [](std::exception_ptr) { FAIL(); }, [](const Catalog&, Date) { FAIL(); });
  scheduler.runUntilIdle();
  discovery.cancel(CatalogSource::openRouter());
  gate.open();
  // No scheduler turn lies between the cancellation and this check: the load ends inside cancel().
  EXPECT_TRUE(load->isFinished());
  EXPECT_FALSE(load->outcome()->ok());
  EXPECT_TRUE(discovery.loads().empty());
  // The failure before it is forgotten too.
  EXPECT_TRUE(discovery.needsRefresh(CatalogSource::openRouter(), std::nullopt, dateAt(1)));
  // Gives the answer released by the gate real time to arrive late. Whether any work turns up
  // doesn't matter, only that nothing is stored.
  scheduler.waitForWork(200ms);
  scheduler.runUntilIdle();
  EXPECT_FALSE(library->settingText("catalog"));

  // Cancelled through its own handle, a load ends but keeps its source busy.
  auto own = discovery.request(CatalogSource::connection(idB), *library, fetch("/slow/models"), {},
                               [](const Catalog&, Date) { FAIL(); });
  own->cancel();
  EXPECT_TRUE(own->isFinished());
  EXPECT_EQ(discovery.loads().count(CatalogSource::connection(idB)), 1u);
  // Without a source it clears whatever is left, including the entry that the handle's own
  // cancel() kept.
  discovery.cancel();
  EXPECT_TRUE(discovery.loads().empty());
}

TEST_F(DiscoveryFixture, AFailedWriteEndsTheLoadWithoutCountingAsAFailedFetch) {
  // Aborts the insert of the key "catalog" alone, so the download succeeds and the error arises
  // while storing. The date must be missing too, or an empty catalogue would look fresh.
  library->script("CREATE TEMP TRIGGER no_catalog BEFORE INSERT ON setting "
                  "WHEN new.key='catalog' BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  bool failedCalled = false;
  auto load = discovery.request(CatalogSource::openRouter(), *library, fetch("/api/v1/models"),
                                [&](std::exception_ptr) { failedCalled = true; }, {});
  waitFor(load);
  EXPECT_FALSE(load->outcome()->ok());
  EXPECT_FALSE(failedCalled);
  EXPECT_FALSE(library->settingText("catalogDate"));
  // A remembered failure at dateAt(0) would hold the source back for 900 s; a failed write leaves
  // it due at once.
  EXPECT_TRUE(discovery.needsRefresh(CatalogSource::openRouter(), std::nullopt, dateAt(0)));
}

TEST(StoredCatalog, TakesOnlyLiveConnectionsOwnModelsAndDates) {
  auto library = Library::open(std::nullopt);
  EXPECT_EQ(StoredCatalog::read(*library), StoredCatalog{});

  auto store = std::make_shared<MemoryKeychain>();
  ConnectionSettings settings(*library, store);
  settings.configureConnection({idA, "Live", "https://a.example/v1", std::nullopt}, "");
  // Differs from the first in its last field. The read below still counts it among the
  // connections, but takes neither its models nor its date.
  settings.configureConnection({idB, "Gone", "https://b.example/v1", true}, "");
  auto model = [](std::string id) { return CatalogModel{.id = std::move(id), .name = "m"}; };
  library->set("catalog", Catalog{model("openai/gpt-5")});
  // Of these four only the first belongs to idA. A model under another connection's prefix, one
  // with no prefix and one with a malformed prefix are left out, so a connection can't supply
  // models in another's name.
  library->set("catalog." + std::string(idA),
               Catalog{model("@" + std::string(idA) + "/mine"),
                       model("@" + std::string(idB) + "/x"), model("openai/plain"),
                       model("@not-a-uuid/y")});
  library->set("catalogDate." + std::string(idA), dateAt(7));
  library->set("catalog." + std::string(idB), Catalog{model("@" + std::string(idB) + "/gone")});
  library->set("catalogDate." + std::string(idB), dateAt(8));

  const auto stored = StoredCatalog::read(*library);
  EXPECT_EQ(stored.connections.size(), 2u);
  ASSERT_EQ(stored.models.size(), 2u);
  EXPECT_EQ(stored.models[0].id, "openai/gpt-5");
  EXPECT_EQ(stored.models[1].id, "@" + std::string(idA) + "/mine");
  EXPECT_EQ(stored.endpointDates, (std::map<std::string, Date>{{idA, dateAt(7)}}));

  // Writes the JSON text directly, past the typed setter. A date that can't be read makes the
  // whole read throw instead of being skipped.
  library->storeSetting("catalogDate." + std::string(idA), "\"yesterday\"");
  EXPECT_THROW(StoredCatalog::read(*library), JSONError);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
