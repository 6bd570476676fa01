// Backing up and restoring whole libraries of 0.5 and 1 GB, most of it attachments (as in a
// library of pictures and documents), with the peak resident memory of the process. Beside them,
// in the same run, two peers doing the same work on the same files: SQLite's own shell dumping
// the library as SQL text, and jq reading the backup document.
//
// Run one benchmark per process (--benchmark_filter) so that each peak_rss_mb is that
// operation's own: the kernel's peak only ever grows.

#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Archive/BackupWriter.hpp"
#include "QuorlCore/Archive/Restore.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/Process.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "bench/BenchLibraries.hpp"
#include "bench/BenchSupport.hpp"

#include <benchmark/benchmark.h>

#include <fstream>

#include <sys/resource.h>
#include <sys/wait.h>

namespace quorl {
namespace {

constexpr std::int64_t megabyte = 1024 * 1024;
// The largest attachment of every library: a long recording or a large PDF.
constexpr std::int64_t largestAttachment = 24 * megabyte;

// Chats of 20 messages (a prompt and a reply ten times, 1.2 KB replies) with pictures and files
// of 64 KB to 4 MB on their prompts, and one attachment of `largestAttachment`, until the
// attachments reach `megabytes`.
std::filesystem::path backupLibrary(int megabytes) {
  const std::filesystem::path folder = QUORL_BENCH_LIBRARIES;
  const auto path = folder / ("backup-library-" + std::to_string(megabytes) + "mb-v1.sqlite3");
  if (std::filesystem::exists(path)) return path;
  std::filesystem::create_directories(folder);
  const auto building = folder / (path.filename().string() + ".building");
  bench::removeLibraryFiles(building);
  {
    auto library = Library::open(building);
    bench::Words words;
    ChatStore store(*library);
    std::int64_t stored = 0;
    std::uint64_t seed = 7;
    const std::string noise = randomBytes(8 * megabyte);
    auto attachment = [&](std::int64_t size) {
      // Distinct bytes from a window of the noise and a counter, so no two share an id.
      seed = seed * 6364136223846793005u + 1442695040888963407u;
      std::string bytes;
      bytes.reserve(static_cast<std::size_t>(size));
      for (std::uint64_t step = seed; static_cast<std::int64_t>(bytes.size()) < size;
           step = step * 6364136223846793005u + 1) {
        bytes.append(
            noise, (step >> 20) % (noise.size() - megabyte),
            std::min<std::size_t>(static_cast<std::size_t>(size) - bytes.size(), megabyte));
      }
      bytes.replace(0, sizeof seed, reinterpret_cast<const char*>(&seed), sizeof seed);
      stored += size;
      return AttachmentStore(*library).store(bytes);
    };
    for (int chat = 0; stored < std::int64_t{megabytes} * megabyte; ++chat) {
      library->transaction([&] {
        const std::string id = newID();
        store.save(Chat{.id = id, .title = words.title()}, true, TitleSource::manual);
        std::optional<std::string> parent;
        for (int exchange = 0; exchange < 10; ++exchange) {
          Message prompt{.parent = parent, .role = Role::user, .text = words.text(200)};
          if (exchange % 3 == 0) {
            const std::int64_t size =
                chat == 0 && exchange == 0 ? largestAttachment : (64 << 10) << (seed % 7);
            prompt.info.images = std::vector<std::string>{attachment(size)};
          }
          store.insert(prompt, id);
          Message reply{.parent = prompt.id,
                        .role = Role::assistant,
                        .text = words.reply(1200),
                        .model = "vendor/model-a"};
          store.insert(reply, id);
          parent = reply.id;
        }
      });
    }
  }
  std::filesystem::rename(building, path);
  std::filesystem::remove(building.string() + ".lock");
  return path;
}

double peakRSSMegabytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void describe(benchmark::State& state, const std::filesystem::path& path) {
  auto library = Library::openReadOnly(path);
  auto count = [&](const char* sql) {
    return static_cast<double>(sqlInteger(library->query(sql).front().front()).value_or(0));
  };
  state.counters["chats"] = count("SELECT count(*) FROM chat");
  state.counters["messages"] = count("SELECT count(*) FROM message");
  state.counters["attachment_mb"] = count("SELECT sum(length(bytes)) FROM asset") / megabyte;
  state.counters["largest_mb"] = count("SELECT max(length(bytes)) FROM asset") / megabyte;
  state.counters["library_mb"] = static_cast<double>(std::filesystem::file_size(path)) / megabyte;
}

// Every benchmark here runs on the libraries of 0.5 and 1 GB, in seconds of wall time.
void librarySizes(benchmark::internal::Benchmark* registered) {
  registered->ArgName("mb")->Arg(512)->Arg(1024)->Unit(benchmark::kSecond)->UseRealTime();
}

// Throughput counted in the bytes of `file`, once per iteration.
void bytesProcessed(benchmark::State& state, const std::filesystem::path& file) {
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(std::filesystem::file_size(file)));
}

void Backup(benchmark::State& state) {
  const auto path = backupLibrary(static_cast<int>(state.range(0)));
  bench::Scratch scratch;
  const auto destination = scratch.file("Quorl library.json");
  describe(state, path);
  const double before = peakRSSMegabytes();
  for (auto _ : state) {
    // As the application does: a reader of its own beside the writer.
    auto library = Library::openReadOnly(path);
    BackupWriter(*library).backup(destination, Date::now());
  }
  state.counters["rss_before_mb"] = before;
  state.counters["peak_rss_mb"] = peakRSSMegabytes();
  state.counters["backup_mb"] =
      static_cast<double>(std::filesystem::file_size(destination)) / megabyte;
  bytesProcessed(state, path);
}
BENCHMARK(Backup)->Apply(librarySizes);

// The writer alone, its document thrown away: what the disk's own speed leaves out.
void BackupToSink(benchmark::State& state) {
  const auto path = backupLibrary(static_cast<int>(state.range(0)));
  std::int64_t written = 0;
  for (auto _ : state) {
    auto library = Library::openReadOnly(path);
    BackupWriter(*library).write(Date::now(), [&](std::string_view piece) {
      written += static_cast<std::int64_t>(piece.size());
    });
  }
  benchmark::DoNotOptimize(written);
  state.counters["peak_rss_mb"] = peakRSSMegabytes();
  bytesProcessed(state, path);
}
BENCHMARK(BackupToSink)->Apply(librarySizes);

void SQLiteDump(benchmark::State& state) {
  const auto path = backupLibrary(static_cast<int>(state.range(0)));
  for (auto _ : state)
    bench::run("exec sqlite3 -readonly \"$1\" .dump >/dev/null", {path.string()});
  bytesProcessed(state, path);
}
BENCHMARK(SQLiteDump)->Apply(librarySizes);

// The backup of a library, written once and kept beside it.
std::filesystem::path backupOf(int megabytes) {
  const auto library = backupLibrary(megabytes);
  auto destination = library;
  destination.replace_extension(".json");
  if (!std::filesystem::exists(destination)) {
    auto reader = Library::openReadOnly(library);
    BackupWriter(*reader).backup(destination, Date::now());
  }
  return destination;
}

void RestoreIntoEmpty(benchmark::State& state) {
  bench::Scratch scratch;
  const auto document = backupOf(static_cast<int>(state.range(0)));
  const double before = peakRSSMegabytes();
  bench::resetPeakRSS();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto target = scratch.file("restored-" + std::to_string(round++) + ".sqlite3");
    auto library = Library::open(target);
    state.ResumeTiming();
    ArchiveFile archive(document);
    benchmark::DoNotOptimize(Restore(*library).restore(archive, Date::now()).added);
    library.reset();
    state.PauseTiming();
    bench::removeLibraryFiles(target);
    state.ResumeTiming();
  }
  state.counters["rss_before_mb"] = before;
  state.counters["peak_rss_mb"] = peakRSSMegabytes();
  state.counters["restore_peak_rss_mb"] = bench::peakSinceResetMegabytes();
  bytesProcessed(state, document);
}
BENCHMARK(RestoreIntoEmpty)->Apply(librarySizes);

void JqReadsBackup(benchmark::State& state) {
  const auto document = backupOf(static_cast<int>(state.range(0)));
  for (auto _ : state) bench::run("exec jq -c .version \"$1\" >/dev/null", {document.string()});
  bytesProcessed(state, document);
}
BENCHMARK(JqReadsBackup)->Apply(librarySizes);

} // namespace
} // namespace quorl
