#pragma once

// The cloud database on a server that speaks the CouchDB replication protocol (Apache CouchDB for
// real use), and the account side that signs in to it. Only sealed records ever reach the server.
//
// How the cloud's things map onto the server's:
// - A zone is a database, named from the account and the zone's name (`databaseName`): "quorl-",
//   the account and the zone reduced to lower-case letters, digits and "-", and the first ten hex
//   digits of a SHA-256 of both, so that two names that reduce alike still differ, and every
//   computer of the user derives the same name. Each database holds a `_local` document with a
//   random instance marker, written when the zone is made (or first read without one); `_local`
//   documents never show among the changes.
// - A record is a document whose `_id` is the record's name (a name beginning with "_" or "=" is
//   kept behind one "=", since the server reserves a leading "_"), `_rev` its change tag, and
//   {"recordType", "fields", "encrypted"} its content. A value is {"int": "<decimal text>"} (text,
//   so that JavaScript servers keep all 64 bits), {"double": n}, {"text": s}, {"bytes": Base64} or
//   {"asset": attachment name or null}; an asset's bytes are the document's attachment "f.<field>"
//   or "e.<field>" (application/octet-stream, sent inline as Base64). Assets are downloaded only
//   when all fields are asked for, each to a file of its own in a private temporary folder the
//   database owns and removes when it is destroyed. A changes page's files go sooner, when whole
//   records are next asked for from its token: its reader has taken them in by then.
// - A change token is "<instance marker>:<the server's sequence>". A token whose marker isn't the
//   zone's (the zone was deleted and made again, or the token is foreign) reads as
//   `changeTokenExpired`. A page of changes asks for one row more than it returns, so that
//   `moreComing` is exact on servers that don't report how many are pending. While revisions this
//   database wrote are still to show among the changes, a page lists revisions only and fetches
//   the documents it doesn't know in one `_all_docs` request: an uploading computer doesn't
//   download everything it sent.
// - Saves and deletions of one zone travel in one `_bulk_docs` request; fetches by id in one
//   `_all_docs` request with the ids as keys; a wait is a long-poll of `_changes` that this side
//   ends at the timeout (some servers ignore theirs) or within a tenth of a second of a cancel.
//
// Invariants kept here (CouchCloudDatabase.cpp):
// - A save under `ifServerRecordUnchanged` sends the record's change tag as `_rev` (none for a new
//   record), so the server itself refuses a stale one; a refused record carries the server's
//   current version. The overwriting policies read the current revision first and retry a save
//   that another writer raced.
// - The server has no transaction across documents. An atomic request first reads the revision
//   of every record and refuses all of them, writing nothing, when any precondition fails. A
//   writer that changes one of the records between that read and the write still makes that one
//   record fail alone while the others are saved: the window is one round trip long.
// - Nothing the server says is shown raw but its short "reason"; the password travels only in the
//   Authorization header and never in an address, a log or an error's sentence.
// - Every call blocks on the calling thread; calls from several threads at once are safe.

#include "QuorlCore/Platform/JSON.hpp"
#include "QuorlCore/Replica/CloudContainer.hpp"
#include "QuorlCore/Replica/CloudDatabase.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quorl {

class HTTPClient;
struct HTTPReply;
struct HTTPRequest;

// Where the server is and who signs in to it.
struct CouchServer {
  // "https://host[:port][/prefix]"; plain http only for this computer (see `checkedCouchURL`).
  std::string url;
  std::string user;
  std::string password;
};

// A record as the server's document: `_id` from the record name, `_rev` when `revision` is
// given, the type, plain and encrypted fields as typed values, and each asset's bytes inline as an
// attachment (read from its file here). A deletion is only `_id`, `_rev` and `_deleted`.
std::string couchDocument(const CloudRecord& record, const std::string& revision, bool deleted);
// A server's document as a record of `zoneName`: only the plain fields `keys` names when given,
// else every field, each asset's file fetched by `download` with the attachment's name. Throws a
// CloudError (internalError) for a document that doesn't read as a record.
CloudRecord couchRecord(const std::string& zoneName, const JSONValue& document,
                        const std::optional<std::vector<std::string>>& keys,
                        const std::function<std::filesystem::path(const std::string&)>& download);

// One row of a `_changes` answer: its sequence (text from CouchDB, a number from others), the
// document's id, whether it was deleted, the revision the row names first, and the document when
// the row carries one as an object. Nullopt for a row without a sequence.
struct CouchChangeRow {
  std::string sequence;
  std::string id;
  bool deleted = false;
  std::string revision;
  const JSONValue* document = nullptr;
};
std::optional<CouchChangeRow> couchChangeRow(const JSONValue& row);

// The sentence that refuses `url` as the server's address, or none when it may carry a password:
// a web address without a user, password, query or fragment, https unless its host is this
// computer (127.0.0.1, ::1, localhost). The settings check typed addresses with the same rule.
std::optional<std::string> couchAddressProblem(std::string_view url);
// The server's address without a trailing "/"; throws AppError with `couchAddressProblem`'s
// sentence when it is refused.
std::string checkedCouchURL(std::string_view url);

// What a client sent a server so far: HTTP requests made (answered or not), and the bytes of the
// request and answer bodies (headers left out).
struct CouchTraffic {
  std::uint64_t requests = 0;
  std::uint64_t bytesSent = 0;
  std::uint64_t bytesReceived = 0;
  friend bool operator==(const CouchTraffic&, const CouchTraffic&) = default;
};

// Sends requests through a client, counting them and their bodies; safe from any thread.
class CouchTrafficCounter {
 public:
  // `HTTPClient::fetchAndWait`, counted; a request that fails is counted too.
  HTTPReply fetchAndWait(HTTPClient& http, HTTPRequest request);
  CouchTraffic total() const;

 private:
  std::atomic<std::uint64_t> requests_{0};
  std::atomic<std::uint64_t> bytesSent_{0};
  std::atomic<std::uint64_t> bytesReceived_{0};
};

class CouchCloudDatabase final : public CloudDatabase {
 public:
  // `account`: the user's name as every computer of theirs knows it, part of each zone's database
  // name. `http`: a client to share; the database makes its own when none is given.
  CouchCloudDatabase(CouchServer server, std::string account,
                     std::shared_ptr<HTTPClient> http = nullptr);
  ~CouchCloudDatabase() override;
  CouchCloudDatabase(const CouchCloudDatabase&) = delete;
  CouchCloudDatabase& operator=(const CouchCloudDatabase&) = delete;

  // The database that holds `zone` of `account`.
  static std::string databaseName(std::string_view account, std::string_view zone);

  // Everything this database has sent since it was made; safe from any thread.
  CouchTraffic traffic() const;

  CloudRecord record(const CloudRecordID& id) override;
  void saveZone(const std::string& zoneName) override;
  bool zoneExists(const std::string& zoneName) override;
  void deleteZone(const std::string& zoneName) override;
  std::map<CloudRecordID, FetchResult>
  records(const std::vector<CloudRecordID>& ids,
          const std::optional<std::vector<std::string>>& desiredKeys) override;
  bool waitForChanges(const std::string& zoneName, const std::optional<std::string>& since,
                      std::chrono::milliseconds timeout, const CancellationToken& cancel) override;
  ZoneChanges recordZoneChanges(const std::string& zoneName,
                                const std::optional<std::string>& since,
                                const std::optional<std::vector<std::string>>& desiredKeys,
                                std::optional<std::size_t> resultsLimit) override;
  ModifyResult modifyRecords(const std::vector<CloudRecord>& saving,
                             const std::vector<CloudRecordID>& deleting, SavePolicy policy,
                             bool atomically) override;

 private:
  HTTPReply send(HTTPRequest request);
  // Sends without mapping transfer errors, counting the request and its bodies.
  HTTPReply counted(HTTPRequest request);
  HTTPRequest request(std::string method, std::string path) const;
  std::string address(std::string_view zone) const;
  // The zone's `_all_docs` rows for the records of `names`, with their documents when asked.
  HTTPReply allDocuments(const std::string& zoneName, const std::vector<std::string>& names,
                         bool withDocuments);
  // The zone's instance marker, written when missing. Throws `zoneNotFound`.
  std::string instance(const std::string& zoneName);
  // Per record name: its live revision, or none when the server doesn't hold it (never held or
  // deleted). Nullopt when the zone is missing.
  std::optional<std::map<std::string, std::string>>
  revisions(const std::string& zoneName, const std::vector<std::string>& names);
  // The records of `names` in one zone. Throws `zoneNotFound`.
  // Adds the files it downloads to `files` when given.
  std::map<std::string, FetchResult> fetch(const std::string& zoneName,
                                           const std::vector<std::string>& names,
                                           const std::optional<std::vector<std::string>>& keys,
                                           std::vector<std::filesystem::path>* files = nullptr);
  // A document as a record; downloads its assets unless `keys` names the fields wanted, and adds
  // their files to `files` when given.
  CloudRecord fromDocument(const std::string& zoneName, const JSONValue& document,
                           const std::optional<std::vector<std::string>>& keys,
                           std::vector<std::filesystem::path>* files = nullptr);
  // Removes the files of the changes page that ended at `token`.
  void removePageFiles(const std::string& zoneName, const std::string& token);
  std::filesystem::path download(const std::string& zoneName, const std::string& documentID,
                                 const std::string& revision, const std::string& attachment);
  // Writes one zone's records in one request, each over its revision in `revisionOf` (none: a new
  // document). Per record name the outcome, none for a conflict.
  std::map<std::string, std::optional<SaveResult>>
  write(const std::string& zoneName, const std::vector<const CloudRecord*>& records,
        const std::map<std::string, std::string>& revisionOf);

  // Remembers a revision this database wrote, so that reading the zone's changes doesn't
  // download it again; `ownWrite` forgets it once it is seen there.
  void wrote(const std::string& zoneName, const std::string& documentID,
             const std::string& revision);
  bool ownWrite(const std::string& zoneName, const std::string& documentID,
                const std::string& revision);
  bool hasOwnWrites();

  CouchServer server_;
  std::string account_;
  std::shared_ptr<HTTPClient> http_;
  std::mutex writtenMutex_;
  std::unordered_set<std::string> written_;
  std::mutex downloadsMutex_;
  std::optional<std::filesystem::path> downloads_;
  // The files of each changes page not yet read on from, by zone and the page's token.
  std::map<std::string, std::vector<std::filesystem::path>> pageFiles_;
  std::atomic<std::uint64_t> downloaded_{0};
  CouchTrafficCounter traffic_;
};

// The account on one such server: its status and confirmed name, and the user's private database.
class CouchCloudContainer final : public CloudContainer {
 public:
  // Throws AppError when `serverURL` may not carry the password (see `checkedCouchURL`).
  CouchCloudContainer(std::string serverURL, std::string user, std::string password,
                      std::string identifier);

  const std::string& identifier() const override { return identifier_; }
  // Asks the server's session with the name and password: noAccount when it refuses them (or
  // without a name), temporarilyUnavailable while it is down or busy; throws `networkUnavailable`
  // when it can't be reached.
  AccountStatus accountStatus() override;
  // The name the server confirms, or the configured name when the server runs without accounts.
  // Throws `notAuthenticated` when the server refuses the account.
  std::string userRecordName() override;
  CloudDatabase& privateDatabase() override { return *database_; }
  // Everything sent for this account so far: its database's traffic and the account's own.
  CouchTraffic traffic() const;

 private:
  CouchServer server_;
  std::string identifier_;
  std::shared_ptr<HTTPClient> http_;
  std::unique_ptr<CouchCloudDatabase> database_;
  std::mutex mutex_;
  std::optional<std::string> confirmed_;
  CouchTrafficCounter sessionTraffic_;
};

} // namespace quorl
