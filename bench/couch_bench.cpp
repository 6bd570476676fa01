// Saving a library's sealed records to a CouchDB-protocol server (pouchdb-server in memory, the
// tests' pinned peer) in batches of 16, as the sync engine sends them, then reading the zone's
// changes back: this process's CPU time beside the wall time, which the server's own work fills.
// Records are sealed-size: 2 KB each, one in 200 of 200 KB.

#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/HTTP.hpp"
#include "QuorlCore/Platform/Paths.hpp"
#include "QuorlCore/Platform/Process.hpp"
#include "QuorlCore/Replica/CouchCloudDatabase.hpp"
#include "bench/Timing.hpp"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quorl {
namespace {

using namespace std::chrono_literals;

double processCPUMilliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

int freeLoopbackPort() {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  auto* generic = reinterpret_cast<sockaddr*>(&address);
  const bool bound =
      ::bind(socket, generic, length) == 0 && ::getsockname(socket, generic, &length) == 0;
  ::close(socket);
  return bound ? ntohs(address.sin_port) : 0;
}

// pouchdb-server in memory on a free port, for the whole run.
class PouchPeer {
 public:
  PouchPeer() {
    const std::filesystem::path server =
        std::filesystem::path(QUORL_PEERS_DIR) / "node_modules/pouchdb-server/bin/pouchdb-server";
    if (!std::filesystem::exists(server)) {
      throw std::runtime_error("pouchdb-server is missing from " QUORL_PEERS_DIR
                               ": build quorl-tests first (it installs the peers).");
    }
    folder_ = Paths::makeTemporaryFolder("couch-bench-", "Couldn’t make the server's folder");
    std::ofstream(folder_ / "config.json")
        << R"({"log": {"file": ")" << (folder_ / "log.txt").string() << R"("}})";
    const int port = freeLoopbackPort();
    Process::Options options;
    options.arguments = {"node",        server.string(),
                         "--in-memory", "--no-stdout-logs",
                         "--host",      "127.0.0.1",
                         "--port",      std::to_string(port),
                         "--config",    (folder_ / "config.json").string()};
    options.environment = inheritableEnvironment();
    options.nullInput = true;
    process_ = Process::spawn(options);
    url_ = "http://127.0.0.1:" + std::to_string(port);
    HTTPClient http;
    for (int tries = 0; tries < 600; ++tries) {
      HTTPRequest probe;
      probe.url = url_ + "/";
      try {
        if (http.fetchAndWait(probe).response.status == 200) return;
      } catch (const HTTPError&) {
      }
      std::this_thread::sleep_for(50ms);
    }
    throw std::runtime_error("pouchdb-server did not start: " + process_->stderrTail());
  }
  ~PouchPeer() {
    process_->end(0ms);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  const std::string& url() const { return url_; }

 private:
  std::filesystem::path folder_;
  std::unique_ptr<Process> process_;
  std::string url_;
};

PouchPeer& peer() {
  static PouchPeer running;
  return running;
}

std::vector<CloudRecord> sealedRecords(const std::string& zone, int count) {
  std::vector<CloudRecord> records;
  records.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    CloudRecord record("Turn", CloudRecordID{zone, "turn-" + sha256Hex(std::to_string(i))});
    record.set("format", std::int64_t{100});
    record.setEncrypted("body", Data{randomBytes(i % 200 == 199 ? 200 * 1024 : 2 * 1024)});
    records.push_back(std::move(record));
  }
  return records;
}

void CouchSaveAndReadRecords(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  static int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    CouchCloudDatabase db(CouchServer{peer().url(), "", ""}, "bench");
    const std::string zone = "bench-" + std::to_string(count) + "-" + std::to_string(++run);
    db.saveZone(zone);
    const std::vector<CloudRecord> records = sealedRecords(zone, count);
    state.ResumeTiming();

    auto wall = std::chrono::steady_clock::now();
    double cpu = processCPUMilliseconds();
    for (std::size_t at = 0; at < records.size(); at += 16) {
      const std::vector<CloudRecord> batch(
          records.begin() + static_cast<std::ptrdiff_t>(at),
          records.begin() + static_cast<std::ptrdiff_t>(std::min(records.size(), at + 16)));
      const auto result =
          db.modifyRecords(batch, {}, CloudDatabase::SavePolicy::ifServerRecordUnchanged, false);
      for (const auto& [id, saved] : result.saveResults) {
        if (!std::holds_alternative<CloudRecord>(saved)) {
          state.SkipWithError(std::get<CloudError>(saved).message().c_str());
          return;
        }
      }
    }
    const double saveWall = bench::millisecondsSince(wall);
    const double saveCPU = processCPUMilliseconds() - cpu;

    wall = std::chrono::steady_clock::now();
    cpu = processCPUMilliseconds();
    std::optional<std::string> token;
    std::size_t read = 0;
    for (;;) {
      const auto page = db.recordZoneChanges(zone, token, std::nullopt, 200);
      read += page.changed.size();
      token = page.changeToken;
      if (!page.moreComing) break;
    }
    const double readWall = bench::millisecondsSince(wall);
    const double readCPU = processCPUMilliseconds() - cpu;
    if (read != records.size()) state.SkipWithError("The changes missed records.");

    state.counters["save_wall_ms"] = saveWall;
    state.counters["save_cpu_ms"] = saveCPU;
    state.counters["save_cpu_share"] = saveCPU / saveWall;
    state.counters["save_cpu_us_per_record"] = saveCPU * 1e3 / count;
    state.counters["read_wall_ms"] = readWall;
    state.counters["read_cpu_ms"] = readCPU;
    state.counters["read_cpu_share"] = readCPU / readWall;
    db.deleteZone(zone);
  }
}
BENCHMARK(CouchSaveAndReadRecords)
    ->Arg(2500)
    ->Arg(5000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
} // namespace quorl
