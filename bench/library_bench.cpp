// Opening the library: creating a new file (every schema step on an empty database), opening a
// closed one of 500 and of 5,000 chats as every start does (beside a bare SQLite connection
// opening the same file, the least any open costs), and migrating a large library of the first
// schema version.

#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Store/Library.hpp"

#include "bench/BenchLibraries.hpp"
#include "bench/BenchSupport.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

namespace quorl {
namespace {

namespace fs = std::filesystem;

using bench::Scratch;

Scratch& scratch() {
  static Scratch folder;
  return folder;
}

void removeLibrary(const fs::path& path) {
  for (const char* suffix : {"", "-wal", "-shm", ".lock"}) {
    fs::remove(path.string() + suffix);
  }
}

void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    throw std::runtime_error(message);
  }
}

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db));
    }
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Binds the texts in order (an empty optional as NULL) and runs the statement once.
  void run(std::initializer_list<std::optional<std::string>> values) {
    int index = 1;
    for (const auto& value : values) {
      if (value) {
        sqlite3_bind_text(statement_, index, value->data(), static_cast<int>(value->size()),
                          SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_null(statement_, index);
      }
      ++index;
    }
    if (sqlite3_step(statement_) != SQLITE_DONE) {
      throw std::runtime_error(sqlite3_errmsg(sqlite3_db_handle(statement_)));
    }
    sqlite3_reset(statement_);
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

// The first schema form, as the test fixture writes it.
std::string versionOneSchema() {
  fs::path fixture =
      fs::path(__FILE__).parent_path().parent_path() / "tests" / "fixtures" / "library-v1.sql";
  std::ifstream file(fixture, std::ios::binary);
  if (!file) throw std::runtime_error("missing " + fixture.string());
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A version-1 library of 5,000 chats with 20 messages each, a picture on every tenth prompt (500
// attachments of 4 KiB as Base64 text), and a places setting with a tenth of the chats in the
// Trash without a date. Built once, in one transaction.
const fs::path& largeVersionOneLibrary() {
  static const fs::path path = [] {
    fs::path file = scratch().file("large-v1.sqlite3");
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open");
    exec(db, versionOneSchema());
    exec(db, "BEGIN");
    {
      Statement chat(db, "INSERT INTO chat(id,title,cursor,target,pin,modified) "
                         "VALUES(?,?,?,?,NULL,1700000000)");
      Statement message(db, "INSERT INTO message(id,chat,parent,role,body,model,instruction,"
                            "state,error) VALUES(?,?,?,?,?,?,NULL,?,'')");
      Statement info(db, "INSERT INTO message_info(id,value) VALUES(?,?)");
      Statement asset(db, "INSERT INTO asset(id,png) VALUES(?,?)");
      std::string places = "{";
      for (int c = 0; c < 5000; ++c) {
        const std::string chatID = newID();
        std::optional<std::string> parent;
        std::string last;
        for (int m = 0; m < 20; ++m) {
          const bool prompt = m % 2 == 0;
          last = newID();
          message.run({last, chatID, parent, prompt ? "user" : "assistant",
                       prompt ? "Tell me more about chapter " + std::to_string(m)
                              : "Chapter " + std::to_string(m) +
                                    " explains the proof in three parts, with examples.",
                       prompt ? "" : "openai/gpt-4o",
                       m == 19 && c % 50 == 0 ? "streaming" : "complete"});
          if (prompt && m == 0 && c % 10 == 0) {
            std::string bytes = randomBytes(4096);
            std::string id = Library::digest(bytes);
            asset.run({id, base64Encode(bytes)});
            info.run({last, R"({"created":721692800,"images":[")" + id + "\"]}"});
          }
          parent = last;
        }
        chat.run({chatID, "Chat " + std::to_string(c), last,
                  c % 7 == 0 ? "choose:" + last : "reply:" + last});
        if (c > 0) places += ",";
        places += "\"" + chatID + "\":{\"marks\":[],\"remembered\":{},\"status\":\"" +
                  (c % 10 == 3 ? "trash" : "active") + "\"}";
      }
      places += "}";
      Statement setting(db, "INSERT OR REPLACE INTO setting(key,value) VALUES('places',?)");
      setting.run({places});
    }
    exec(db, "COMMIT");
    sqlite3_close(db);
    return file;
  }();
  return path;
}

void CreateLibrary(benchmark::State& state) {
  const fs::path path = scratch().file("new.sqlite3");
  for (auto _ : state) {
    Library::open(path).reset();
    state.PauseTiming();
    removeLibrary(path);
    state.ResumeTiming();
  }
}
BENCHMARK(CreateLibrary)->Unit(benchmark::kMillisecond);

void OpenEmptyLibrary(benchmark::State& state) {
  const fs::path path = scratch().file("current.sqlite3");
  Library::open(path).reset();
  for (auto _ : state) Library::open(path).reset();
  removeLibrary(path);
}
BENCHMARK(OpenEmptyLibrary)->Unit(benchmark::kMillisecond);

// Times `open` alone, on the closed file; with `cold`, the file's pages are dropped from the
// kernel's cache before each iteration. The counter "first_ms" is one more open before them, with
// the pages dropped.
template <class Open> void timeOpening(benchmark::State& state, bool cold, Open open) {
  const fs::path path = bench::benchLibrary(static_cast<int>(state.range(0)));
  auto timed = [&] {
    const auto start = std::chrono::steady_clock::now();
    auto opened = open(path);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    benchmark::DoNotOptimize(opened);
    return took.count();
  };
  bench::dropCachedPages(path);
  state.counters["first_ms"] = timed() * 1000;
  for (auto _ : state) {
    if (cold) bench::dropCachedPages(path);
    state.SetIterationTime(timed());
  }
}

// What every start of the application does: the writer's open of a closed library.
void OpenLibrary(benchmark::State& state) {
  timeOpening(state, false, [](const fs::path& path) { return Library::open(path); });
}
BENCHMARK(OpenLibrary)->Apply(bench::atLibrarySizes)->UseManualTime();

void OpenLibraryCold(benchmark::State& state) {
  timeOpening(state, true, [](const fs::path& path) { return Library::open(path); });
}
BENCHMARK(OpenLibraryCold)->Apply(bench::atLibrarySizes)->UseManualTime();

// The peer: a plain connection that opens the file in its journal mode and reads the schema.
void OpenWithSQLiteAlone(benchmark::State& state) {
  auto open = [](const fs::path& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      throw std::runtime_error("cannot open");
    }
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> connection(db, sqlite3_close_v2);
    exec(db, "PRAGMA journal_mode=WAL; SELECT count(*) FROM sqlite_master");
    return connection;
  };
  timeOpening(state, false, open);
}
BENCHMARK(OpenWithSQLiteAlone)->Apply(bench::atLibrarySizes)->UseManualTime();

// The one open that creates what a version-15 file written before them lacks: a pass over the
// messages, once. `dropped` says what the file lacks.
void openGaining(benchmark::State& state, const std::string& dropped) {
  const fs::path path = scratch().file("gaining.sqlite3");
  for (auto _ : state) {
    removeLibrary(path);
    fs::copy_file(bench::benchLibrary(static_cast<int>(state.range(0))), path);
    {
      sqlite3* db = nullptr;
      if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open");
      std::unique_ptr<sqlite3, int (*)(sqlite3*)> connection(db, sqlite3_close_v2);
      exec(db, dropped);
    }
    bench::dropCachedPages(path);
    const auto start = std::chrono::steady_clock::now();
    auto opened = Library::open(path);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
  }
  removeLibrary(path);
}

void OpenLibraryGainingItsIndexes(benchmark::State& state) {
  openGaining(state,
              "DROP INDEX unfinished_messages; DROP INDEX branch_marks; DROP INDEX chat_list");
}
BENCHMARK(OpenLibraryGainingItsIndexes)
    ->Apply(bench::atLibrarySizes)
    ->UseManualTime()
    ->Iterations(1);

// Where every message's details lie, written whole.
void OpenLibraryGainingItsDetailPlaces(benchmark::State& state) {
  openGaining(state, "DROP TABLE chat_message_info");
}
BENCHMARK(OpenLibraryGainingItsDetailPlaces)
    ->Apply(bench::atLibrarySizes)
    ->UseManualTime()
    ->Iterations(1);

void MigrateLargeVersionOne(benchmark::State& state) {
  const fs::path& original = largeVersionOneLibrary();
  const fs::path path = scratch().file("migrating.sqlite3");
  for (auto _ : state) {
    state.PauseTiming();
    removeLibrary(path);
    fs::copy_file(original, path);
    state.ResumeTiming();
    Library::open(path).reset();
  }
  removeLibrary(path);
}
BENCHMARK(MigrateLargeVersionOne)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace quorl
