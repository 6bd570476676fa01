#pragma once

// The library: one SQLite file holding everything the user keeps. One writer per file on the
// machine (an exclusive flock on LIBRARY.lock), any number of readers beside it.

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Cache.hpp"
#include "QuorlCore/Platform/Cancellation.hpp"
#include "QuorlCore/Platform/Clock.hpp"
#include "QuorlCore/Platform/JSON.hpp"
#include "QuorlCore/Platform/Signal.hpp"
#include "QuorlCore/Platform/TextMap.hpp"
#include "QuorlCore/Replica/UploadSchedule.hpp"
#include "QuorlCore/Fields/TurnVersions.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace quorl {

// SQL runs with text arguments only (numbers and flags as decimal text, NULL as none) and returns
// rows of optional texts, one entry per result column.
using SQLValue = std::optional<std::string>;
using SQLArguments = std::vector<SQLValue>;
using SQLRow = std::vector<SQLValue>;
using SQLRows = std::vector<SQLRow>;

// A library whose schema is newer than this build.
class LibraryVersionError : public AppError {
 public:
  LibraryVersionError(std::int64_t found, std::int64_t supported);
  std::int64_t found() const { return found_; }
  std::int64_t supported() const { return supported_; }

 private:
  std::int64_t found_;
  std::int64_t supported_;
};

class Library {
 public:
  struct PDFText {
    std::string text;
    friend bool operator==(const PDFText&, const PDFText&) = default;
  };

  // ---- Location and opening ------------------------------------------------------------------

  // The application's library under the user's data folder (or a sync fixture's).
  static std::filesystem::path appURL();
  // The fixture named after "--sync-fixture" on the command line, when it is a valid name.
  static std::optional<std::string> fixtureName();

  // The application's writable library, with the installation identity beside it.
  static std::unique_ptr<Library> openApplication();
  // A writer; without a url the library lives in memory. Without an installation text the
  // copied-library check is skipped.
  static std::unique_ptr<Library> open(std::optional<std::filesystem::path> url,
                                       std::optional<std::string> installation = std::nullopt);
  // A reader: no lock, no migration; statements stop when the calling operation is cancelled.
  static std::unique_ptr<Library> openReadOnly(const std::filesystem::path& url);
  // Whether a writer holds the library's lock right now.
  static bool hasWriter(const std::filesystem::path& url);
  // Reclaims free pages when at least 16 MiB are free, on a connection of its own.
  static void compactIfNeeded(const std::filesystem::path& url);

  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  const std::optional<std::filesystem::path>& url() const { return url_; }
  const std::string& replicaID() const { return replicaID_; }
  bool readOnly() const { return readOnly_; }
  // A reader found attachment bytes still as Base64 text in the column "png".
  bool legacyAssets() const { return legacyAssets_; }

  // ---- Statements ------------------------------------------------------------------------------

  // Runs one statement; a text of several runs only its first (scripts belong to `script`).
  SQLRows query(std::string_view sql, const SQLArguments& arguments = {});
  // Runs every statement of the text.
  void script(std::string_view sql);
  // Runs `body` with the prepared statement of `sql`, cached when the text is one statement.
  void withStatement(std::string_view sql, const std::function<void(sqlite3_stmt*)>& body);
  void clearStatements();
  std::size_t cachedStatements() const;
  // Binds the bytes as blob 1 and the key as text 2 and runs the statement to its end.
  void writeBlob(std::string_view bytes, std::string_view key, std::string_view sql);
  // Binds the key as text 1 and reads the first column of the first row as bytes.
  std::optional<std::string> readBlob(std::string_view sql, std::string_view key);
  // True while no transaction is open on the connection.
  bool autocommit() const;
  // SQLite's count of rows changed by the last statement, and by the connection since it opened.
  std::int64_t changes() const;
  std::int64_t totalChanges() const;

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
  // Runs `body` inside the open transaction, or in one of its own when none is open.
  template <class F> auto joiningTransaction(F&& body) -> decltype(body()) {
    std::lock_guard lock(connectionLock_);
    if (autocommit()) return transaction(std::forward<F>(body));
    return body();
  }

  // The observer runs after commits that left uploads pending; setting it empties the schedule.
  void observeUploads(std::function<void()> observer);
  CloudUploadSchedule uploadSchedule() const;
  // The clock the schedule counts on; tests replace it.
  void setUploadClock(std::shared_ptr<const Clock> clock);

  // Work noted by the writes of the running transaction.
  CloudUploadChanges& transactionUploads() { return transactionUploads_; }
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
  template <class T> T setting(std::string_view key, T defaultValue) {
    auto json = settingText(key);
    if (!json) return defaultValue;
    return decode<T>(*json);
  }
  void storeSetting(std::string_view key, std::string_view json);
  std::optional<std::string> settingText(std::string_view key);
  std::int64_t localSettingChanges() const { return localSettingChanges_; }

  template <class T> std::string encode(const T& value) const { return encodeJSON(value); }
  template <class T> T decode(std::string_view json) const { return decodeJSON<T>(json); }

  // ---- Schema (LibrarySchema.cpp) --------------------------------------------------------------

  static constexpr std::int64_t supportedVersion = 15;
  std::int64_t schemaVersion();
  void migrate();
  void prepareReadOnlySchema();
  static const std::string& assetReferenceView();
  static std::string toolImageRows(std::string_view json);

  // ---- Recall search (Recall.cpp) --------------------------------------------------------------

  static void registerRecallFunctions(sqlite3* db, bool innocuous);
  static const std::string& recallMigration();
  static const std::string& prefixSearchMigration();
  void prepareRecall(bool literalPrefixes);

  // ---- Shared fields and attachment storage schema ---------------------------------------------

  static const std::string& sharedFieldMigration();
  static const std::string& replicaAssetReferenceView();
  static const std::string& storageMigration();
  static const std::string& pendingAssetWorkView();

  // ---- Replica bookkeeping ---------------------------------------------------------------------

  std::optional<std::string> localValue(std::string_view key);
  void setLocal(std::string_view key, std::string_view value);
  // Lower-case hexadecimal SHA-256: attachment identifiers, record names, digests.
  static std::string digest(std::string_view bytes);

  // ---- Chats, messages and places (LibraryChats.cpp) --------------------------------------------

  // ---- Local draft rows (LocalDrafts.cpp) ------------------------------------------------------

  // ---- Shared fields: store, local changes, settings that travel (Fields/SharedFields.cpp,
  //      Fields/SharedSettings.cpp) ------------------------------------------------------------

  // ---- Turn versions and dispatch claims (Fields/TurnVersions.cpp) -----------------------------

  // Whether this device owns the turn.
  bool ownsRun(std::string_view id);
  // Dirty turns to upload, lowest ordinal first (ties by id), at most `limit`.
  std::vector<ReplicaTurn> pendingTurns(std::int64_t limit);
  // Clears the dirty flag of each uploaded turn that has not changed since it was read.
  void acknowledgeTurns(const std::vector<ReplicaTurn>& turns);
  // Merges turns fetched from other devices: new turns, newer revisions, turns waiting for their
  // parent, historical turns. Records the peer's checkpoint in the same transaction.
  void receive(const std::vector<ReplicaTurn>& turns, std::string_view peer,
               std::string_view checkpoint);
  // Steps of receiving: one turn, with the chats this batch already knows to exist.
  void receive(const ReplicaTurn& turn, std::set<std::string>& knownChats);
  std::optional<StoredVersion> existingVersion(const ReplicaTurn& turn);
  void mergeHistory(const ReplicaTurn& turn, std::int64_t localOrdinal);
  // Overwrites a stored message; its parent, role and chat stay.
  void replaceHistoricalMessage(const Message& replacement);
  // Of two versions of a historical message, the one every device keeps.
  static const Message& preferredHistory(const Message& a, const Message& b);
  // Whether this device may send the reply now: its own queued, unpruned reply in that chat.
  bool canDispatch(std::string_view reply, std::string_view chat);
  // True only for the one call that claims the reply.
  bool claimDispatch(std::string_view reply, std::string_view chat);

  // ---- Receiving shared fields (Fields/ReceiveFields.cpp) --------------------------------------

  // ---- Caches ----------------------------------------------------------------------------------

  Cache<std::string, PDFText>& pdfTexts() { return pdfTexts_; }
  Cache<std::string, std::int64_t>& textSizes() { return textSizes_; }

 private:
  explicit Library(std::optional<std::filesystem::path> url, bool readOnly);

  void runTransaction(const std::function<void()>& body);
  void openWriter(const std::optional<std::string>& installation);
  void openReader();
  void checkInstallation(const std::string& installation);
  void interruptUnfinishedTurns();
  [[noreturn]] void fail() const;
  void close();

  std::optional<std::filesystem::path> url_;
  sqlite3* db_ = nullptr;
  mutable std::recursive_mutex connectionLock_;
  TextMap<sqlite3_stmt*> statements_;
  std::int64_t localSettingChanges_ = 0;
  CloudUploadSchedule uploadSchedule_;
  std::function<void()> uploadChanged_;
  std::shared_ptr<const Clock> uploadClock_;
  CloudUploadChanges transactionUploads_;
  Signal<std::string> attachmentNotices_;
  std::set<std::string> changedAttachments_;
  int lockFD_ = -1;
  bool readOnly_;
  bool legacyAssets_ = false;
  std::string replicaID_;
  Cache<std::string, PDFText> pdfTexts_{32 * 1024 * 1024};
  Cache<std::string, std::int64_t> textSizes_{0};
};

} // namespace quorl
