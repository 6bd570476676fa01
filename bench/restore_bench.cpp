// Restoring backups at the scale users reach: the kept library's chats (2,500 and all 5,000, to
// show how the cost grows with the library) into an empty library, with the largest size the
// write-ahead log or rollback journal reached, the peak resident memory and the processor time;
// and one very long chat (50,000 and 100,000
// messages) with the peak resident memory of the restore.
//
// The peers, in the same run and on the same data: SQLite's own shell reading back the SQL text
// of the library our restore produced (`sqlite3 new.db < dump.sql`), which writes the same rows
// and indexes (it copies the full-text indexes' stored segments rather than tokenizing again);
// then the shell emptying both full-text indexes of the library it wrote and building them again
// from the same documents (FTS5's 'rebuild'), the tokenizing the dump skipped. The two together
// are the floor of a restore: every row written once, every text indexed once. Each library
// restore reports the peers' wall and processor times beside its own, and the ratios (on a shared
// machine the processor ratio is the steadier one).
//
// Run one benchmark per process (--benchmark_filter) so that each peak is that operation's own.

#include "QuorlCore/Archive/BackupWriter.hpp"
#include "QuorlCore/Archive/Restore.hpp"
#include "QuorlCore/Platform/Process.hpp"
#include "bench/BenchLibraries.hpp"
#include "bench/BenchSupport.hpp"
#include "bench/Timing.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <fstream>
#include <malloc.h>
#include <thread>

namespace quorl {
namespace {

constexpr double megabyte = 1024.0 * 1024.0;

double fileMegabytes(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0.0 : static_cast<double>(size) / megabyte;
}

// The largest size the library's log and journal reach while it lives, sampled every 20 ms.
class LogWatch {
 public:
  explicit LogWatch(const std::filesystem::path& library)
      : wal_(library.string() + "-wal"), journal_(library.string() + "-journal"), thread_([this] {
          while (!stop_) {
            sample();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~LogWatch() {
    stop_ = true;
    thread_.join();
  }
  void sample() {
    wal_peak_ = std::max(wal_peak_.load(), fileMegabytes(wal_));
    journal_peak_ = std::max(journal_peak_.load(), fileMegabytes(journal_));
  }
  double walPeak() const { return wal_peak_; }
  double journalPeak() const { return journal_peak_; }

 private:
  std::filesystem::path wal_;
  std::filesystem::path journal_;
  std::atomic<bool> stop_ = false;
  std::atomic<double> wal_peak_ = 0;
  std::atomic<double> journal_peak_ = 0;
  std::thread thread_;
};

// Documents are kept for the process in one scratch folder, as writing them is not measured.
bench::Scratch& scratch() {
  static bench::Scratch folder;
  return folder;
}

// The backup document of the kept 5,000-chat library's first `chats` chats, as the writer makes
// each entry.
std::filesystem::path libraryDocument(int chats) {
  const auto path = scratch().file("library-" + std::to_string(chats) + ".json");
  if (std::filesystem::exists(path)) return path;
  auto library = Library::openReadOnly(bench::benchLibrary(5000));
  std::ofstream out(path, std::ios::binary);
  out << R"({"version":1,"entries":[)";
  library->transaction([&] {
    SQLRows ids =
        library->query("SELECT id FROM chat ORDER BY rowid LIMIT ?", {std::to_string(chats)});
    BackupWriter writer(*library);
    bool first = true;
    for (const SQLRow& row : ids) {
      EntryDamage damage;
      const ArchiveEntry entry = writer.entry(*row.at(0), false, damage);
      out << (first ? "" : ",") << encodeJSON(entry);
      first = false;
    }
  });
  out << R"(],"assets":{},"settings":{}})";
  return path;
}

// A document of one chat of `messages` short messages, a prompt and a reply in turn.
std::filesystem::path longChatDocument(int messages, double& entryMegabytes) {
  const auto path = scratch().file("long-" + std::to_string(messages) + ".json");
  bench::Words words;
  ArchiveEntry entry;
  entry.chat.chat = Chat{.id = newID(), .title = "The long chat"};
  std::optional<std::string> parent;
  for (int i = 0; i < messages; ++i) {
    Message message{.parent = parent,
                    .role = i % 2 ? Role::assistant : Role::user,
                    .text = words.text(i % 2 ? 60 : 20),
                    .model = i % 2 ? "vendor/model-a" : ""};
    parent = message.id;
    entry.messages.push_back(std::move(message));
  }
  const std::string text = encodeJSON(entry);
  entryMegabytes = static_cast<double>(text.size()) / megabyte;
  std::ofstream(path, std::ios::binary)
      << R"({"version":1,"entries":[)" << text << R"(],"assets":{},"settings":{}})";
  return path;
}

// Restores `document` into a new library in the scratch folder, keeping the library.
void restoreInto(const std::filesystem::path& document, const std::filesystem::path& target,
                 benchmark::State& state) {
  bench::removeLibraryFiles(target);
  auto library = Library::open(target);
  LogWatch watch(target);
  const auto start = std::chrono::steady_clock::now();
  const double processorStart = bench::processorSeconds();
  ArchiveFile archive(document);
  const int added = Restore(*library).restore(archive, Date::now()).added;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.SetIterationTime(seconds);
  // On a shared machine the processor time is the steadier figure beside the peer's.
  state.counters["cpu_s"] = bench::processorSeconds() - processorStart;
  watch.sample();
  state.counters["document_mb_per_s"] = fileMegabytes(document) / seconds;
  state.counters["chats_added"] = added;
  state.counters["wal_peak_mb"] = watch.walPeak();
  state.counters["journal_peak_mb"] = watch.journalPeak();
}

// The peers: SQLite's shell reading back the SQL text of the library our restore made, into a new
// file, then indexing that file's documents again. Their seconds and the largest log or journal
// the first kept, or why either failed.
struct PeerRun {
  double seconds = 0;
  double cpuSeconds = 0;
  double indexSeconds = 0;
  double indexCpuSeconds = 0;
  double walPeak = 0;
  double journalPeak = 0;
  double dumpMegabytes = 0;
  std::string error;
};

// One shell command run to its end: its wall and processor seconds, and what it wrote to stderr.
struct ShellRun {
  double seconds = 0;
  double cpuSeconds = 0;
  std::string errors;
};
ShellRun timedShell(const std::string& command, const std::vector<std::string>& arguments) {
  const auto start = std::chrono::steady_clock::now();
  const double processorStart = bench::childrenProcessorSeconds();
  ShellRun run;
  run.errors = bench::run(command, arguments);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.cpuSeconds = bench::childrenProcessorSeconds() - processorStart;
  return run;
}

// The shell giving both full-text indexes of the library at $1 one FTS5 command.
std::string bothIndexes(const std::string& command) {
  return "sqlite3 \"$1\" \"INSERT INTO recall(recall) VALUES('" + command +
         "');INSERT INTO picker_words(picker_words) VALUES('" + command + "')\" || echo failed >&2";
}

PeerRun sqliteReadsDump(const std::filesystem::path& restored) {
  PeerRun peer;
  const auto dump = scratch().file("dump.sql");
  const auto target = scratch().file("peer.sqlite3");
  // The shell's exit status doesn't reach us: a failed step shows as a short file, or a short
  // library, and its stderr says why.
  const std::string dumpErrors =
      bench::run("sqlite3 -readonly \"$1\" .dump >\"$2\" || echo \"dump failed: $?\" >&2",
                 {restored.string(), dump.string()});
  peer.dumpMegabytes = fileMegabytes(dump);
  if (peer.dumpMegabytes < fileMegabytes(restored) / 4) {
    peer.error = "the dump is short: " + dumpErrors;
    std::filesystem::remove(dump);
    return peer;
  }
  bench::removeLibraryFiles(target);
  {
    LogWatch watch(target);
    const ShellRun read = timedShell("sqlite3 \"$1\" <\"$2\" || echo \"read failed: $?\" >&2",
                                     {target.string(), dump.string()});
    peer.seconds = read.seconds;
    peer.cpuSeconds = read.cpuSeconds;
    watch.sample();
    peer.walPeak = watch.walPeak();
    peer.journalPeak = watch.journalPeak();
    if (!read.errors.empty()) peer.error = "the shell failed: " + read.errors;
  }
  if (peer.error.empty()) {
    const ShellRun emptied = timedShell(bothIndexes("delete-all"), {target.string()});
    const ShellRun rebuilt = timedShell(bothIndexes("rebuild"), {target.string()});
    peer.indexSeconds = rebuilt.seconds;
    peer.indexCpuSeconds = rebuilt.cpuSeconds;
    if (!emptied.errors.empty() || !rebuilt.errors.empty())
      peer.error = "the shell failed to index: " + emptied.errors + rebuilt.errors;
  }
  bench::removeLibraryFiles(target);
  std::filesystem::remove(dump);
  return peer;
}

// Our restore of the kept library's first chats, then the peer on the same rows in the same run,
// and our time as a multiple of the peer's.
void RestoreLibrary(benchmark::State& state) {
  const auto document = libraryDocument(static_cast<int>(state.range(0)));
  const auto target = scratch().file("restored.sqlite3");
  ::malloc_trim(0);
  bench::resetPeakRSS();
  for (auto _ : state) restoreInto(document, target, state);
  state.counters["restore_peak_rss_mb"] = bench::peakSinceResetMegabytes();
  const double seconds = fileMegabytes(document) / state.counters["document_mb_per_s"];
  {
    auto library = Library::openReadOnly(target);
    state.counters["messages"] = static_cast<double>(
        sqlInteger(library->query("SELECT count(*) FROM message").at(0).at(0)).value_or(0));
  }
  state.counters["document_mb"] = fileMegabytes(document);
  state.counters["library_mb"] = fileMegabytes(target);
  const PeerRun peer = sqliteReadsDump(target);
  bench::removeLibraryFiles(target);
  if (!peer.error.empty()) {
    state.SkipWithError(peer.error.c_str());
    return;
  }
  state.counters["peer_s"] = peer.seconds;
  state.counters["peer_wal_peak_mb"] = peer.walPeak;
  state.counters["peer_journal_peak_mb"] = peer.journalPeak;
  state.counters["peer_dump_mb"] = peer.dumpMegabytes;
  state.counters["peer_cpu_s"] = peer.cpuSeconds;
  state.counters["ratio_to_peer"] = seconds / peer.seconds;
  state.counters["cpu_ratio_to_peer"] = state.counters["cpu_s"] / peer.cpuSeconds;
  state.counters["peer_index_s"] = peer.indexSeconds;
  state.counters["peer_index_cpu_s"] = peer.indexCpuSeconds;
  state.counters["ratio_to_floor"] = seconds / (peer.seconds + peer.indexSeconds);
  state.counters["cpu_ratio_to_floor"] =
      state.counters["cpu_s"] / (peer.cpuSeconds + peer.indexCpuSeconds);
}
BENCHMARK(RestoreLibrary)
    ->ArgName("chats")
    ->Arg(2500)
    ->Arg(5000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void RestoreLongChat(benchmark::State& state) {
  double entryMegabytes = 0;
  const auto document = longChatDocument(static_cast<int>(state.range(0)), entryMegabytes);
  const auto target = scratch().file("long.sqlite3");
  // What writing the document freed goes back to the system first, so the peak is the restore's.
  ::malloc_trim(0);
  bench::resetPeakRSS();
  const double before = bench::peakSinceResetMegabytes();
  for (auto _ : state) restoreInto(document, target, state);
  state.counters["rss_before_mb"] = before;
  state.counters["restore_peak_rss_mb"] = bench::peakSinceResetMegabytes();
  state.counters["entry_mb"] = entryMegabytes;
  bench::removeLibraryFiles(target);
}
BENCHMARK(RestoreLongChat)
    ->ArgName("messages")
    ->Arg(50000)
    ->Arg(100000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace
} // namespace quorl
