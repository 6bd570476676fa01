#pragma once

// The library: one SQLite file holding everything the user keeps. One writer per file on the
// machine (an exclusive flock on the file named after the library plus ".lock"), any number of
// readers beside it.
//
// This type is the store's frame: opening and closing, statements, transactions, the schema steps,
// settings and the writer's checkpoints. Every topic (chats, drafts, tags, fields, attachments,
// recall, ...) is a type of its own that takes the library: `ChatStore(library).chat(id)`.
//
// Invariants kept here:
// - One writer per file: `openWriter` takes the lock with LOCK_NB, so a second writer fails at
//   once ("Couldn’t open the library for writing. ..."), and holds it until `close`. A library in
//   memory has no lock. A reader (`openReader`) never takes the lock and never migrates: it only
//   adds TEMP views for what an older file lacks (`prepareReadOnlySchema`).
// - Transactions are not nested: `transaction` runs BEGIN IMMEDIATE (plain BEGIN on a reader),
//   which SQLite refuses inside an open one; `joiningTransaction` runs inside the caller's.
// - The work a transaction notes (`transactionUploads`, `changedAttachments`) is emptied when it
//   ends either way; only after COMMIT does `runTransaction` emit one attachment notice per id and,
//   when an observer is set (`observeUploads`) and the uploads are not empty, commit them to the
//   `UploadSchedule` and call the observer, all with the connection lock still held. A rollback,
//   or a failed COMMIT, hands over nothing. Work noted outside any transaction is handed over, or
//   dropped, with the next one.
// - Checkpoints run beside the writer's commits: for a library on disk, `walHook` replaces the
//   automatic one and, once the log holds 4000 pages, asks the `Checkpointer`, which runs a
//   PASSIVE checkpoint on its own connection and thread. Requests made before one starts share it;
//   what it cannot copy now (frames open readers still need) waits for a later request. Its
//   failures are not reported. Only when the log passes 64 MiB (the passive copies fell behind a
//   writer that never pauses) does the commit that passed it wait for a RESTART checkpoint on the
//   writer's connection, at most a quarter second for readers; a failed one is retried 4000 pages
//   later. `journal_size_limit` trims the log file back to 64 MiB when it restarts, so the file
//   stays within the limit and one transaction. `waitForCheckpoints` waits until every request so
//   far has run; `close` drops pending requests, and SQLite checkpoints on its own when the
//   writer's connection closes as the file's last. `compactIfNeeded` works on a connection of its
//   own: libraries are made with incremental vacuuming, so it frees pages in short steps with
//   pauses in which the writer gets in (an older file switches over with one VACUUM), and ends
//   with a TRUNCATE checkpoint.
// - Schema steps are numbered and, once shipped, never change: `migrate` refuses a file newer
//   than `supportedVersion` (`LibraryVersionError`), runs each missing step in a transaction of
//   its own that also sets user_version (a file below 2 reruns step 1), then creates the
//   additions the file lacks (`createAdditions`) without moving its version.
// - The writer's open costs what it changes, not the size of the library: each of its statements
//   reaches its rows through an index (the unfinished turns `interruptUnfinishedTurns` ends through
//   `unfinished_messages`). Only an addition the file lacks costs a pass over its table, once.
// - The kept chat list is the list as the file holds it whenever its stamp still matches: every
//   commit of another connection moves SQLite's data version, every write of this connection to
//   the list's columns moves `chatWrites_` (the writer's temporary triggers; a reader can't
//   write), and a list read after such a write in a transaction still open is not kept
//   (`keepChatList`). The recall index's stamp is kept the same way, with `recallWrites_` counting
//   every write to the recall documents, for the row sizes ranking keeps (`recallRankCache`).

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Cache.hpp"
#include "QuorlCore/Platform/Clock.hpp"
#include "QuorlCore/Platform/JSON.hpp"
#include "QuorlCore/Platform/Signal.hpp"
#include "QuorlCore/Platform/TextMap.hpp"
#include "QuorlCore/Store/LibrarySchema.hpp"
#include "QuorlCore/Store/UploadSchedule.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_context;
struct sqlite3_stmt;
struct sqlite3_value;

namespace quorl {

struct Chat;
struct ExtractedPDF;
class RecallRankCache;
// rows of optional texts, one entry per result column.
using SQLValue = std::optional<std::string>;
using SQLArguments = std::vector<SQLValue>;
using SQLRow = std::vector<SQLValue>;
using SQLRows = std::vector<SQLRow>;

// A column read back as a whole decimal integer, or a finite number; none for NULL or other text.
std::optional<std::int64_t> sqlInteger(const SQLValue& text);
std::optional<double> sqlNumber(const SQLValue& text);
// The shortest decimal text that reads back as the same double, as SQL arguments carry numbers.
std::string sqlText(double value);

class Library {
 public:
  // ---- Location and opening ------------------------------------------------------------------

  // The application's library under the user's data folder (or a sync fixture's).
  [[nodiscard]] static std::filesystem::path applicationPath();
  // The fixture named after "--sync-fixture" on the command line, when it is a valid name.
  [[nodiscard]] static std::optional<std::string> fixtureName();

  // The machine and user an installation identity belongs to: the machine id is the first one
  // that `machineIDFiles` holds; without any, the identity belongs to the user alone.
  struct InstallationOwner {
    std::vector<std::filesystem::path> machineIDFiles;
    std::uint32_t uid = 0;
    // systemd's machine id, then D-Bus's copy of it, and the process's real user.
    static InstallationOwner current();
  };
  // The application's writable library, with the installation identity beside it. An identity
  // that a copied data folder brought from another machine or user is replaced by a new one.
  static std::unique_ptr<Library> openApplication();
  static std::unique_ptr<Library> openApplication(const InstallationOwner& owner);
  // A writer; without a path the library lives in memory. Without an installation text the
  // copied-library check is skipped.
  static std::unique_ptr<Library> open(std::optional<std::filesystem::path> path,
                                       std::optional<std::string> installation = std::nullopt);
  // A reader: no lock, no migration; statements stop when the calling operation is cancelled.
  static std::unique_ptr<Library> openReadOnly(const std::filesystem::path& path);
  // Whether a writer holds the library's lock right now.
  [[nodiscard]] static bool hasWriter(const std::filesystem::path& path);
  // Reclaims free pages when at least 16 MiB are free, on a connection of its own.
  static void compactIfNeeded(const std::filesystem::path& path);

  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  const std::optional<std::filesystem::path>& path() const { return path_; }
  const std::string& replicaID() const { return replicaID_; }
  bool readOnly() const { return readOnly_; }
  // A reader found attachment bytes still as Base64 text in the column "png".
  bool legacyAssets() const { return legacyAssets_; }

  // ---- Statements ------------------------------------------------------------------------------

  // Runs one statement; a text of several runs only its first (scripts belong to `script`).
  SQLRows query(std::string_view sql, const SQLArguments& arguments = {});
  // Runs one statement and hands each row to `body` as it is stepped, with the statement for
  // columns that must be read in their own type; `body` may take the row's texts.
  void eachRow(std::string_view sql, const SQLArguments& arguments,
               const std::function<void(sqlite3_stmt*, SQLRow&)>& body);
  // The same, handing over only the statement: for readers that take a few columns, or take them
  // where they lie (`columnView`) rather than as a row of copies.
  void eachStep(std::string_view sql, const SQLArguments& arguments,
                const std::function<void(sqlite3_stmt*)>& body);
  // A column of the current row as `eachRow` reads it: none for NULL, a blob's bytes as they are,
  // text that isn't valid UTF-8 repaired. The view lies in the statement until it steps again,
  // or in `repaired`.
  [[nodiscard]] static std::optional<std::string_view>
  columnView(sqlite3_stmt* statement, int column, std::string& repaired);
  [[nodiscard]] static SQLValue columnValue(sqlite3_stmt* statement, int column);
  // Runs every statement of the text.
  void script(std::string_view sql);
  // Runs `body` with the prepared statement of `sql`, cached when the text is one statement.
  // A template, so the statement path of every query allocates nothing for the call itself.
  template <class F> void withStatement(std::string_view sql, F&& body) {
    std::lock_guard lock(connectionLock_);
    StatementUse use{prepare(sql)};
    body(use.statement);
  }
  void clearStatements();
  [[nodiscard]] std::size_t cachedStatements() const;
  // Binds the bytes as blob 1 and the key as text 2 and runs the statement to its end.
  void writeBlob(std::string_view bytes, std::string_view key, std::string_view sql);
  // Binds the key as text 1 and reads the first column of the first row as bytes.
  [[nodiscard]] std::optional<std::string> readBlob(std::string_view sql, std::string_view key);
  // True while no transaction is open on the connection.
  [[nodiscard]] bool autocommit() const;
  // SQLite's count of rows changed by the last statement, and by the connection since it opened.
  [[nodiscard]] std::int64_t changes() const;
  [[nodiscard]] std::int64_t totalChanges() const;
  // Waits until a checkpoint the log asked for has run (tests and benchmarks).
  void waitForCheckpoints();

  // ---- Transactions ----------------------------------------------------------------------------

  // BEGIN IMMEDIATE (plain BEGIN on a reader), the body, COMMIT; then one notice per changed
  // attachment and the upload hand-over. Not nested: a transaction inside another fails at BEGIN.
  template <class F> auto transaction(F&& body) -> decltype(body()) {
    using Result = decltype(body());
    if constexpr (std::is_void_v<Result>) {
      runTransaction([&] { body(); });
    } else {
      std::optional<Result> result;
      runTransaction([&] { result.emplace(body()); });
      return std::move(*result);
    }
  }
  // Runs `body`, which opens its own transactions, with the file under a rollback journal instead
  // of the log, when this connection is the file's only one; returns whether it was. The log
  // holds every page a transaction writes, new ones included, until it commits, so one
  // transaction that writes a whole library would leave a log as large as the library. A
  // rollback journal keeps only the old contents of pages the file had before, and the file's
  // size to cut it back to: nothing for what a transaction adds, never more than the file was.
  // While another connection has the file open (a reader, the agents' server), the journal
  // can't be changed: `body` then runs under the log, as every other write does. Not inside a
  // transaction.
  bool withRollbackJournal(const std::function<void()>& body);

  // Runs `body` inside the open transaction, or in one of its own when none is open.
  template <class F> auto joiningTransaction(F&& body) -> decltype(body()) {
    std::lock_guard lock(connectionLock_);
    if (autocommit()) return transaction(std::forward<F>(body));
    return body();
  }

  // The observer runs after commits that left uploads pending; setting it empties the schedule.
  void observeUploads(std::function<void()> observer);
  [[nodiscard]] UploadSchedule uploadSchedule() const;
  // The clock the schedule counts on; tests replace it.
  void setUploadClock(std::shared_ptr<const Clock> clock);
  [[nodiscard]] std::shared_ptr<const Clock> uploadClock() const;
  // Consumes what is due now on the schedule's clock (`UploadSchedule::takeReady`); whether
  // anything was.
  bool takeReadyUploads();

  // Work noted by the writes of the running transaction.
  UploadChanges& transactionUploads() { return transactionUploads_; }
  std::set<std::string>& changedAttachments() { return changedAttachments_; }
  // One notice per changed attachment identifier after each commit.
  Signal<std::string>& attachmentNotices() { return attachmentNotices_; }

  // The lock that guards the connection; hold it to make several calls one unit.
  std::recursive_mutex& connectionLock() const { return connectionLock_; }

  // ---- Settings and JSON -----------------------------------------------------------------------

  template <class T> void set(std::string_view key, const T& value) {
    std::string json = encode(value);
    joiningTransaction([&] { storeSetting(key, json); });
  }
  // The stored value decoded as T, or the default when there is none. A stored value of another
  // shape fails rather than falling back.
  template <class T> [[nodiscard]] T setting(std::string_view key, T defaultValue) {
    auto json = settingText(key);
    if (!json) return defaultValue;
    return decode<T>(*json);
  }
  void storeSetting(std::string_view key, std::string_view json);
  [[nodiscard]] std::optional<std::string> settingText(std::string_view key);
  std::int64_t localSettingChanges() const { return localSettingChanges_; }

  template <class T> [[nodiscard]] std::string encode(const T& value) const {
    return encodeJSON(value);
  }
  template <class T> [[nodiscard]] T decode(std::string_view json) const {
    return decodeJSON<T>(json);
  }

  // ---- Schema (LibrarySchema.cpp) --------------------------------------------------------------

  static constexpr std::int64_t supportedVersion = 15;
  [[nodiscard]] std::int64_t schemaVersion();
  void migrate();
  void prepareReadOnlySchema();
  [[nodiscard]] static const std::string& assetReferenceView();
  [[nodiscard]] static std::string toolImageRows(std::string_view json);
  [[nodiscard]] static const std::string& sharedFieldMigration();
  [[nodiscard]] static const std::string& replicaAssetReferenceView();
  [[nodiscard]] static const std::string& storageMigration();
  [[nodiscard]] static const std::string& pendingAssetWorkView();
  // What the writer's open runs on this device's unfinished turns (the replica bound as ?1): the
  // turns get a new revision to upload, then the messages become interrupted. The state test is
  // the condition of the partial index `unfinished_messages`, word for word, so both reach the
  // live messages through it.
  static constexpr std::string_view interruptedTurnsUpdate =
      "UPDATE turn_version SET revision=revision+(revision<9223372036854775807),dirty=1 "
      "WHERE owner=?1 AND id IN "
      "(SELECT id FROM message WHERE state IN ('streaming','queued','awaitingTool'))";
  static constexpr std::string_view interruptedMessagesUpdate =
      "UPDATE message SET state='interrupted' WHERE state IN ('streaming','queued','awaitingTool') "
      "AND EXISTS(SELECT 1 FROM turn_version v WHERE v.id=message.id AND v.owner=?1)";

  // ---- Values that stay on this device (Library.cpp) ------------------------------------------

  [[nodiscard]] std::optional<std::string> localValue(std::string_view key);
  void setLocal(std::string_view key, std::string_view value);
  // Lower-case hexadecimal SHA-256: attachment identifiers, record names, digests.
  [[nodiscard]] static std::string digest(std::string_view bytes);

  // ---- Caches ----------------------------------------------------------------------------------

  // Entries hold the text behind a pointer: the cache hands out copies.
  Cache<std::string, std::shared_ptr<const ExtractedPDF>>& pdfTexts() { return pdfTexts_; }
  Cache<std::string, std::int64_t>& textSizes() { return textSizes_; }

  // What a kept reading was read from: SQLite's data version, which moves with each commit of
  // another connection or process, and a count of this connection's own writes to what was read
  // (counted by temporary triggers). Equal stamps mean the same contents.
  struct WriteStamp {
    std::int64_t dataVersion = 0;
    std::uint64_t writes = 0;
    friend bool operator==(const WriteStamp&, const WriteStamp&) = default;
  };
  // The chat list's: its writes are those to a chat's id, title, pin or time.
  [[nodiscard]] WriteStamp chatListStamp();
  // The recall index's: its writes are those to the recall documents. None when this connection
  // wrote them in the transaction still open, whose rollback would bring back older documents
  // without moving the stamp.
  [[nodiscard]] std::optional<WriteStamp> recallIndexStamp();
  // What quorl_rank keeps on this connection from one search to the next; none on connections
  // opened elsewhere.
  RecallRankCache& recallRankCache() { return *recallRankCache_; }
  // The chat list as last read (`ChatStore::chats`) and the stamp taken before reading it.
  struct KeptChatList {
    WriteStamp stamp;
    std::shared_ptr<const std::vector<Chat>> chats;
  };
  [[nodiscard]] const std::optional<KeptChatList>& keptChatList() const { return keptChatList_; }
  // Keeps a list read under `stamp`, unless this connection wrote chats in the transaction still
  // open: its rollback would bring back an older list without moving the stamp.
  void keepChatList(const WriteStamp& stamp, std::shared_ptr<const std::vector<Chat>> chats);

 private:
  explicit Library(std::optional<std::filesystem::path> path, bool readOnly);
  // A prepared statement for one use: a cached one is reset and unbound afterwards, whether the
  // use succeeded or failed; an uncached one (a text of several statements) is finalised.
  struct StatementUse {
    StatementUse(sqlite3_stmt* prepared, bool inCache) : statement(prepared), cached(inCache) {}
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;
    ~StatementUse();
    sqlite3_stmt* statement;
    bool cached;
  };
  StatementUse prepare(std::string_view sql);
  // Binds the arguments and steps the statement to its end, `body` seeing each row.
  template <class F> void stepRows(std::string_view sql, const SQLArguments& arguments, F&& body);

  void runTransaction(const std::function<void()>& body);
  // Sets the main file's journal mode; false when another connection's lock refused it.
  bool switchJournal(std::string_view mode);
  void startCheckpointer();
  void openWriter(const std::optional<std::string>& installation);
  void openReader();
  void checkInstallation(const std::string& installation);
  void interruptUnfinishedTurns();
  [[noreturn]] void fail() const;
  void close();

  // Copies the write-ahead log back into the file on a connection and thread of its own, so no
  // commit waits for a checkpoint.
  class Checkpointer;
  std::unique_ptr<Checkpointer> checkpointer_;
  static int walHook(void* checkpointer, sqlite3*, const char*, int pages);

  std::optional<std::filesystem::path> path_;
  sqlite3* db_ = nullptr;
  mutable std::recursive_mutex connectionLock_;
  TextMap<sqlite3_stmt*> statements_;
  std::int64_t localSettingChanges_ = 0;
  UploadSchedule uploadSchedule_;
  std::function<void()> uploadChanged_;
  std::shared_ptr<const Clock> uploadClock_;
  UploadChanges transactionUploads_;
  Signal<std::string> attachmentNotices_;
  std::set<std::string> changedAttachments_;
  int lockFD_ = -1;
  bool readOnly_;
  bool legacyAssets_ = false;
  std::string replicaID_;
  // Entries hold the text behind a pointer: the cache hands out copies.
  Cache<std::string, std::shared_ptr<const ExtractedPDF>> pdfTexts_{32 * 1024 * 1024};
  Cache<std::string, std::int64_t> textSizes_{0};
  std::optional<KeptChatList> keptChatList_;
  // This connection's writes to one table, counted by temporary triggers (`watchWrites`).
  struct WriteCount {
    bool watched = false;
    std::uint64_t writes = 0;
    // Set by every counted write, cleared once no transaction is open.
    bool inOpenTransaction = false;
  };
  // To the chat list's columns, and to the recall documents.
  WriteCount chatWrites_;
  WriteCount recallWrites_;
  std::unique_ptr<RecallRankCache> recallRankCache_;
  std::int64_t dataVersion();
  void watchChatList();
  // Counts every write to `table` (its updates only of `updated` columns, when named) in `count`,
  // through the direct-only function `function` that triggers named `triggers`_insert, _update
  // and _delete call.
  void watchWrites(WriteCount& count, const char* function, std::string_view triggers,
                   std::string_view table, std::string_view updated);
  // Whether `count`'s table was written in the transaction still open.
  bool writtenInOpenTransaction(WriteCount& count);
  static void countWrite(sqlite3_context* context, int, sqlite3_value**);
};

} // namespace quorl
