#include "QuorlCore/Store/Library.hpp"

#include "QuorlCore/Platform/Cancellation.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/Paths.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Platform/URL.hpp"
#include "QuorlCore/Store/ChatListings.hpp"
#include "QuorlCore/Store/RecallIndex.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace quorl {

namespace {

constexpr std::string_view writerLockedMessage =
    "Couldn’t open the library for writing. Check whether Quorl is already running.";
constexpr std::size_t statementCacheLimit = 256;
constexpr std::int64_t compactionThreshold = 16 * 1024 * 1024;
// `PRAGMA auto_vacuum`'s answer for incremental vacuuming, which libraries are made with.
constexpr std::int64_t incrementalVacuum = 2;
// One step of compaction: 2048 pages (8 MiB at 4 KiB) take some tens of milliseconds.
constexpr const char* compactionStepSQL = "PRAGMA incremental_vacuum(2048)";
// Longer than the busy handler's longest sleep between its tries, so a waiting write gets in.
constexpr auto compactionPause = std::chrono::milliseconds(120);

std::filesystem::path lockPath(const std::filesystem::path& library) {
  return std::filesystem::path(library.string() + ".lock");
}

bool onlySpaceAfter(const char* tail, const char* end) {
  for (; tail < end; ++tail) {
    if (!std::isspace(static_cast<unsigned char>(*tail))) return false;
  }
  return true;
}

// Stops a reader's statement once the operation it runs for has been cancelled.
int progressHandler(void*) {
  return CancellationScope::currentIsCancelled() ? 1 : 0;
}

// Pages the log may hold before it is copied back into the file.
constexpr int checkpointPages = 4000;
// The size the log may reach before the writer copies it back itself. Under sustained writes the
// passive copies beside the writer never finish, so the log never restarts and would grow without
// bound; the file is also trimmed back to this size once it restarts.
constexpr std::int64_t logLimitBytes = 64 * 1024 * 1024;
// How long a connection waits for another's lock, and how long the writer's own checkpoint waits
// for readers to leave the log before it gives up until the log has grown further.
constexpr int busyMilliseconds = 5000;
constexpr int checkpointWaitMilliseconds = 250;

std::string systemError(std::string_view prefix) {
  return std::string(prefix) + std::strerror(errno) + ".";
}

} // namespace

std::optional<std::int64_t> sqlInteger(const SQLValue& text) {
  if (!text || text->empty()) return std::nullopt;
  std::int64_t value = 0;
  const char* end = text->data() + text->size();
  auto [stop, error] = std::from_chars(text->data(), end, value, 10);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

std::optional<double> sqlNumber(const SQLValue& text) {
  if (!text || text->empty()) return std::nullopt;
  double value = 0;
  const char* end = text->data() + text->size();
  auto [stop, error] = std::from_chars(text->data(), end, value);
  if (error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string sqlText(double value) {
  if (!std::isfinite(value)) throw AppError("A number that isn’t finite can’t be stored.");
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// ---- Checkpoints ---------------------------------------------------------------------------

class Library::Checkpointer {
 public:
  Checkpointer(std::filesystem::path path, int limitPages)
      : limitPages_(limitPages), path_(std::move(path)), thread_([this] { run(); }) {}

  ~Checkpointer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  void request() {
    {
      std::lock_guard lock(mutex_);
      ++requested_;
    }
    wake_.notify_all();
  }

  void waitUntilIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return done_ == requested_; });
  }

  // Called from the writer's commit with the log's length in pages: past the limit, the writer
  // copies the log back and waits briefly for readers, so the next commit starts it anew. A
  // reader that keeps an old snapshot longer than that delays the next try until the log has
  // grown by another step, so commits do not each wait for it.
  void logGrew(sqlite3* db, int pages) {
    if (pages < limitPages_ || pages < retryAt_) {
      if (pages >= checkpointPages) request();
      return;
    }
    // Only one checkpoint runs at a time; a passive one under way would make this one fail.
    waitUntilIdle();
    sqlite3_busy_timeout(db, checkpointWaitMilliseconds);
    const int result =
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
    sqlite3_busy_timeout(db, busyMilliseconds);
    retryAt_ = result == SQLITE_OK ? 0 : pages + checkpointPages;
  }

 private:
  void run() {
    sqlite3* db = nullptr;
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [&] { return stopping_ || done_ != requested_; });
      if (stopping_) break;
      std::uint64_t target = requested_;
      lock.unlock();
      // A connection sees the log only once it has read the file; until then a checkpoint on it
      // does nothing.
      if (!db &&
          (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
           sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr) != SQLITE_OK)) {
        sqlite3_close_v2(db);
        db = nullptr;
      }
      // Passive: it neither waits for nor blocks the writer and the readers; what it cannot copy
      // now is copied by the next one.
      if (db) sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      lock.lock();
      done_ = target;
      idle_.notify_all();
    }
    done_ = requested_;
    idle_.notify_all();
    lock.unlock();
    sqlite3_close_v2(db);
  }

  const int limitPages_;
  int retryAt_ = 0; // the writer's alone
  std::filesystem::path path_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::uint64_t requested_ = 0;
  std::uint64_t done_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

int Library::walHook(void* checkpointer, sqlite3* db, const char*, int pages) {
  static_cast<Checkpointer*>(checkpointer)->logGrew(db, pages);
  return SQLITE_OK;
}

void Library::waitForCheckpoints() {
  if (checkpointer_) checkpointer_->waitUntilIdle();
}

// ---- Location --------------------------------------------------------------------------------

std::optional<std::string> Library::fixtureName() {
  auto arguments = ProcessArguments::get();
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] != "--sync-fixture") continue;
    if (i + 1 >= arguments.size()) return std::nullopt;
    const std::string& name = arguments[i + 1];
    if (name.empty() || name.size() > 48) return std::nullopt;
    for (char c : name) {
      bool allowed =
          (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
      if (!allowed) return std::nullopt;
    }
    return name;
  }
  return std::nullopt;
}

std::filesystem::path Library::applicationPath() {
  std::filesystem::path support = Paths::dataHome();
  auto arguments = ProcessArguments::get();
  bool fixtureAsked =
      std::find(arguments.begin(), arguments.end(), "--sync-fixture") != arguments.end();
  auto fixture = fixtureName();
  if (fixtureAsked && !fixture) throw AppError("Invalid sync fixture name");
  if (fixture) return support / "QuorlFixtures" / *fixture / "library.sqlite3";
  return support / "Quorl" / "library.sqlite3";
}

// ---- Opening ---------------------------------------------------------------------------------

Library::Library(std::optional<std::filesystem::path> path, bool readOnly)
    : path_(std::move(path)), uploadClock_(std::make_shared<BootClock>()), readOnly_(readOnly),
      recallRankCache_(std::make_unique<RecallRankCache>()) {}

Library::~Library() {
  close();
}

void Library::close() {
  checkpointer_.reset();
  clearStatements();
  if (db_) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
  if (lockFD_ >= 0) {
    ::close(lockFD_);
    lockFD_ = -1;
  }
}

void Library::fail() const {
  throw AppError(db_ ? sqlite3_errmsg(db_) : "Out of memory");
}

Library::InstallationOwner Library::InstallationOwner::current() {
  return {{"/etc/machine-id", "/var/lib/dbus/machine-id"}, static_cast<std::uint32_t>(::getuid())};
}

namespace {

// The first machine id the files hold: 32 hexadecimal digits on the first line, as systemd and
// D-Bus write it (during early boot the file may read "uninitialized"). Empty when none does.
std::string machineID(const std::vector<std::filesystem::path>& files) {
  for (const std::filesystem::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    std::getline(in, line);
    if (line.size() == 32 && std::ranges::all_of(line, [](char c) {
          return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        })) {
      std::ranges::transform(line, line.begin(), [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      });
      return line;
    }
  }
  return {};
}

// What the file "owner" beside the installation identity holds: a digest of the machine id and
// the user, so that neither is written down.
std::string ownerDigest(const Library::InstallationOwner& owner) {
  return sha256Hex("Quorl installation owner\n" + machineID(owner.machineIDFiles) + "\n" +
                   std::to_string(owner.uid));
}

std::optional<std::string> readText(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::exists(file, error) && !error) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (error || (!in.good() && !in.eof())) {
    throw AppError(systemError("Couldn’t read the Quorl installation identity: "));
  }
  return text;
}

// An open descriptor, closed (and any lock on it dropped) when it goes.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// The installation identity in the folder "Device", made when missing and made anew when the
// folder belongs to another machine or user.
std::string settleInstallation(const std::filesystem::path& device,
                               const Library::InstallationOwner& owner) {
  Paths::createPrivateDirectories(device);
  // Two launches at once settle the identity one after the other.
  Descriptor folder{::open(device.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (folder.fd < 0 || ::flock(folder.fd, LOCK_EX) != 0) {
    throw AppError(systemError("Couldn’t read the Quorl installation identity: "));
  }

  std::filesystem::path identity = device / "installation";
  int fd = ::open(identity.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    std::string id = newID();
    bool written = ::write(fd, id.data(), id.size()) == static_cast<ssize_t>(id.size());
    bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!written || !synced) {
      std::filesystem::remove(identity);
      throw AppError(systemError("Couldn’t write the Quorl installation identity: "));
    }
  } else if (errno != EEXIST) {
    // Another process creating it first is fine; anything else is not.
    throw AppError(systemError("Couldn’t write the Quorl installation identity: "));
  }

  // The identity must not follow a restored copy of the folder.
  Paths::excludeFromBackups(device, "the Quorl installation identity");

  std::string text = readText(identity).value_or("");
  if (!isUUID(text)) throw AppError("Unreadable Quorl installation identity");

  // A copy of the whole data folder brings the identity along; on another machine, or for
  // another user, it is another installation, whose library is then a copy like any other. An
  // identity from before owners were recorded is taken to be this one's.
  const std::filesystem::path ownerFile = device / "owner";
  const std::string digest = ownerDigest(owner);
  const std::optional<std::string> recorded = readText(ownerFile);
  if (recorded && *recorded != digest) {
    text = newID();
    Paths::replaceFile(identity, text, "the Quorl installation identity");
  }
  if (recorded != digest) Paths::replaceFile(ownerFile, digest, "the Quorl installation identity");
  return text;
}

} // namespace

std::unique_ptr<Library> Library::openApplication() {
  return openApplication(InstallationOwner::current());
}

std::unique_ptr<Library> Library::openApplication(const InstallationOwner& owner) {
  std::filesystem::path path = applicationPath();
  std::string installation = settleInstallation(path.parent_path() / "Device", owner);
  return open(path, installation);
}

std::unique_ptr<Library> Library::open(std::optional<std::filesystem::path> path,
                                       std::optional<std::string> installation) {
  std::unique_ptr<Library> library(new Library(std::move(path), false));
  library->openWriter(installation);
  return library;
}

void Library::openWriter(const std::optional<std::string>& installation) {
  std::string path = ":memory:";
  if (path_) {
    Paths::createPrivateDirectories(path_->parent_path());
    lockFD_ = ::open(lockPath(*path_).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFD_ < 0 || ::flock(lockFD_, LOCK_EX | LOCK_NB) != 0) {
      throw AppError(std::string(writerLockedMessage));
    }
    // Created private before SQLite opens it, so its -wal and -shm files follow.
    int fd = ::open(path_->c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw AppError(systemError("Couldn’t create the library file: "));
    ::close(fd);
    path = path_->string();
  }
  // Without SQLite's own connection mutex, as for readers: the connection lock serialises every
  // use, and the mutex would otherwise be taken again for each column of each row read.
  if (sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    fail();
  }
  sqlite3_busy_timeout(db_, busyMilliseconds);
  RecallIndex::registerRecallFunctions(db_, true, recallRankCache_.get());
  // A draft with its undo history or a long chat spans megabytes: with the default 2 MB page cache
  // a save spills half-written pages to the log and reads them back. The cache grows only as used.
  // Incremental vacuuming takes effect for a new file only (an older one switches at its first
  // compaction): compaction then frees pages in short steps instead of one rebuild.
  script("PRAGMA auto_vacuum=INCREMENTAL; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
         "PRAGMA foreign_keys=ON; PRAGMA temp_store=FILE; PRAGMA cache_size=-32768; PRAGMA "
         "journal_size_limit=" +
         std::to_string(logLimitBytes) + ";");
  if (path_) startCheckpointer();
  migrate();
  // Attachments stored but not yet referred to (AssetCollection.cpp): state of this connection
  // alone, in a database of its own that lives in memory and takes part in its transactions.
  script("ATTACH DATABASE ':memory:' AS memory; "
         "CREATE TABLE memory.fresh_asset(id TEXT PRIMARY KEY);");
  watchChatList();
  if (installation) transaction([&] { checkInstallation(*installation); });
  SQLRows rows = query("SELECT replica FROM local_replica");
  if (rows.empty() || !rows.front().front()) {
    throw AppError("The library is missing its device identity");
  }
  replicaID_ = *rows.front().front();
  transaction([&] { interruptUnfinishedTurns(); });
}

void Library::startCheckpointer() {
  // The log holds a header of 24 bytes beside each page.
  const std::int64_t frameBytes = sqlInteger(query("PRAGMA page_size").at(0).at(0)).value() + 24;
  checkpointer_ =
      std::make_unique<Checkpointer>(*path_, static_cast<int>(logLimitBytes / frameBytes));
  sqlite3_wal_hook(db_, walHook, checkpointer_.get());
}

bool Library::switchJournal(std::string_view mode) {
  const std::string sql = "PRAGMA main.journal_mode=" + std::string(mode);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) fail();
  const int step = sqlite3_step(statement);
  std::string now;
  if (step == SQLITE_ROW)
    if (const auto* text = sqlite3_column_text(statement, 0))
      now = reinterpret_cast<const char*>(text);
  const int result = sqlite3_finalize(statement);
  // Leaving the log needs the file to itself; SQLite reports another connection at once.
  if (result == SQLITE_BUSY || result == SQLITE_LOCKED) return false;
  if (result != SQLITE_OK) fail();
  return std::ranges::equal(now, mode, [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

bool Library::withRollbackJournal(const std::function<void()>& body) {
  std::lock_guard lock(connectionLock_);
  if (!path_ || readOnly_ || !autocommit()) {
    body();
    return false;
  }
  // The checkpointer's own connection has the file open too, and would keep it in the log.
  sqlite3_wal_hook(db_, nullptr, nullptr);
  checkpointer_.reset();
  if (!switchJournal("delete")) {
    startCheckpointer();
    body();
    return false;
  }
  struct BackToLog {
    Library& library;
    ~BackToLog() {
      // Back under the log once no transaction holds the file. Should a reader that came in
      // meanwhile hold it past the busy timeout, the file stays under the rollback journal, as
      // safe for every write, until the writer's next open puts it back.
      try {
        if (library.switchJournal("wal")) library.startCheckpointer();
      } catch (const AppError&) {
        // As above: the journal stays, and the body's own outcome is what the caller hears.
      }
    }
  } back{*this};
  body();
  return true;
}

void Library::checkInstallation(const std::string& installation) {
  auto seen = localValue("installation");
  if (seen && *seen != installation) {
    // A copy of another installation's library: it becomes a new peer with sync paused.
    query("UPDATE local_replica SET replica=?", {newID()});
    query("DELETE FROM cloud_local WHERE key IN ('engine','zoneCursor')");
    setLocal("paused", "1");
    query("DELETE FROM setting WHERE key IN ('agentSpending','connections') OR key LIKE "
          "'catalog.%' OR key LIKE 'catalogDate.%'");
  }
  setLocal("installation", installation);
}

void Library::interruptUnfinishedTurns() {
  // Turns first: they are found by the states the next statement changes. Both statements reach
  // the live messages through the partial index `unfinished_messages` (SQLite uses a partial index
  // only when the query repeats its condition) and their turns through the turn's key, so an open
  // costs the live turns, never a pass over every message or turn.
  // A revision already at the ceiling (only a tampered file has one) stays there rather than
  // turning into an imprecise real: failing here would keep the library from opening at all.
  query(interruptedTurnsUpdate, {replicaID_});
  query(interruptedMessagesUpdate, {replicaID_});
}

std::unique_ptr<Library> Library::openReadOnly(const std::filesystem::path& path) {
  std::unique_ptr<Library> library(new Library(path, true));
  library->openReader();
  return library;
}

void Library::openReader() {
  // Reading a file in write-ahead log mode creates the log's index beside it, which a folder the
  // reader can't write refuses. Without a log there, no writer is running either (a writer keeps
  // its log until it closes, and couldn't create one there): the file is whole and can't change
  // while it is read, so it is opened immutable, which needs no index.
  std::string name = path_->string();
  int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
  const std::filesystem::path folder = path_->has_parent_path() ? path_->parent_path() : ".";
  std::error_code unknown;
  if (!std::filesystem::exists(name + "-wal", unknown) && !unknown &&
      ::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) != 0) {
    name = "file:" + percentEncode(name, "/") + "?immutable=1";
    flags |= SQLITE_OPEN_URI;
  }
  if (sqlite3_open_v2(name.c_str(), &db_, flags, nullptr) != SQLITE_OK) fail();
  // Agents may name any file: it must not be able to change itself through us. (The schema stays
  // trusted: SQLite 3.40's JSON functions are not marked innocuous, and the library's own partial
  // indexes and views use them.)
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_busy_timeout(db_, busyMilliseconds);
  RecallIndex::registerRecallFunctions(db_, true, recallRankCache_.get());
  prepareReadOnlySchema();
  for (const SQLRow& column : query("PRAGMA table_info(asset)")) {
    if (column.size() > 1 && column[1] == "png") legacyAssets_ = true;
  }
  sqlite3_progress_handler(db_, 2048, progressHandler, nullptr);
}

bool Library::hasWriter(const std::filesystem::path& path) {
  int fd = ::open(lockPath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    throw AppError("Couldn't check the library lock");
  }
  int result = ::flock(fd, LOCK_SH | LOCK_NB);
  int error = errno;
  ::close(fd);
  if (result == 0) return false;
  if (error == EWOULDBLOCK) return true;
  throw AppError("Couldn't check the library lock");
}

void Library::compactIfNeeded(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);
    throw AppError("Couldn't open the library for compaction");
  }
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> connection(db, sqlite3_close_v2);
  // The writer's transactions are short: wait for one under way rather than fail beside it.
  sqlite3_busy_timeout(db, busyMilliseconds);
  RecallIndex::registerRecallFunctions(db, true);
  // One integer the statement answers; its failure throws SQLite's own text.
  auto integer = [db](const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
      throw AppError(sqlite3_errmsg(db));
    }
    const int step = sqlite3_step(statement);
    const std::int64_t value = step == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : 0;
    sqlite3_finalize(statement);
    if (step != SQLITE_ROW) throw AppError(sqlite3_errmsg(db));
    return value;
  };
  auto run = [db](const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw AppError(sqlite3_errmsg(db));
    }
  };
  if (integer("SELECT page_size * freelist_count FROM pragma_page_size, pragma_freelist_count") <
      compactionThreshold) {
    return;
  }
  if (integer("PRAGMA auto_vacuum") != incrementalVacuum) {
    // Once for a library made before incremental vacuuming: the rebuild switches it on, and holds
    // the window's writes out for as long as it runs.
    run("PRAGMA auto_vacuum=INCREMENTAL");
    run("VACUUM");
  } else {
    // A few megabytes at a time, each step a transaction of its own, with a pause after it in which
    // a window's write waiting on its busy handler gets the lock: none waits for the whole.
    while (integer("PRAGMA freelist_count") > 0) {
      run(compactionStepSQL);
      std::this_thread::sleep_for(compactionPause);
    }
  }
  sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

// ---- Statements ------------------------------------------------------------------------------

void Library::clearStatements() {
  std::lock_guard lock(connectionLock_);
  for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
  statements_.clear();
}

std::size_t Library::cachedStatements() const {
  std::lock_guard lock(connectionLock_);
  return statements_.size();
}

Library::StatementUse Library::prepare(std::string_view sql) {
  if (auto cached = statements_.find(sql); cached != statements_.end()) {
    return StatementUse{cached->second, true};
  }
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, &tail) !=
      SQLITE_OK) {
    fail();
  }
  if (!statement) fail();
  // Texts of several statements are never cached; only the first runs here.
  if (!onlySpaceAfter(tail ? tail : sql.data() + sql.size(), sql.data() + sql.size())) {
    return StatementUse{statement, false};
  }
  if (statements_.size() >= statementCacheLimit) clearStatements();
  statements_.emplace(std::string(sql), statement);
  return StatementUse{statement, true};
}

Library::StatementUse::~StatementUse() {
  if (cached) {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
  } else {
    sqlite3_finalize(statement);
  }
}

SQLRows Library::query(std::string_view sql, const SQLArguments& arguments) {
  SQLRows rows;
  eachRow(sql, arguments, [&](sqlite3_stmt*, SQLRow& row) { rows.push_back(std::move(row)); });
  return rows;
}

void Library::eachRow(std::string_view sql, const SQLArguments& arguments,
                      const std::function<void(sqlite3_stmt*, SQLRow&)>& body) {
  SQLRow row;
  stepRows(sql, arguments, [&](sqlite3_stmt* statement) {
    const int columns = sqlite3_column_count(statement);
    row.clear();
    row.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) row.emplace_back(columnValue(statement, c));
    body(statement, row);
  });
}

void Library::eachStep(std::string_view sql, const SQLArguments& arguments,
                       const std::function<void(sqlite3_stmt*)>& body) {
  stepRows(sql, arguments, body);
}

template <class F>
void Library::stepRows(std::string_view sql, const SQLArguments& arguments, F&& body) {
  withStatement(sql, [&](sqlite3_stmt* statement) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      int index = static_cast<int>(i) + 1;
      int result = arguments[i]
                       // The arguments outlive the statement's use, which resets it.
                       ? sqlite3_bind_text(statement, index, arguments[i]->data(),
                                           static_cast<int>(arguments[i]->size()), SQLITE_STATIC)
                       : sqlite3_bind_null(statement, index);
      if (result != SQLITE_OK) fail();
    }
    int step;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) body(statement);
    if (step != SQLITE_DONE) fail();
  });
}

namespace {

// A blob is read as a blob: asking for its text would turn the column into a text for good, and
// a row's reader may still want its type.
std::optional<std::string_view> storedBytes(sqlite3_stmt* statement, int column) {
  const int type = sqlite3_column_type(statement, column);
  if (type == SQLITE_NULL) return std::nullopt;
  const auto* text = type == SQLITE_BLOB
                         ? static_cast<const char*>(sqlite3_column_blob(statement, column))
                         : reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return std::string_view(text ? text : "",
                          static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

} // namespace

std::optional<std::string_view> Library::columnView(sqlite3_stmt* statement, int column,
                                                    std::string& repaired) {
  const std::optional<std::string_view> value = storedBytes(statement, column);
  if (!value || isValidUTF8(*value)) return value;
  repaired = repairUTF8(*value);
  return repaired;
}

SQLValue Library::columnValue(sqlite3_stmt* statement, int column) {
  const std::optional<std::string_view> value = storedBytes(statement, column);
  if (!value) return std::nullopt;
  if (isValidUTF8(*value)) return SQLValue(std::in_place, *value);
  return repairUTF8(*value);
}

void Library::script(std::string_view sql) {
  std::lock_guard lock(connectionLock_);
  if (sql != "BEGIN" && sql != "BEGIN IMMEDIATE" && sql != "COMMIT" && sql != "ROLLBACK") {
    clearStatements();
  }
  std::string text(sql);
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail();
}

void Library::writeBlob(std::string_view bytes, std::string_view key, std::string_view sql) {
  withStatement(sql, [&](sqlite3_stmt* statement) {
    // Bound in place, not copied: attachments run to megabytes, and the statement's use
    // clears its bindings before the caller's bytes go.
    if (sqlite3_bind_blob64(statement, 1, bytes.data(), bytes.size(), SQLITE_STATIC) != SQLITE_OK ||
        sqlite3_bind_text(statement, 2, key.data(), static_cast<int>(key.size()), SQLITE_STATIC) !=
            SQLITE_OK) {
      fail();
    }
    int step;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    if (step != SQLITE_DONE) fail();
  });
}

std::optional<std::string> Library::readBlob(std::string_view sql, std::string_view key) {
  std::optional<std::string> bytes;
  withStatement(sql, [&](sqlite3_stmt* statement) {
    if (sqlite3_bind_text(statement, 1, key.data(), static_cast<int>(key.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK) {
      fail();
    }
    int step = sqlite3_step(statement);
    if (step == SQLITE_ROW) {
      if (sqlite3_column_type(statement, 0) != SQLITE_NULL) {
        const void* data = sqlite3_column_blob(statement, 0);
        auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, 0));
        bytes.emplace(data ? static_cast<const char*>(data) : "", size);
      }
    } else if (step != SQLITE_DONE) {
      fail();
    }
  });
  return bytes;
}

bool Library::autocommit() const {
  std::lock_guard lock(connectionLock_);
  return sqlite3_get_autocommit(db_) != 0;
}

std::int64_t Library::changes() const {
  std::lock_guard lock(connectionLock_);
  return sqlite3_changes64(db_);
}

std::int64_t Library::totalChanges() const {
  std::lock_guard lock(connectionLock_);
  return sqlite3_total_changes64(db_);
}

// ---- Transactions ----------------------------------------------------------------------------

void Library::runTransaction(const std::function<void()>& body) {
  std::lock_guard lock(connectionLock_);
  script(readOnly_ ? "BEGIN" : "BEGIN IMMEDIATE");
  auto discard = [&] {
    transactionUploads_ = UploadChanges{};
    changedAttachments_.clear();
  };
  try {
    body();
    // Once the writer's schema holds the kept listing rows, every commit leaves them up to date.
    if (!readOnly_ &&
        sqlite3_table_column_metadata(db_, "main", "chat_listing", nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr) == SQLITE_OK) {
      ChatListings(*this).refreshStale();
    }
    script("COMMIT");
  } catch (...) {
    try {
      script("ROLLBACK");
    } catch (const AppError&) {
      // The body's (or the commit's) failure is the one to report.
    }
    discard();
    throw;
  }
  // Observers run with the lock still held, before anything else can touch the library.
  std::set<std::string> attachments = std::move(changedAttachments_);
  UploadChanges uploads = std::move(transactionUploads_);
  discard();
  for (const std::string& id : attachments) attachmentNotices_.emit(id);
  if (uploadChanged_ && !uploads.empty()) {
    uploadSchedule_.commit(uploads, uploadClock_->now());
    uploadChanged_();
  }
}

void Library::observeUploads(std::function<void()> observer) {
  std::lock_guard lock(connectionLock_);
  uploadChanged_ = std::move(observer);
  uploadSchedule_ = UploadSchedule{};
}

UploadSchedule Library::uploadSchedule() const {
  std::lock_guard lock(connectionLock_);
  return uploadSchedule_;
}

void Library::setUploadClock(std::shared_ptr<const Clock> clock) {
  std::lock_guard lock(connectionLock_);
  uploadClock_ = std::move(clock);
}

std::shared_ptr<const Clock> Library::uploadClock() const {
  std::lock_guard lock(connectionLock_);
  return uploadClock_;
}

bool Library::takeReadyUploads() {
  std::lock_guard lock(connectionLock_);
  return uploadSchedule_.takeReady(uploadClock_->now());
}

// ---- The kept chat list ------------------------------------------------------------------------

void Library::watchChatList() {
  // The cursor and target, which a window writes on every move, leave the list as it is.
  watchWrites(chatWrites_, "quorl_chat_written", "chat_list", "chat", "id,title,pin,modified");
  // Every change of the recall indexes goes through their documents' table. A file that kept an
  // older index of its own has none, and its row sizes are never kept.
  if (query("SELECT 1 FROM sqlite_master WHERE type='table' AND name='recall_docs'").empty())
    return;
  watchWrites(recallWrites_, "quorl_recall_written", "recall_docs", "recall_docs", "");
}

void Library::watchWrites(WriteCount& count, const char* function, std::string_view triggers,
                          std::string_view table, std::string_view updated) {
  // Direct-only, so the file's own triggers and views can't call it; temporary triggers may.
  if (sqlite3_create_function_v2(db_, function, 0, SQLITE_UTF8 | SQLITE_DIRECTONLY, &count,
                                 countWrite, nullptr, nullptr, nullptr) != SQLITE_OK) {
    fail();
  }
  std::string sql;
  for (const std::string_view event : {"insert", "update", "delete"}) {
    std::string on = event == "insert" ? "INSERT" : event == "delete" ? "DELETE" : "UPDATE";
    if (event == "update" && !updated.empty()) on.append(" OF ").append(updated);
    sql.append("CREATE TEMP TRIGGER ").append(triggers).append("_").append(event);
    sql.append(" AFTER ").append(on).append(" ON ").append(table);
    sql.append(" BEGIN\n  SELECT ").append(function).append("();\nEND;\n");
  }
  script(sql);
  count.watched = true;
}

void Library::countWrite(sqlite3_context* context, int, sqlite3_value**) {
  auto* count = static_cast<WriteCount*>(sqlite3_user_data(context));
  ++count->writes;
  count->inOpenTransaction = true;
}

bool Library::writtenInOpenTransaction(WriteCount& count) {
  if (sqlite3_get_autocommit(db_)) count.inOpenTransaction = false;
  return count.inOpenTransaction;
}

std::int64_t Library::dataVersion() {
  std::int64_t version = 0;
  withStatement("PRAGMA data_version", [&](sqlite3_stmt* statement) {
    if (sqlite3_step(statement) != SQLITE_ROW) fail();
    version = sqlite3_column_int64(statement, 0);
  });
  return version;
}

Library::WriteStamp Library::chatListStamp() {
  std::lock_guard lock(connectionLock_);
  return WriteStamp{.dataVersion = dataVersion(), .writes = chatWrites_.writes};
}

std::optional<Library::WriteStamp> Library::recallIndexStamp() {
  std::lock_guard lock(connectionLock_);
  if (writtenInOpenTransaction(recallWrites_)) return std::nullopt;
  // A writer counts its own writes only where the documents' table is watched (watchChatList).
  if (!readOnly_ && !recallWrites_.watched) return std::nullopt;
  return WriteStamp{.dataVersion = dataVersion(), .writes = recallWrites_.writes};
}

void Library::keepChatList(const WriteStamp& stamp,
                           std::shared_ptr<const std::vector<Chat>> chats) {
  std::lock_guard lock(connectionLock_);
  if (writtenInOpenTransaction(chatWrites_)) {
    keptChatList_.reset();
    return;
  }
  keptChatList_ = KeptChatList{stamp, std::move(chats)};
}

// ---- Settings --------------------------------------------------------------------------------

void Library::storeSetting(std::string_view key, std::string_view json) {
  std::lock_guard lock(connectionLock_);
  query("INSERT INTO setting(key,value) VALUES(?,?)\n"
        "ON CONFLICT(key) DO UPDATE SET value=excluded.value WHERE setting.value != excluded.value",
        {std::string(key), std::string(json)});
  localSettingChanges_ += sqlite3_changes64(db_);
}

std::optional<std::string> Library::settingText(std::string_view key) {
  SQLRows rows = query("SELECT value FROM setting WHERE key=?", {std::string(key)});
  if (rows.empty()) return std::nullopt;
  return rows.front().front();
}

// Machine-local replication values (account, pause flag, seeding flags); never replicated.
std::optional<std::string> Library::localValue(std::string_view key) {
  auto rows = query("SELECT value FROM cloud_local WHERE key=?", {std::string(key)});
  if (rows.empty() || rows.front().empty()) return std::nullopt;
  return rows.front().front();
}

void Library::setLocal(std::string_view key, std::string_view value) {
  query("INSERT OR REPLACE INTO cloud_local(key,value) VALUES(?,?)",
        {std::string(key), std::string(value)});
}

std::string Library::digest(std::string_view bytes) {
  return sha256Hex(bytes);
}

} // namespace quorl
