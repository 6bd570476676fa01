/*
 * Stores records in databases on a CouchDB-style server over HTTP: a zone is one database, a
 * record one JSON document, and an asset an attachment of that document. Requests are built by
 * request() and go out through counted(), mostly by way of send(), which turns transport failures
 * into CloudError; statuses and bodies are then judged by the method that asked. Reading changes
 * hands out tokens made of the zone's instance marker and the server's sequence, so the marker
 * from instance() has to be read before a token can be judged. Saves and deletions read live
 * revisions where the policy needs them, post in bulk, and go round again for documents that
 * another writer raced. Revisions written here are remembered so that the next page of changes
 * needn't download them again, and downloaded files live in one temporary folder until their page
 * is taken in or the database object goes. The container at the end asks the server which account
 * is signed in and owns the database object.
 */
#include "QuorlCore/Replica/CouchCloudDatabase.hpp"

#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/HTTP.hpp"
#include "QuorlCore/Platform/Paths.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Platform/URL.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <set>

namespace quorl {

namespace {

using namespace std::chrono_literals;

// CouchDB neither replicates "_local" documents nor lists them among changes, so the marker
// doesn't turn up as a record.
constexpr std::string_view markerPath = "/_local/quorl-zone";
constexpr std::string_view jsonType = "application/json";
// A page of changes when the caller sets no limit.
constexpr std::size_t changesPage = 100;
// Answers that hold many sealed records, or an asset's bytes.
constexpr std::size_t largeAnswer = std::size_t{1} << 30;
// Saves that another writer raced are tried this many times under the overwriting policies.
constexpr int overwriteTries = 3;

// Lower-case letters and digits kept, runs of anything else one "-", at most 32 characters.
std::string reducedName(std::string_view text) {
  // "My Library!" gives "my-library": the space becomes "-", and the "-" left by "!" is trimmed
  // off the end. Bytes outside ASCII count as separators too, and a text with nothing to keep
  // gives "x", so the result isn't empty. Different texts can reduce to the same name;
  // databaseName() adds a hash for that reason.
  std::string out;
  for (const char c : text) {
    if (out.size() == 32) break;
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) {
      out.push_back(lower);
    } else if (!out.empty() && out.back() != '-') {
      out.push_back('-');
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out.empty() ? "x" : out;
}

// The server reserves a leading "_" in document ids; such names (and those the escape itself
// begins with) travel behind one "=".
std::string documentID(std::string_view recordName) {
  // "_x" becomes "=_x" and "=x" becomes "==x". Escaping "=" as well keeps the mapping reversible:
  // otherwise the record "=_x" would share a document with "_x". An empty name becomes "=", since
  // a document id can't be empty.
  if (recordName.empty() || recordName.front() == '_' || recordName.front() == '=') {
    return "=" + std::string(recordName);
  }
  return std::string(recordName);
}

// Undoes documentID() by dropping one "=", no more: "==x" gives back "=x". Ids without the escape
// pass unchanged.
std::string recordNameOf(std::string_view documentID) {
  if (documentID.starts_with('=')) documentID.remove_prefix(1);
  return std::string(documentID);
}

// The prefix keeps a plain and an encrypted field of the same name apart, as both kinds share the
// document's one set of attachments: "photo" becomes "f.photo" or "e.photo".
std::string attachmentName(bool encrypted, std::string_view field) {
  return (encrypted ? "e." : "f.") + std::string(field);
}

// Gives null both for a missing key and for a value that isn't an object, so lookups in a server's
// answer need no type check first. The pointer leads into `value` and lasts no longer than it
// does.
const JSONValue* member(const JSONValue& value, std::string_view key) {
  const JSONObject* object = value.object();
  return object ? object->find(key) : nullptr;
}

// A missing member, a member that isn't text and an empty text all come back as "". Callers
// therefore treat "" as absent, for revisions and errors alike.
std::string textMember(const JSONValue& value, std::string_view key) {
  const JSONValue* found = member(value, key);
  return found && found->string() ? *found->string() : std::string();
}

// A sequence as the server wrote it: text from CouchDB, a number from others.
std::optional<std::string> sequenceText(const JSONValue* value) {
  // A sequence is handled as opaque text from here on: it is stored in tokens and sent back, not
  // compared or counted.
  if (!value) return std::nullopt;
  if (const std::string* text = value->string()) return *text;
  if (const Decimal* number = value->number()) return number->text();
  return std::nullopt;
}

// Turns a parse failure into a CloudError, so that callers have one kind of error to deal with.
// Its code is internalError, which concernsOneRecord() would take for a single record's failure;
// the page-level calls therefore stand outside the per-record try blocks.
JSONValue parsedBody(const HTTPReply& reply) {
  try {
    return parseJSON(reply.body);
  } catch (const JSONError&) {
    throw CloudError(CloudError::Code::internalError, "The sync server’s answer couldn’t be read.");
  }
}

// The server's short reason, for the sentences of unexpected answers.
std::string serverReason(const HTTPReply& reply) {
  // Runs while another error is being put together, so a body that isn't JSON gives an empty
  // reason instead of a second failure that would hide the status.
  try {
    const JSONValue body = parseJSON(reply.body);
    std::string reason = textMember(body, "reason");
    if (reason.empty()) reason = textMember(body, "error");
    if (reason.size() > 200) reason = reason.substr(0, 200) + "…";
    return reason;
  } catch (const JSONError&) {
    return {};
  }
}

// Takes lower-cased text to match "Quota exceeded" as well as "quota".
bool mentionsQuota(std::string_view text) {
  return asciiLowercased(text).find("quota") != std::string::npos;
}

// One `now` serves both to read the header and to measure the wait, so a delay in seconds comes
// back as that delay. A date already past gives 0 rather than a negative wait; a missing or
// unreadable header gives none.
std::optional<double> retryAfterOf(const HTTPReply& reply) {
  const auto value = reply.response.header("Retry-After");
  if (!value) return std::nullopt;
  const Date now = Date::now();
  const auto when = retryAfterDate(*value, now);
  if (!when) return std::nullopt;
  return std::max(0.0, when->since(now));
}

CloudError notAuthenticated() {
  return {CloudError::Code::notAuthenticated,
          "Sign in to the sync server again: it didn’t accept your name and password."};
}

// The error of an answer the caller doesn't handle itself.
CloudError statusError(const HTTPReply& reply) {
  // A 404 is read here as a missing zone. Callers for which it means something else, such as a
  // missing attachment in download() or a missing marker in instance(), must test for it before
  // they come here.
  const int status = reply.response.status;
  const std::string reason = serverReason(reply);
  switch (status) {
  case 401:
    return notAuthenticated();
  case 403:
    // A 403 can stand for a full account as well as a refused one, and the server's reason is all
    // that tells them apart.
    if (mentionsQuota(reason)) return CloudError::quotaExceeded();
    return {CloudError::Code::notAuthenticated,
            "Sign in to the sync server with an account that may use this library: it refused this "
            "one."};
  case 404:
    return CloudError::zoneNotFound();
  case 409:
    return CloudError::serverRecordChanged();
  case 413:
    return CloudError::recordTooLarge();
  // Must be picked out before the general test for 500 and above, which would report a full server
  // as a passing outage to be tried again.
  case 507:
    return CloudError::quotaExceeded();
  case 429: {
    CloudError error{CloudError::Code::requestRateLimited,
                     "The sync server is busy. Sync will try again shortly."};
    error.retryAfter = retryAfterOf(reply);
    return error;
  }
  default:
    break;
  }
  if (status >= 500) {
    CloudError error{CloudError::Code::serviceUnavailable,
                     status == 503
                         ? "The sync server is unavailable right now. Sync will try again later."
                         : "The sync server had a problem (error " + std::to_string(status) +
                               "). Sync will try again later."};
    error.retryAfter = retryAfterOf(reply);
    return error;
  }
  return {CloudError::Code::internalError,
          "The sync server refused the request (error " + std::to_string(status) +
              (reason.empty() ? std::string() : ": " + reason) + ")."};
}

// A document's own failure in a bulk answer.
CloudError documentError(std::string_view error, std::string_view reason) {
  // Bulk requests succeed as a whole while single documents fail, so these names in the rows take
  // the place of HTTP statuses. A conflict gets here from deletions on their last try; write()
  // handles its own conflicts before calling.
  if (error == "conflict") return CloudError::serverRecordChanged();
  if (error == "not_found") return CloudError::unknownItem();
  if (error == "too_large" || error == "document_too_large") return CloudError::recordTooLarge();
  if (error == "unauthorized") return notAuthenticated();
  if (error == "forbidden" && mentionsQuota(reason)) return CloudError::quotaExceeded();
  std::string shown(reason.empty() ? error : reason);
  if (shown.size() > 200) shown = shown.substr(0, 200) + "…";
  return {CloudError::Code::internalError, "The sync server refused the record (" + shown + ")."};
}

// The cause is set inside a sentence, in parentheses, so its closing full stops and spaces are cut
// first: "Timed out." becomes "(Timed out)".
CloudError transferError(const HTTPError& error) {
  std::string cause = error.detail().empty() ? error.message() : error.detail();
  while (!cause.empty() && (cause.back() == '.' || cause.back() == ' ')) cause.pop_back();
  switch (error.kind()) {
  case HTTPError::Kind::cancelled:
    return CloudError::cancelled();
  case HTTPError::Kind::cannotConnect:
    return {CloudError::Code::networkUnavailable,
            "Couldn’t reach the sync server (" + cause + ")."};
  case HTTPError::Kind::invalidRequest:
    return {CloudError::Code::internalError, error.message()};
  default:
    return {CloudError::Code::networkFailure,
            "The connection to the sync server failed (" + cause + ")."};
  }
}

// Writes a value as an object with one member whose key names the type, for example {"int":"42"};
// readValue() relies on that shape to restore the same alternative. An asset writes just its
// attachment's name here, and its file is added to `attachments` for couchDocument() to embed
// after the fields.
void writeValue(JSONWriter& w, const CloudValue& value, bool encrypted, std::string_view field,
                std::vector<std::pair<std::string, std::filesystem::path>>& attachments) {
  w.beginObject();
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    w.key("int");
    // Written as text because many JSON readers hold numbers as doubles, which can't represent
    // 9007199254740993, for instance.
    w.string(std::to_string(*integer));
  } else if (const auto* real = std::get_if<double>(&value)) {
    w.key("double");
    w.number(*real);
  } else if (const auto* text = std::get_if<std::string>(&value)) {
    w.key("text");
    w.string(*text);
  } else if (const auto* bytes = std::get_if<Data>(&value)) {
    w.key("bytes");
    w.base64(bytes->bytes);
  } else {
    const auto& asset = std::get<CloudAsset>(value);
    w.key("asset");
    if (asset.fileURL) {
      std::string name = attachmentName(encrypted, field);
      w.string(name);
      attachments.emplace_back(std::move(name), *asset.fileURL);
    } else {
      // An asset without a file still leaves its field in the document, so it reads back as an
      // empty asset rather than as a missing field.
      w.null();
    }
  }
  w.endObject();
}

// Room for a document's JSON: its texts and the Base64 of its bytes, and some for names and syntax.
// Files of attachments are read only while it is written.
std::size_t documentSize(const CloudRecord& record) {
  // An estimate for reserving memory, not a limit. A record with a 10-byte name, a 5-byte type and
  // one 20-byte text field called "title" gives 128 + 20 + 5 + 5 + 40 + 20 = 218. Assets add
  // nothing for their bytes.
  std::size_t size = 128 + 2 * record.id.recordName.size() + record.recordType.size();
  for (const auto* values : {&record.fields, &record.encryptedValues}) {
    for (const auto& [name, value] : *values) {
      size += name.size() + 40;
      if (const auto* text = std::get_if<std::string>(&value)) size += text->size();
      if (const auto* bytes = std::get_if<Data>(&value)) size += base64Length(bytes->bytes.size());
    }
  }
  return size;
}

// Throws for a file that can't be opened or read, since an empty result would upload an empty
// asset in its place. write() catches the error and charges it to that one record.
std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes;
  if (in.is_open())
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in.is_open() || in.bad()) {
    throw CloudError(CloudError::Code::internalError,
                     "Couldn’t read the file of an asset to upload (" + file.filename().string() +
                         ").");
  }
  return bytes;
}

// The document of a record, with `revision` when the server holds one.
} // namespace

// Builds the JSON that _bulk_docs expects for one record. An empty `revision` leaves out "_rev",
// which asks the server to create the document and makes it answer with a conflict if a live one
// exists. With `deleted`, the result is a tombstone of id, revision and "_deleted", and the
// record's type and fields are ignored.
std::string couchDocument(const CloudRecord& record, const std::string& revision, bool deleted) {
  JSONWriter w;
  if (!deleted) w.reserve(documentSize(record));
  w.beginObject();
  w.key("_id");
  w.string(documentID(record.id.recordName));
  if (!revision.empty()) {
    w.key("_rev");
    w.string(revision);
  }
  if (deleted) {
    w.key("_deleted");
    w.boolean(true);
    w.endObject();
    return w.take();
  }
  w.key("recordType");
  w.string(record.recordType);
  // Filled by both passes over the fields below and written afterwards, because the attachments
  // form one object beside "fields" and "encrypted".
  std::vector<std::pair<std::string, std::filesystem::path>> attachments;
  for (const bool encrypted : {false, true}) {
    w.key(encrypted ? "encrypted" : "fields");
    w.beginObject();
    for (const auto& [name, value] : encrypted ? record.encryptedValues : record.fields) {
      w.key(name);
      writeValue(w, value, encrypted, name, attachments);
    }
    w.endObject();
  }
  if (!attachments.empty()) {
    w.key("_attachments");
    w.beginObject();
    for (const auto& [name, file] : attachments) {
      // Files are read one at a time, so the raw bytes of a single asset are in memory at once,
      // next to the Base64 already written.
      const std::string bytes = readFile(file);
      w.key(name);
      w.beginObject();
      w.key("content_type");
      w.string("application/octet-stream");
      w.key("data");
      w.base64(bytes);
      w.endObject();
    }
    w.endObject();
  }
  w.endObject();
  return w.take();
}

namespace {

// The reverse of writeValue(). An object with no member or several, an unknown key or a value of
// the wrong type gives none, and couchRecord() then refuses the whole record instead of dropping
// the field unnoticed.
std::optional<CloudValue> readValue(const JSONValue& value) {
  const JSONObject* object = value.object();
  if (!object || object->size() != 1) return std::nullopt;
  const JSONMember& only = *object->begin();
  if (only.key == "int") {
    std::int64_t integer = 0;
    if (const std::string* text = only.value.string()) {
      const auto end = text->data() + text->size();
      const auto parsed = std::from_chars(text->data(), end, integer);
      // The number must fill the text: "12x" stops before the end and is refused, as are an empty
      // text and a value beyond 64 bits.
      if (parsed.ec != std::errc() || parsed.ptr != end) return std::nullopt;
      return integer;
    }
    // Integers written as JSON numbers are accepted too, provided they are whole and fit.
    if (const Decimal* number = only.value.number()) {
      if (const auto whole = number->int64()) return *whole;
    }
    return std::nullopt;
  }
  if (only.key == "double") {
    const Decimal* number = only.value.number();
    if (!number) return std::nullopt;
    if (const auto real = number->toDouble()) return *real;
    return std::nullopt;
  }
  if (only.key == "text") {
    if (const std::string* text = only.value.string()) return *text;
    return std::nullopt;
  }
  if (only.key == "bytes") {
    const std::string* text = only.value.string();
    if (!text) return std::nullopt;
    if (auto bytes = base64Decode(*text)) return Data{std::move(*bytes)};
    return std::nullopt;
  }
  // Comes back without a file; couchRecord() looks up the attachment and fetches it when the
  // caller wants whole records.
  if (only.key == "asset") return CloudAsset{};
  return std::nullopt;
}

CloudError unreadable() {
  return {CloudError::Code::internalError, "The sync server holds a record that Quorl can’t read."};
}

// Whether a failure while reading one record is that record's alone (it changed meanwhile, or it
// doesn't read), rather than the request's (the network, the account, the server).
bool concernsOneRecord(const CloudError& error) {
  // The loops over records use this to decide between noting the failure beside one name and
  // rethrowing. Rethrowing matters for lost connections and refused accounts, which would
  // otherwise be recorded once for each record of the page.
  return error.code() == CloudError::Code::unknownItem ||
         error.code() == CloudError::Code::internalError;
}

// No list of keys means the whole record, while an empty list means no fields.
bool wanted(const std::optional<std::vector<std::string>>& keys, std::string_view field) {
  return !keys || std::find(keys->begin(), keys->end(), field) != keys->end();
}

// A token's instance marker and sequence; none when it isn't one of ours.
std::optional<std::pair<std::string, std::string>> splitToken(std::string_view token) {
  // Cuts at the first colon, which is enough because instance() writes markers in hexadecimal:
  // "ab12:7-xyz" gives "ab12" and "7-xyz", and colons within the sequence stay intact. A token
  // with nothing before the colon is refused.
  const auto colon = token.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  return std::make_pair(std::string(token.substr(0, colon)), std::string(token.substr(colon + 1)));
}

// HTTP Basic form: name and password joined by a colon, then Base64.
std::string basicAuthorization(const CouchServer& server) {
  return "Basic " + base64Encode(server.user + ":" + server.password);
}

} // namespace

// Returns the sentence to show the user, or none when the address will do. The tests run from
// general to particular, so the later ones can count on a parsed address with a host.
std::optional<std::string> couchAddressProblem(std::string_view url) {
  const auto parts = parseURL(url);
  const std::string scheme = parts ? asciiLowercased(parts->scheme) : std::string();
  if (!parts || (scheme != "https" && scheme != "http") || !parts->host || parts->host->empty()) {
    return "Enter the sync server’s address as a web address, such as "
           "https://sync.example.com.";
  }
  if (parts->user || parts->password) {
    return "Enter the user name and password in their own fields, not in the server’s address.";
  }
  // Paths are joined onto the end of the address as text, so a query or fragment there would
  // swallow them.
  if (parts->query || parts->fragment) {
    return "Enter the sync server’s address without a query or a fragment (“?” or “#”).";
  }
  const std::string host = asciiLowercased(*parts->host);
  // Basic credentials are merely encoded, not encrypted, so plain http is accepted just where the
  // traffic stays on this computer.
  const bool local = host == "127.0.0.1" || host == "::1" || host == "localhost";
  if (scheme == "http" && !local) {
    return "Use an https address for the sync server. Plain http is allowed only for 127.0.0.1, "
           "::1 and localhost.";
  }
  return std::nullopt;
}

// Removes trailing slashes first, because the paths added later begin with one: an address ending
// in "/couch//" is kept as "/couch". A refused address throws AppError, not CloudError, as it is a
// matter of settings rather than of sync.
std::string checkedCouchURL(std::string_view url) {
  std::string_view trimmed = url;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  if (std::optional<std::string> refusal = couchAddressProblem(trimmed)) {
    throw AppError(std::move(*refusal));
  }
  return std::string(trimmed);
}

// ---- CouchCloudDatabase ---------------------------------------------------------------------

CouchCloudDatabase::CouchCloudDatabase(CouchServer server, std::string account,
                                       std::shared_ptr<HTTPClient> http)
    : server_(std::move(server)), account_(std::move(account)), http_(std::move(http)) {
  // Throws for a refused address, so an object that exists has a URL that paths can be appended
  // to.
  server_.url = checkedCouchURL(server_.url);
  if (!http_) http_ = std::make_shared<HTTPClient>();
}

// Takes the whole folder of downloads with it. Records returned earlier may still carry paths into
// that folder, so their files must be used or copied before the database object goes.
CouchCloudDatabase::~CouchCloudDatabase() {
  if (downloads_) {
    std::error_code ignored;
    std::filesystem::remove_all(*downloads_, ignored);
  }
}

// The readable parts can collide after reducing, so ten hex digits of a hash over the exact names
// tell databases apart. The zero byte between them makes "ab" with "c" hash differently from "a"
// with "bc". The longest result is 6 + 32 + 1 + 32 + 1 + 10 = 82 characters. Any change to this
// scheme would make existing zones unfindable.
std::string CouchCloudDatabase::databaseName(std::string_view account, std::string_view zone) {
  std::string both(account);
  both.push_back('\0');
  both.append(zone);
  return "quorl-" + reducedName(account) + "-" + reducedName(zone) + "-" +
         sha256Hex(both).substr(0, 10);
}

// Needs no percent-encoding, as databaseName() yields just letters, digits and hyphens.
std::string CouchCloudDatabase::address(std::string_view zone) const {
  return "/" + databaseName(account_, zone);
}

// Common start of the requests to a zone. `path` is appended as it stands, so its callers encode
// ids, attachment names and sequences themselves.
HTTPRequest CouchCloudDatabase::request(std::string method, std::string path) const {
  HTTPRequest request;
  request.method = std::move(method);
  request.url = server_.url + path;
  // Must stay the first header: download() replaces the value of the front one to ask for bytes
  // instead of JSON.
  request.headers.emplace_back("Accept", std::string(jsonType));
  // A name without a password only names the account on a server that runs without accounts.
  if (!server_.user.empty() && !server_.password.empty()) {
    request.headers.emplace_back("Authorization", basicAuthorization(server_));
  }
  request.connectTimeout = 15s;
  request.idleTimeout = 60s;
  request.maxResponseBytes = largeAnswer;
  return request;
}

// Requests and sent bytes are counted before the call, so a request that fails still shows in the
// totals; received bytes are added once a reply is there. Only bodies are counted, not headers.
// The size must be read before the request is moved away.
HTTPReply CouchTrafficCounter::fetchAndWait(HTTPClient& http, HTTPRequest request) {
  ++requests_;
  bytesSent_ += request.body.size();
  HTTPReply reply = http.fetchAndWait(std::move(request));
  bytesReceived_ += reply.body.size();
  return reply;
}

// The three counters are loaded one after another, so a total taken during a transfer can include
// a request whose answer isn't counted yet.
CouchTraffic CouchTrafficCounter::total() const {
  return CouchTraffic{.requests = requests_.load(),
                      .bytesSent = bytesSent_.load(),
                      .bytesReceived = bytesReceived_.load()};
}

CouchTraffic CouchCloudDatabase::traffic() const {
  return traffic_.total();
}

HTTPReply CouchCloudDatabase::counted(HTTPRequest request) {
  return traffic_.fetchAndWait(*http_, std::move(request));
}

// Sends, counts and converts HTTPError to CloudError. An HTTP status of failure isn't an exception
// here: the reply comes back as it is, and the caller must look at its status.
HTTPReply CouchCloudDatabase::send(HTTPRequest request) {
  if (!request.body.empty()) request.headers.emplace_back("Content-Type", std::string(jsonType));
  try {
    return counted(std::move(request));
  } catch (const HTTPError& error) {
    throw transferError(error);
  }
}

// Returns the random marker that tells one life of a zone's database from the next, creating it
// when there is none. A database deleted and made again gets a new marker, so tokens from the
// earlier one no longer match, even though the new database's sequences start over and could look
// valid. Nothing is cached, so a call costs at least one request.
std::string CouchCloudDatabase::instance(const std::string& zoneName) {
  const std::string path = address(zoneName) + std::string(markerPath);
  // Two rounds cover the race between computers: the first finds no marker and its write meets a
  // 409, the second reads what the other computer wrote.
  for (int attempt = 0; attempt < 2; ++attempt) {
    HTTPReply reply = send(request("GET", path));
    if (reply.response.status == 200) {
      const std::string marker = textMember(parsedBody(reply), "instance");
      if (!marker.empty()) return marker;
      throw unreadable();
    }
    if (reply.response.status != 404) throw statusError(reply);
    // No marker yet (or no zone, which the write tells).
    HTTPRequest put = request("PUT", path);
    // The document is sent without a revision, so the server refuses it if a marker has appeared
    // meanwhile, and two writers can't both believe theirs was kept. Sixteen random bytes make 32
    // hex digits.
    const std::string marker = hexEncode(randomBytes(16));
    JSONWriter w;
    w.beginObject();
    w.key("instance");
    w.string(marker);
    w.endObject();
    put.body = w.take();
    reply = send(std::move(put));
    if (reply.response.status == 201 || reply.response.status == 200) return marker;
    if (reply.response.status == 404) throw CloudError::zoneNotFound();
    // 409: another computer wrote it first; read theirs.
    if (reply.response.status != 409) throw statusError(reply);
  }
  throw unreadable();
}

// Can be repeated without harm: an existing database is accepted and keeps its marker. The call to
// instance() writes the marker at once for a new zone.
void CouchCloudDatabase::saveZone(const std::string& zoneName) {
  const HTTPReply reply = send(request("PUT", address(zoneName)));
  const int status = reply.response.status;
  // 412: it exists already.
  if (status != 201 && status != 202 && status != 412) throw statusError(reply);
  instance(zoneName);
}

bool CouchCloudDatabase::zoneExists(const std::string& zoneName) {
  const HTTPReply reply = send(request("GET", address(zoneName)));
  if (reply.response.status == 200) return true;
  if (reply.response.status == 404) return false;
  throw statusError(reply);
}

void CouchCloudDatabase::deleteZone(const std::string& zoneName) {
  // Some servers answer the deletion of a missing database as a success.
  if (!zoneExists(zoneName)) throw CloudError::zoneNotFound();
  const HTTPReply reply = send(request("DELETE", address(zoneName)));
  if (reply.response.status == 200 || reply.response.status == 202) return;
  throw statusError(reply);
}

// Fetches one attachment into a new file of the temporary folder and returns its path. The caller
// decides how long the file is kept: fromDocument() lists it for removal when it is given a list,
// and otherwise it stays until the destructor.
std::filesystem::path CouchCloudDatabase::download(const std::string& zoneName,
                                                   const std::string& id,
                                                   const std::string& revision,
                                                   const std::string& attachment) {
  // Asking for the exact revision keeps the bytes in step with the fields already read. If that
  // revision has been replaced and cleared away meanwhile, the 404 becomes unknownItem, which
  // counts against this record alone.
  HTTPRequest get =
      request("GET", address(zoneName) + "/" + percentEncode(id) + "/" + percentEncode(attachment) +
                         "?rev=" + percentEncode(revision));
  get.headers.front().second = "application/octet-stream";
  const HTTPReply reply = send(std::move(get));
  if (reply.response.status == 404) throw CloudError::unknownItem();
  if (reply.response.status != 200) throw statusError(reply);
  std::filesystem::path folder;
  {
    // Guards the folder's one-time creation against parallel downloads. The lock ends before the
    // file is written, so a slow disk doesn't hold up others.
    std::lock_guard lock(downloadsMutex_);
    if (!downloads_) {
      downloads_ = Paths::makeTemporaryFolder("quorl-sync-", "Couldn’t make a folder for the "
                                                             "sync server’s files");
    }
    folder = *downloads_;
  }
  // A running number keeps files apart when records share attachment names, and keeps names from
  // the server, which may hold characters that a file name can't, out of the path.
  const std::filesystem::path file = folder / ("asset-" + std::to_string(++downloaded_));
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reply.body.data(), static_cast<std::streamsize>(reply.body.size()));
  // Closing before the test flushes what is still buffered, so a full disk that shows up in the
  // last write is noticed. A file that couldn't be opened fails the same test.
  out.close();
  if (!out) {
    throw CloudError(CloudError::Code::internalError,
                     "Couldn’t save a file from the sync server. Check that the disk has room.");
  }
  return file;
}

// Builds a record from a document. Without `keys` it reads both groups of fields and calls
// `download` for assets; with `keys` it reads the plain fields named there, skips the encrypted
// ones and leaves assets without files. A document lacking a type or an id, or holding a value
// that doesn't read, throws as a whole.
CloudRecord couchRecord(const std::string& zoneName, const JSONValue& document,
                        const std::optional<std::vector<std::string>>& keys,
                        const std::function<std::filesystem::path(const std::string&)>& download) {
  const JSONValue* type = member(document, "recordType");
  const std::string id = textMember(document, "_id");
  if (!type || !type->string() || id.empty()) throw unreadable();
  CloudRecord record(*type->string(), CloudRecordID{zoneName, recordNameOf(id)});
  // The server's revision serves as the record's change tag, and modifyRecords() sends it back as
  // "_rev".
  record.changeTag = textMember(document, "_rev");
  const JSONValue* attachments = member(document, "_attachments");
  for (const bool encrypted : {false, true}) {
    if (encrypted && keys) break;
    const JSONValue* values = member(document, encrypted ? "encrypted" : "fields");
    if (!values) continue;
    const JSONObject* object = values->object();
    if (!object) throw unreadable();
    for (const JSONMember& field : *object) {
      if (!wanted(keys, field.key)) continue;
      std::optional<CloudValue> value = readValue(field.value);
      if (!value) throw unreadable();
      if (auto* asset = std::get_if<CloudAsset>(&*value); asset && !keys) {
        const JSONValue* named = member(field.value, "asset");
        // An asset whose attachment isn't listed in the document keeps an empty file path instead
        // of failing the record.
        if (named && named->string() && attachments && member(*attachments, *named->string())) {
          asset->fileURL = download(*named->string());
        }
      }
      (encrypted ? record.encryptedValues : record.fields)
          .insert_or_assign(field.key, std::move(*value));
    }
  }
  return record;
}

// Ties couchRecord() to real downloads. A file is put in `files` as soon as it is saved, so if a
// later field makes the record fail, those already fetched are still known and can be removed with
// their page.
CloudRecord CouchCloudDatabase::fromDocument(const std::string& zoneName, const JSONValue& document,
                                             const std::optional<std::vector<std::string>>& keys,
                                             std::vector<std::filesystem::path>* files) {
  const std::string id = textMember(document, "_id");
  const std::string revision = textMember(document, "_rev");
  return couchRecord(zoneName, document, keys, [&](const std::string& attachment) {
    std::filesystem::path file = download(zoneName, id, revision, attachment);
    if (files) files->push_back(file);
    return file;
  });
}

// Asks for many documents by id in one request; the ids are escaped here, so callers pass plain
// record names. The reply is returned unjudged because a 404 means different things to its two
// users: fetch() throws, while revisions() returns none.
HTTPReply CouchCloudDatabase::allDocuments(const std::string& zoneName,
                                           const std::vector<std::string>& names,
                                           bool withDocuments) {
  HTTPRequest post = request("POST", address(zoneName) + "/_all_docs" +
                                         (withDocuments ? "?include_docs=true" : ""));
  JSONWriter w;
  w.beginObject();
  w.key("keys");
  w.beginArray();
  for (const std::string& name : names) w.string(documentID(name));
  w.endArray();
  w.endObject();
  post.body = w.take();
  const HTTPReply reply = send(std::move(post));
  return reply;
}

// Reads records of one zone and returns an entry for each requested name, either the record or its
// own error. Failures of the request itself, including a missing zone, throw instead.
std::map<std::string, CloudDatabase::FetchResult>
CouchCloudDatabase::fetch(const std::string& zoneName, const std::vector<std::string>& names,
                          const std::optional<std::vector<std::string>>& keys,
                          std::vector<std::filesystem::path>* files) {
  const HTTPReply reply = allDocuments(zoneName, names, true);
  if (reply.response.status != 200) throw statusError(reply);
  const JSONValue body = parsedBody(reply);
  const JSONValue* rows = member(body, "rows");
  if (!rows || !rows->array()) throw unreadable();
  std::map<std::string, FetchResult> found;
  for (const JSONValue& row : *rows->array()) {
    const std::string name = recordNameOf(textMember(row, "key"));
    const JSONValue* document = member(row, "doc");
    // Rows for ids the server doesn't know have no document, and those for deleted ones carry a
    // null, so both count as unknown items.
    if (!document || !document->object()) {
      found.insert_or_assign(name, CloudError::unknownItem());
      continue;
    }
    try {
      found.insert_or_assign(name, fromDocument(zoneName, *document, keys, files));
    } catch (const CloudError& error) {
      if (!concernsOneRecord(error)) throw;
      found.insert_or_assign(name, error);
    }
  }
  for (const std::string& name : names) {
    // Covers names for which the answer held no row. record(), recordZoneChanges() and
    // modifyRecords() look names up with at() and depend on this.
    if (!found.contains(name)) found.insert_or_assign(name, CloudError::unknownItem());
  }
  return found;
}

// A batch of one, whose stored error is thrown instead of returned.
CloudRecord CouchCloudDatabase::record(const CloudRecordID& id) {
  auto found = fetch(id.zoneName, {id.recordName}, std::nullopt);
  FetchResult& result = found.at(id.recordName);
  if (auto* error = std::get_if<CloudError>(&result)) throw *error;
  return std::get<CloudRecord>(std::move(result));
}

std::map<CloudRecordID, CloudDatabase::FetchResult>
CouchCloudDatabase::records(const std::vector<CloudRecordID>& ids,
                            const std::optional<std::vector<std::string>>& desiredKeys) {
  // Grouping by zone costs one document request per zone, however many ids it has. Ids given twice
  // end in one entry. A missing zone throws and so ends the call for the other zones too.
  std::map<std::string, std::vector<std::string>> byZone;
  for (const CloudRecordID& id : ids) byZone[id.zoneName].push_back(id.recordName);
  std::map<CloudRecordID, FetchResult> found;
  for (const auto& [zone, names] : byZone) {
    for (auto& [name, result] : fetch(zone, names, desiredKeys)) {
      found.insert_or_assign(CloudRecordID{zone, name}, std::move(result));
    }
  }
  return found;
}

// Returns one page of changes after `since`, or from the beginning without it. Records that fail
// by themselves go into `failed` and the page goes on; failures of the connection, account or
// server throw, and the caller still has its old token to repeat the page with.
CloudDatabase::ZoneChanges
CouchCloudDatabase::recordZoneChanges(const std::string& zoneName,
                                      const std::optional<std::string>& since,
                                      const std::optional<std::vector<std::string>>& desiredKeys,
                                      std::optional<std::size_t> resultsLimit) {
  const std::string marker = instance(zoneName);
  std::string sequence = "0";
  if (since) {
    const auto token = splitToken(*since);
    // A token made for "ab12" is refused once the zone's marker is "cd34", because its sequence
    // belongs to a database that no longer exists.
    if (!token || token->first != marker) throw CloudError::changeTokenExpired();
    sequence = token->second;
  }
  // Reading whole records on from a page's token means that page was taken in: its files can go,
  // so that a long first download doesn't keep a copy of every attachment until sync stops.
  // Readers of a few fields download nothing and leave the files of others' pages alone.
  if (since && !desiredKeys) removePageFiles(zoneName, *since);
  std::vector<std::filesystem::path> files;
  // At least one row is taken, even for a limit of 0; a page without rows could not move the token
  // forward.
  const std::size_t limit = std::max<std::size_t>(1, resultsLimit.value_or(changesPage));
  // While this computer uploads, most changes are its own writes: the page then lists revisions
  // only, and the documents it lacks come in one more request, instead of every record it just
  // sent coming back in full.
  const bool skipOwn = since && hasOwnWrites();
  // One row more than the page tells whether more are coming, on servers that don't say.
  const HTTPReply reply = send(request("GET", address(zoneName) + "/_changes?style=main_only" +
                                                  (skipOwn ? "" : "&include_docs=true") +
                                                  "&limit=" + std::to_string(limit + 1) +
                                                  "&since=" + percentEncode(sequence)));
  // With a token in play, a 400 is taken to mean that the server can't use its sequence, and the
  // caller is told to start afresh.
  if (reply.response.status == 400 && since) throw CloudError::changeTokenExpired();
  if (reply.response.status != 200) throw statusError(reply);
  const JSONValue body = parsedBody(reply);
  const JSONValue* rows = member(body, "results");
  if (!rows || !rows->array()) throw unreadable();
  ZoneChanges page;
  // Starts at the position asked from, so a page without rows still ends in a usable token.
  std::string last = sequence;
  std::size_t taken = 0;
  // With `skipOwn`, the records still to download, in the order of their changes.
  std::vector<std::string> lacking;
  for (const JSONValue& row : *rows->array()) {
    // With a limit of 100 the server is asked for 101 rows. If row 101 comes, it is left untouched
    // and `last` still names row 100, so the next page begins with it.
    if (taken == limit) {
      page.moreComing = true;
      break;
    }
    ++taken;
    const std::optional<CouchChangeRow> change = couchChangeRow(row);
    if (!change) throw unreadable();
    // Moved on before the row is judged, so that design documents, deletions and failed records
    // are passed by the token too. A record that can't be read is reported in this page and
    // doesn't block the following ones.
    last = change->sequence;
    if (change->id.starts_with("_design/")) continue;
    const CloudRecordID recordID{zoneName, recordNameOf(change->id)};
    if (change->deleted) {
      page.deleted.push_back(recordID);
      continue;
    }
    if (skipOwn) {
      // The revision must match as well as the id: if someone else has changed the record since it
      // was written here, the listed revision isn't ours and the record is downloaded. A row
      // without a revision is downloaded too.
      if (change->revision.empty() || !ownWrite(zoneName, change->id, change->revision)) {
        lacking.push_back(recordID.recordName);
      }
      continue;
    }
    try {
      if (!change->document) throw unreadable();
      page.changed.push_back(fromDocument(zoneName, *change->document, desiredKeys, &files));
    } catch (const CloudError& error) {
      if (!concernsOneRecord(error)) throw;
      page.failed.emplace_back(recordID, error);
    }
  }
  if (!lacking.empty()) {
    std::map<std::string, FetchResult> found = fetch(zoneName, lacking, desiredKeys, &files);
    std::set<std::string> delivered;
    for (const std::string& name : lacking) {
      // A name listed twice has a single entry in `found`, which is moved out the first time; a
      // second pass would deliver an emptied record.
      if (!delivered.insert(name).second) continue;
      FetchResult& result = found.at(name);
      if (auto* record = std::get_if<CloudRecord>(&result)) {
        page.changed.push_back(std::move(*record));
      } else if (const CloudError& error = std::get<CloudError>(result);
                 error.code() != CloudError::Code::unknownItem) {
        page.failed.emplace_back(CloudRecordID{zoneName, name}, error);
      }
      // A record deleted since its change was listed: a later change says so.
    }
  }
  if (!page.moreComing && taken == rows->array()->size()) {
    // The server's end can lie beyond the last row, and using it avoids scanning that stretch
    // again. It mustn't be used when a row was left over: with 101 rows read it points past row
    // 101, and that change would be lost.
    if (const auto end = sequenceText(member(body, "last_seq"))) last = *end;
  }
  page.changeToken = marker + ":" + last;
  if (!files.empty()) {
    std::lock_guard lock(downloadsMutex_);
    // Filed under the token just issued, since its return as `since` is the sign that the page was
    // taken in. Files are appended because reading a page again can produce the same token.
    auto& kept = pageFiles_[zoneName + '\n' + page.changeToken];
    kept.insert(kept.end(), files.begin(), files.end());
  }
  return page;
}

// Takes one row of _changes apart. A row without a sequence gives none, as the token couldn't move
// past it. `document` points into `row`, so the parsed answer must outlive the result.
std::optional<CouchChangeRow> couchChangeRow(const JSONValue& row) {
  std::optional<std::string> sequence = sequenceText(member(row, "seq"));
  if (!sequence) return std::nullopt;
  CouchChangeRow change{.sequence = std::move(*sequence), .id = textMember(row, "id")};
  const JSONValue* deleted = member(row, "deleted");
  change.deleted = deleted && deleted->boolean() && *deleted->boolean();
  const JSONValue* changes = member(row, "changes");
  if (changes && changes->array() && !changes->array()->empty()) {
    // The feed is asked for with style=main_only, which lists just the winning revision, so the
    // first entry is the one to compare.
    change.revision = textMember(changes->array()->front(), "rev");
  }
  const JSONValue* document = member(row, "doc");
  if (document && document->object()) change.document = document;
  return change;
}

// Forgets a page's files and deletes them. The list is taken out under the lock and the files are
// removed after it is released. An unknown token does nothing, and a file that can't be deleted
// now is left to the destructor.
void CouchCloudDatabase::removePageFiles(const std::string& zoneName, const std::string& token) {
  std::vector<std::filesystem::path> files;
  {
    std::lock_guard lock(downloadsMutex_);
    const auto found = pageFiles_.find(zoneName + '\n' + token);
    if (found == pageFiles_.end()) return;
    files = std::move(found->second);
    pageFiles_.erase(found);
  }
  std::error_code ignored;
  for (const std::filesystem::path& file : files) std::filesystem::remove(file, ignored);
}

namespace {

// Past this many, the revisions written are forgotten: the changes then bring them back in full,
// which costs bytes, not correctness.
constexpr std::size_t ownWritesKept = 200'000;

// The id here is the document's, with its escape, as both the bulk answer and the changes feed
// give it. Two saves of one record make two entries, one per revision.
std::string writeKey(const std::string& zoneName, const std::string& documentID,
                     const std::string& revision) {
  return zoneName + '\n' + documentID + '\n' + revision;
}

} // namespace

// Called by write() for saved records. Deletions aren't noted, and recordZoneChanges() reports
// them before it looks for own writes.
void CouchCloudDatabase::wrote(const std::string& zoneName, const std::string& documentID,
                               const std::string& revision) {
  std::lock_guard lock(writtenMutex_);
  if (written_.size() >= ownWritesKept) written_.clear();
  written_.insert(writeKey(zoneName, documentID, revision));
}

bool CouchCloudDatabase::ownWrite(const std::string& zoneName, const std::string& documentID,
                                  const std::string& revision) {
  std::lock_guard lock(writtenMutex_);
  // Testing also uses the entry up, which keeps the set small. If the same page is read again, the
  // record is downloaded as though someone else had written it.
  return written_.erase(writeKey(zoneName, documentID, revision)) > 0;
}

bool CouchCloudDatabase::hasOwnWrites() {
  std::lock_guard lock(writtenMutex_);
  return !written_.empty();
}

// Tells whether recordZoneChanges() is worth calling: true for a waiting change, and also for a
// token that has expired, so that the next read reports it. False means that the time ran out, the
// wait was cancelled or there is nothing new. Nothing is consumed, and changes written by this
// computer count as well. A timeout of zero asks once without waiting.
bool CouchCloudDatabase::waitForChanges(const std::string& zoneName,
                                        const std::optional<std::string>& since,
                                        std::chrono::milliseconds timeout,
                                        const CancellationToken& cancel) {
  const std::string marker = instance(zoneName);
  std::string sequence = "0";
  if (since) {
    const auto token = splitToken(*since);
    // A token of another life of the zone: reading on tells the caller it has expired.
    if (!token || token->first != marker) return true;
    sequence = token->second;
  }
  if (cancel.isCancelled()) return false;
  const bool poll = timeout > 0ms;
  std::string path =
      address(zoneName) + "/_changes?style=main_only&limit=1&since=" + percentEncode(sequence);
  // The server's own timeout is left longer than ours: some servers never honour it, so the wait
  // ends on this side.
  if (poll) path += "&feed=longpoll&timeout=" + std::to_string((timeout + 10s).count());
  HTTPRequest get = request("GET", path);
  get.cancellation = cancel;
  if (poll) {
    get.totalTimeout = timeout;
    // A long poll is silent while nothing changes, so the idle limit must lie beyond the wait; the
    // usual 60 seconds would cut longer waits short with a failure.
    get.idleTimeout = timeout + 10s;
  }
  const auto began = std::chrono::steady_clock::now();
  HTTPReply reply;
  try {
    // Goes past send(), which would turn the HTTPError into a CloudError and lose the kind that
    // separates a finished wait from a fault.
    reply = counted(std::move(get));
  } catch (const HTTPError& error) {
    if (error.isCancellation()) return false;
    // Only a timeout after the full wait counts as "nothing new". One that comes sooner is a
    // failure of the connection and is thrown.
    if (poll && error.kind() == HTTPError::Kind::timedOut &&
        std::chrono::steady_clock::now() - began >= timeout) {
      return false;
    }
    throw transferError(error);
  }
  // Answers true so that the caller reads on, meets the same 400 in recordZoneChanges() and learns
  // there that its token has expired.
  if (reply.response.status == 400 && since) return true;
  if (reply.response.status != 200) throw statusError(reply);
  const JSONValue body = parsedBody(reply);
  const JSONValue* rows = member(body, "results");
  return rows && rows->array() && !rows->array()->empty();
}

// Maps the names that have a live document to their revisions, without fetching the documents.
// None means that the zone is missing; a name absent from the map has no document or a deleted
// one, and saving it then means creating it.
std::optional<std::map<std::string, std::string>>
CouchCloudDatabase::revisions(const std::string& zoneName, const std::vector<std::string>& names) {
  const HTTPReply reply = allDocuments(zoneName, names, false);
  if (reply.response.status == 404) return std::nullopt;
  if (reply.response.status != 200) throw statusError(reply);
  const JSONValue body = parsedBody(reply);
  const JSONValue* rows = member(body, "rows");
  if (!rows || !rows->array()) throw unreadable();
  std::map<std::string, std::string> live;
  for (const JSONValue& row : *rows->array()) {
    const JSONValue* value = member(row, "value");
    if (!value) continue;
    const JSONValue* deleted = member(*value, "deleted");
    // Asked for by key, a deleted document still has a row with a revision. It is left out so that
    // the name counts as free.
    if (deleted && deleted->boolean() && *deleted->boolean()) continue;
    const std::string revision = textMember(*value, "rev");
    if (!revision.empty()) live.insert_or_assign(recordNameOf(textMember(row, "key")), revision);
  }
  return live;
}

// Posts records of one zone in bulk, with the revisions given in `revisionOf`. For each name the
// outcome is the saved record, an error, or none for a conflict, which modifyRecords() settles
// according to its policy. A missing zone is reported per record; other refused requests throw.
std::map<std::string, std::optional<CloudDatabase::SaveResult>>
CouchCloudDatabase::write(const std::string& zoneName,
                          const std::vector<const CloudRecord*>& records,
                          const std::map<std::string, std::string>& revisionOf) {
  std::map<std::string, std::optional<SaveResult>> outcome;
  std::vector<const CloudRecord*> sending;
  std::size_t size = 16;
  for (const CloudRecord* record : records) size += documentSize(*record) + 1;
  std::string body;
  body.reserve(size);
  body = "{\"docs\":[";
  for (const CloudRecord* record : records) {
    const auto revision = revisionOf.find(record->id.recordName);
    try {
      // The document is built completely before its comma is added, so a record whose file or
      // values can't be written drops out and leaves the JSON around it valid.
      std::string document =
          couchDocument(*record, revision == revisionOf.end() ? "" : revision->second, false);
      if (!sending.empty()) body.push_back(',');
      body += document;
      sending.push_back(record);
    } catch (const CloudError& error) {
      outcome.insert_or_assign(record->id.recordName, error);
    } catch (const JSONError& error) {
      outcome.insert_or_assign(record->id.recordName,
                               CloudError(CloudError::Code::internalError, error.message()));
    }
  }
  if (sending.empty()) return outcome;
  body += "]}";
  HTTPRequest post = request("POST", address(zoneName) + "/_bulk_docs");
  post.body = std::move(body);
  const HTTPReply reply = send(std::move(post));
  const int status = reply.response.status;
  if (status == 404) {
    for (const CloudRecord* record : sending) {
      outcome.insert_or_assign(record->id.recordName, CloudError::zoneNotFound());
    }
    return outcome;
  }
  if (status == 413 && sending.size() > 1) {
    // Which record is too large: each alone.
    for (const CloudRecord* record : sending) {
      // Ends after one level, because a request with a single record takes the branch below. The
      // records that fit are still saved.
      for (auto& [name, result] : write(zoneName, {record}, revisionOf)) {
        outcome.insert_or_assign(name, std::move(result));
      }
    }
    return outcome;
  }
  if (status == 413) {
    outcome.insert_or_assign(sending.front()->id.recordName, CloudError::recordTooLarge());
    return outcome;
  }
  if (status != 201 && status != 202 && status != 200) throw statusError(reply);
  const JSONValue answer = parsedBody(reply);
  const JSONArray* rows = answer.array();
  if (!rows) throw unreadable();
  std::map<std::string, const JSONValue*> rowOf;
  // Rows are matched by id, not by position. The pointers lead into `answer`, which must stay
  // alive through the loop below.
  for (const JSONValue& row : *rows) rowOf[recordNameOf(textMember(row, "id"))] = &row;
  for (const CloudRecord* record : sending) {
    const auto row = rowOf.find(record->id.recordName);
    // Without a row it is unknown whether the record was stored, so it is reported as an error and
    // not as saved.
    if (row == rowOf.end()) {
      outcome.insert_or_assign(record->id.recordName, unreadable());
      continue;
    }
    const std::string revision = textMember(*row->second, "rev");
    const std::string error = textMember(*row->second, "error");
    if (!revision.empty() && error.empty()) {
      // Notes the id as the server wrote it, with its escape, because ownWrite() is asked with the
      // id from the changes feed.
      wrote(zoneName, textMember(*row->second, "id"), revision);
      CloudRecord saved = *record;
      // The caller gets the record back with its new tag, which it needs for a next save under
      // ifServerRecordUnchanged.
      saved.changeTag = revision;
      outcome.insert_or_assign(record->id.recordName, std::move(saved));
    } else if (error == "conflict") {
      outcome.insert_or_assign(record->id.recordName, std::nullopt);
    } else {
      outcome.insert_or_assign(record->id.recordName,
                               documentError(error, textMember(*row->second, "reason")));
    }
  }
  return outcome;
}

// Saves first, then deletes, zone by zone, with a result for each id. Under
// ifServerRecordUnchanged the record's own tag is sent and a conflict is final; under the other
// policies the server's current revision is sent, and a conflict leads to another try with a newer
// one.
CloudDatabase::ModifyResult
CouchCloudDatabase::modifyRecords(const std::vector<CloudRecord>& saving,
                                  const std::vector<CloudRecordID>& deleting, SavePolicy policy,
                                  bool atomically) {
  ModifyResult result;
  const bool compareTags = policy == SavePolicy::ifServerRecordUnchanged;
  // Zone → its records in the order given (the last of a name twice wins, as on the server).
  std::map<std::string, std::vector<const CloudRecord*>> byZone;
  for (const CloudRecord& record : saving) byZone[record.id.zoneName].push_back(&record);

  // Each zone's live revisions, read first by atomic requests and by the overwriting policies.
  std::map<std::string, std::optional<std::map<std::string, std::string>>> live;
  auto readRevisions = [&](const std::string& zone, const std::vector<const CloudRecord*>& list) {
    std::vector<std::string> names;
    for (const CloudRecord* record : list) names.push_back(record->id.recordName);
    live.insert_or_assign(zone, revisions(zone, names));
  };
  // Saves that merely compare tags skip this request, as the server does the comparing when they
  // are written.
  if (atomically || !compareTags) {
    for (const auto& [zone, list] : byZone) readRevisions(zone, list);
  }
  // Checks the whole request before the first write. One missing zone or differing tag refuses it:
  // all the saves get the same error, and the return also leaves the deletions undone.
  if (atomically) {
    std::optional<CloudError> refused;
    for (const CloudRecord& record : saving) {
      const auto& revisions = live.at(record.id.zoneName);
      if (!revisions) {
        refused = CloudError::zoneNotFound();
        break;
      }
      if (!compareTags) continue;
      const auto server = revisions->find(record.id.recordName);
      // No live document counts as an empty tag. A record that was never saved has an empty tag
      // too and passes, while one that carries a tag for a document deleted since is refused.
      const std::string current = server == revisions->end() ? "" : server->second;
      if (current != record.changeTag) {
        auto fetched = fetch(record.id.zoneName, {record.id.recordName}, std::nullopt);
        auto* held = std::get_if<CloudRecord>(&fetched.at(record.id.recordName));
        // The server's version goes along so that the caller can merge. It is null if the record
        // is gone or couldn't be read.
        refused = CloudError::serverRecordChanged(
            held ? std::make_shared<const CloudRecord>(std::move(*held)) : nullptr);
        break;
      }
    }
    if (refused) {
      for (const CloudRecord& record : saving)
        result.saveResults.insert_or_assign(record.id, *refused);
      return result;
    }
  }

  for (const auto& [zone, list] : byZone) {
    std::vector<const CloudRecord*> pending = list;
    // Runs again just for records that were raced. When tags are compared nothing is put there, so
    // one round is enough.
    for (int attempt = 0; !pending.empty(); ++attempt) {
      std::map<std::string, std::string> revisionOf;
      if (compareTags) {
        for (const CloudRecord* record : pending) {
          revisionOf.insert_or_assign(record->id.recordName, record->changeTag);
        }
      } else {
        const auto& revisions = live.at(zone);
        // The zone was missing when the revisions were read, at the start or after a race, so
        // nothing is sent.
        if (!revisions) {
          for (const CloudRecord* record : pending) {
            result.saveResults.insert_or_assign(record->id, CloudError::zoneNotFound());
          }
          break;
        }
        revisionOf = *revisions;
      }
      std::vector<const CloudRecord*> raced;
      std::vector<std::string> conflicted;
      for (auto& [name, outcome] : write(zone, pending, revisionOf)) {
        const CloudRecordID id{zone, name};
        if (outcome) {
          // Rounds 0 and 1 send a conflict round again; in round 2 the test 2 + 1 < 3 fails and
          // the conflict is reported, so a busy record can't keep the loop going.
          result.saveResults.insert_or_assign(id, std::move(*outcome));
        } else if (!compareTags && attempt + 1 < overwriteTries) {
          for (const CloudRecord* record : pending) {
            if (record->id.recordName == name) raced.push_back(record);
          }
        } else {
          conflicted.push_back(name);
        }
      }
      if (!conflicted.empty()) {
        // Each refused record carries the version the server holds.
        for (auto& [name, fetched] : fetch(zone, conflicted, std::nullopt)) {
          auto* held = std::get_if<CloudRecord>(&fetched);
          result.saveResults.insert_or_assign(
              CloudRecordID{zone, name},
              CloudError::serverRecordChanged(
                  held ? std::make_shared<const CloudRecord>(std::move(*held)) : nullptr));
        }
      }
      pending = std::move(raced);
      // The revisions at hand have just been refused, so without fresh ones the next round would
      // meet the same conflict.
      if (!pending.empty()) readRevisions(zone, pending);
    }
  }

  std::map<std::string, std::vector<std::string>> deletingByZone;
  for (const CloudRecordID& id : deleting) deletingByZone[id.zoneName].push_back(id.recordName);
  for (const auto& [zone, names] : deletingByZone) {
    std::vector<std::string> pending = names;
    // Deletions have no tag to compare, so they aim at whatever revision is live. Each round reads
    // the revisions anew, which lets a retry reach the version that won the race.
    for (int attempt = 0; !pending.empty() && attempt < overwriteTries; ++attempt) {
      const auto revisionsNow = revisions(zone, pending);
      if (!revisionsNow) {
        for (const std::string& name : pending) {
          result.deleteResults.insert_or_assign(CloudRecordID{zone, name},
                                                CloudError::zoneNotFound());
        }
        break;
      }
      std::string body = "{\"docs\":[";
      std::vector<std::string> sent;
      for (const std::string& name : pending) {
        const auto revision = revisionsNow->find(name);
        // Covers names that never existed and those already deleted, perhaps by someone else
        // between two rounds.
        if (revision == revisionsNow->end()) {
          result.deleteResults.insert_or_assign(CloudRecordID{zone, name},
                                                CloudError::unknownItem());
          continue;
        }
        if (!sent.empty()) body.push_back(',');
        // The empty record type is of no account, since a tombstone carries just the id, the
        // revision and the deletion mark.
        body += couchDocument(CloudRecord({}, CloudRecordID{zone, name}), revision->second, true);
        sent.push_back(name);
      }
      // Emptied before the answer is read, so that it ends up holding just the conflicts for the
      // next round.
      pending.clear();
      if (sent.empty()) break;
      body += "]}";
      HTTPRequest post = request("POST", address(zone) + "/_bulk_docs");
      post.body = std::move(body);
      const HTTPReply reply = send(std::move(post));
      if (reply.response.status == 404) {
        for (const std::string& name : sent) {
          result.deleteResults.insert_or_assign(CloudRecordID{zone, name},
                                                CloudError::zoneNotFound());
        }
        break;
      }
      const int status = reply.response.status;
      if (status != 201 && status != 202 && status != 200) throw statusError(reply);
      const JSONValue answer = parsedBody(reply);
      if (!answer.array()) throw unreadable();
      for (const JSONValue& row : *answer.array()) {
        const std::string name = recordNameOf(textMember(row, "id"));
        const std::string error = textMember(row, "error");
        if (error.empty()) {
          // Here none means deleted, unlike in write(), where it stands for a conflict.
          result.deleteResults.insert_or_assign(CloudRecordID{zone, name}, std::nullopt);
        } else if (error == "conflict" && attempt + 1 < overwriteTries) {
          pending.push_back(name); // changed meanwhile: delete the newer version
        } else {
          result.deleteResults.insert_or_assign(CloudRecordID{zone, name},
                                                documentError(error, textMember(row, "reason")));
        }
      }
    }
  }
  return result;
}

// ---- CouchCloudContainer --------------------------------------------------------------------

CouchCloudContainer::CouchCloudContainer(std::string serverURL, std::string user,
                                         std::string password, std::string identifier)
    : server_{checkedCouchURL(serverURL), std::move(user), std::move(password)},
      identifier_(std::move(identifier)), http_(std::make_shared<HTTPClient>()),
      database_(std::make_unique<CouchCloudDatabase>(server_, server_.user, http_)) {}

// Asks the server who is signed in and remembers the name for userRecordName(). A refusal forgets
// the remembered name, while a busy server or an unreadable answer leaves it, so a short outage
// doesn't sign anyone out. Failures of the connection throw instead of giving a status.
CloudContainer::AccountStatus CouchCloudContainer::accountStatus() {
  HTTPRequest get;
  get.url = server_.url + "/_session";
  get.headers.emplace_back("Accept", std::string(jsonType));
  if (!server_.user.empty() && !server_.password.empty()) {
    get.headers.emplace_back("Authorization", basicAuthorization(server_));
  }
  get.connectTimeout = 15s;
  // Limits the whole request, not just its silences, as the answer is small.
  get.totalTimeout = 60s;
  HTTPReply reply;
  try {
    reply = sessionTraffic_.fetchAndWait(*http_, std::move(get));
  } catch (const HTTPError& error) {
    throw transferError(error);
  }
  const int status = reply.response.status;
  if (status == 401 || status == 403) {
    std::lock_guard lock(mutex_);
    confirmed_.reset();
    return AccountStatus::noAccount;
  }
  if (status == 429 || status >= 500) return AccountStatus::temporarilyUnavailable;
  if (status != 200) return AccountStatus::couldNotDetermine;
  JSONValue body;
  try {
    body = parseJSON(reply.body);
  } catch (const JSONError&) {
    return AccountStatus::couldNotDetermine;
  }
  const JSONValue* context = member(body, "userCtx");
  const JSONValue* name = context ? member(*context, "name") : nullptr;
  // Taken after the request has ended, so other threads reading the name don't wait for the
  // network.
  std::lock_guard lock(mutex_);
  // With an anonymous session the server gives the name as null, and the configured name below is
  // used instead.
  if (name && name->string() && !name->string()->empty()) {
    confirmed_ = *name->string();
    return AccountStatus::available;
  }
  // A server without accounts confirms no name: the configured one stands, when there is one.
  if (server_.user.empty()) return AccountStatus::noAccount;
  confirmed_ = server_.user;
  return AccountStatus::available;
}

// Adds the session requests, which have a counter of their own because they don't pass through the
// database object.
CouchTraffic CouchCloudContainer::traffic() const {
  CouchTraffic sum = database_->traffic();
  const CouchTraffic session = sessionTraffic_.total();
  sum.requests += session.requests;
  sum.bytesSent += session.bytesSent;
  sum.bytesReceived += session.bytesReceived;
  return sum;
}

// Uses the remembered name when there is one and asks the server otherwise. Statuses other than
// available become errors, so a caller gets a name or an exception.
std::string CouchCloudContainer::userRecordName() {
  {
    // The block ends the lock before accountStatus() is called, which takes the same mutex.
    std::lock_guard lock(mutex_);
    if (confirmed_) return *confirmed_;
  }
  switch (accountStatus()) {
  case AccountStatus::available:
    break;
  case AccountStatus::noAccount:
  case AccountStatus::restricted:
    throw notAuthenticated();
  case AccountStatus::temporarilyUnavailable:
    throw CloudError(CloudError::Code::serviceUnavailable,
                     "The sync server is unavailable right now. Sync will try again later.");
  case AccountStatus::couldNotDetermine:
    throw CloudError(CloudError::Code::internalError,
                     "The sync server’s answer about your account couldn’t be read.");
  }
  std::lock_guard lock(mutex_);
  return *confirmed_;
}

} // namespace quorl
