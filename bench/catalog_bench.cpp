// Catalogue discovery at the size users reach: a service's catalogue of 400 models (OpenRouter
// lists about that many) and its doubling, stored into a library on disk by a load, and read back
// as the stored catalogues. Beside each, the same bytes through Boost.JSON and bare SQLite: the
// floor our typed coding and the library's statements stand on.

#include "QuorlCore/Providers/CatalogDiscovery.hpp"
#include "QuorlCore/Providers/ConnectionSettings.hpp"
#include "bench/BenchSupport.hpp"

#include <benchmark/benchmark.h>
#include <boost/json.hpp>
#include <sqlite3.h>

namespace quorl {
namespace {

std::vector<CatalogModel> catalogue(std::size_t count) {
  std::vector<CatalogModel> models;
  models.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    models.push_back(CatalogModel{
        .id = "vendor" + std::to_string(i % 40) + "/model-" + n + ":beta",
        .name = "Vendor " + std::to_string(i % 40) + ": Model " + n,
        .context_length = 128000 + static_cast<std::int64_t>(i),
        .supported_parameters =
            std::vector<std::string>{"max_tokens", "temperature", "tools", "tool_choice",
                                     "reasoning", "include_reasoning", "response_format"},
        .reasoning = CatalogModel::Reasoning{.supported_efforts =
                                                 std::vector<std::string>{"low", "medium", "high"}},
        .pricing = CatalogModel::Pricing{.prompt = "0.0000025", .completion = "0.00001"},
        .architecture =
            CatalogModel::Architecture{.input_modalities =
                                           std::vector<std::string>{"text", "image"},
                                       .output_modalities = std::vector<std::string>{"text"}},
        .top_provider = CatalogModel::Endpoint{.max_completion_tokens = 16384},
    });
  }
  return models;
}

// A fetch that answers at once with the catalogue, so the load's own work is what is timed.
CatalogDiscovery::Fetch answering(const std::vector<CatalogModel>& models) {
  return [&models](CancellationToken, Transport::Done<CatalogDiscovery::Catalog> done) {
    done(models);
  };
}

void DiscoveryStoresCatalogue(benchmark::State& state) {
  bench::Scratch scratch;
  auto library = Library::open(scratch.file("library.sqlite"));
  // Two catalogues a price apart, taken in turn, so every load writes its catalogue (an unchanged
  // one is not rewritten).
  const auto models = catalogue(static_cast<std::size_t>(state.range(0)));
  auto changed = models;
  changed.back().pricing->prompt = "0.000003";
  ManualScheduler scheduler;
  CatalogDiscovery discovery(scheduler);
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    auto load = discovery.request(CatalogSource::openRouter(), *library,
                                  answering(flip ? models : changed), {}, {});
    scheduler.runUntilIdle();
    if (!load->outcome() || !load->outcome()->ok()) state.SkipWithError("the load failed");
  }
}
BENCHMARK(DiscoveryStoresCatalogue)->Arg(400)->Arg(800)->Unit(benchmark::kMillisecond);

void StoredCatalogReadsBack(benchmark::State& state) {
  bench::Scratch scratch;
  auto library = Library::open(scratch.file("library.sqlite"));
  const auto count = static_cast<std::size_t>(state.range(0));
  // Half on OpenRouter, half on a connection, so both reading paths run.
  library->set("catalog", catalogue(count / 2));
  const std::string id = "11111111-1111-4111-8111-111111111111";
  ConnectionSettings(*library, std::make_shared<MemoryKeychain>())
      .configureConnection({id, "Lab", "https://lab.example/v1", std::nullopt}, "");
  auto own = catalogue(count - count / 2);
  for (auto& model : own) model.id = "@" + id + "/" + model.id;
  library->set("catalog." + id, own);
  library->set("catalogDate." + id, Date::now());
  for (auto _ : state) {
    auto stored = StoredCatalog::read(*library);
    if (stored.models.size() != count) state.SkipWithError("models went missing");
    benchmark::DoNotOptimize(stored.models.data());
  }
}
BENCHMARK(StoredCatalogReadsBack)->Arg(400)->Arg(800)->Unit(benchmark::kMillisecond);

// The peer: the same JSON text written and read with Boost.JSON's DOM through bare SQLite
// statements in WAL mode, with no typed values and no settings layer.
struct BareDatabase {
  sqlite3* db = nullptr;
  explicit BareDatabase(const std::filesystem::path& path) {
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                 "CREATE TABLE setting(key TEXT PRIMARY KEY, value TEXT)",
                 nullptr, nullptr, nullptr);
  }
  ~BareDatabase() { sqlite3_close(db); }
  void put(const std::string& key, const std::string& value) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO setting VALUES(?,?)", -1, &statement, nullptr);
    sqlite3_bind_text(statement, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_bind_text(statement, 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    sqlite3_step(statement);
    sqlite3_finalize(statement);
  }
  std::string get(const std::string& key) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT value FROM setting WHERE key=?", -1, &statement, nullptr);
    sqlite3_bind_text(statement, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    std::string value;
    if (sqlite3_step(statement) == SQLITE_ROW) {
      value.assign(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                   static_cast<std::size_t>(sqlite3_column_bytes(statement, 0)));
    }
    sqlite3_finalize(statement);
    return value;
  }
};

void PeerBoostJSONStore(benchmark::State& state) {
  bench::Scratch scratch;
  BareDatabase bare(scratch.file("bare.sqlite"));
  const auto models = catalogue(static_cast<std::size_t>(state.range(0)));
  auto changed = models;
  changed.back().pricing->prompt = "0.000003";
  const boost::json::value doms[] = {boost::json::parse(encodeJSON(models)),
                                     boost::json::parse(encodeJSON(changed))};
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    sqlite3_exec(bare.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    bare.put("catalog", boost::json::serialize(doms[flip ? 0 : 1]));
    bare.put("catalogDate", "787000000.5");
    bare.put("catalogDraws", "true");
    sqlite3_exec(bare.db, "COMMIT", nullptr, nullptr, nullptr);
  }
}
BENCHMARK(PeerBoostJSONStore)->Arg(400)->Arg(800)->Unit(benchmark::kMillisecond);

void PeerBoostJSONRead(benchmark::State& state) {
  bench::Scratch scratch;
  BareDatabase bare(scratch.file("bare.sqlite"));
  bare.put("catalog", encodeJSON(catalogue(static_cast<std::size_t>(state.range(0)))));
  for (auto _ : state) {
    boost::json::value dom = boost::json::parse(bare.get("catalog"));
    benchmark::DoNotOptimize(dom.as_array().size());
  }
}
BENCHMARK(PeerBoostJSONRead)->Arg(400)->Arg(800)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quorl
