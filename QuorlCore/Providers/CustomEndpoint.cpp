/*
 * Talks to the server at a connection's base address: probes it, reads its model list and streams
 * chat completions. `isReachable`, `catalog` and `events` each build their request through
 * `request`, which decides whether the key goes along. When that throws, `catalog` and `events`
 * report the failure through `done`, while `isReachable` tries again without the key. The answer
 * to a model list passes through `readModelList`, and its count of unreadable entries lands in the
 * shared `refused_`.
 */
#include "QuorlCore/Providers/CustomEndpoint.hpp"

#include "QuorlCore/Platform/URL.hpp"
#include "QuorlCore/Providers/ChatHTTP.hpp"
#include "QuorlCore/Providers/EndpointPayload.hpp"

#include <algorithm>
#include <memory>
#include <set>

namespace quorl {

namespace {

using namespace std::chrono_literals;

// One row of the server's models list.
struct Row {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::int64_t> context_length;
  std::optional<CatalogModel::Architecture> architecture;
  std::optional<std::vector<std::string>> supported_parameters;
};

void readJSON(const JSONValue& v, Row& out) {
  JSONObjectReader(v)
      .field("id", out.id)
      .field("name", out.name)
      .field("context_length", out.context_length)
      .field("architecture", out.architecture)
      .field("supported_parameters", out.supported_parameters);
}

} // namespace

// Works in two passes: the entries are first read into rows, then the rows are filtered and turned
// into catalogue models. Of three entries with one malformed, two rows go on and `refused` is 1.
// An empty "data" array gives an empty list without an error.
ModelList readModelList(std::string_view body, const ChatConnection& definition) {
  std::vector<JSONValue> entries;
  try {
    JSONObjectReader(parseJSON(body)).field("data", entries);
  } catch (const JSONError& e) {
    throw AppError(definition.name + " sent a model list that can’t be read. " + e.message());
  }
  ModelList list;
  // One malformed entry costs only itself.
  std::vector<Row> rows;
  rows.reserve(entries.size());
  for (const JSONValue& entry : entries) {
    try {
      Row row;
      readJSON(entry, row);
      rows.push_back(std::move(row));
    } catch (const JSONError&) {
      ++list.refused;
    }
  }
  // A list of nothing but unreadable entries is a broken answer, not an empty catalogue.
  if (!entries.empty() && rows.empty()) {
    throw AppError(definition.name +
                   " sent a model list that can’t be read. None of its entries names a model.");
  }
  std::set<std::string> seen;
  for (Row& row : rows) {
    // The first row of an id decides, even when it is left out.
    if (row.id.empty() || !seen.insert(row.id).second) continue;
    // Only a stated list of outputs without "text" drops a model, such as one that gives just
    // "image". A server that says nothing about outputs keeps its models. Rows dropped here or as
    // duplicates don't count as refused.
    if (row.architecture && row.architecture->output_modalities &&
        std::find(row.architecture->output_modalities->begin(),
                  row.architecture->output_modalities->end(),
                  "text") == row.architecture->output_modalities->end()) {
      continue;
    }
    CatalogModel model;
    model.id = definition.qualified(row.id);
    // A row without a name shows the server's own id, not the qualified one.
    model.name = row.name.value_or(row.id);
    model.context_length = row.context_length;
    model.supported_parameters = std::move(row.supported_parameters);
    model.architecture = std::move(row.architecture);
    list.models.push_back(std::move(model));
  }
  // The order is by bytes, so upper-case letters come before lower-case ones: "B" sorts ahead of
  // "a".
  std::stable_sort(list.models.begin(), list.models.end(),
                   [](const CatalogModel& a, const CatalogModel& b) { return a.id < b.id; });
  return list;
}

CustomEndpoint::CustomEndpoint(Scheduler& scheduler, HTTPClient& client, ChatConnection definition,
                               std::string key)
    : Transport(scheduler), client_(client), definition_(std::move(definition)),
      key_(std::move(key)) {}

CustomEndpoint::CustomEndpoint(Scheduler& scheduler, HTTPClient& client, ChatConnection definition,
                               const APIKeychain& keychain)
    : CustomEndpoint(scheduler, client, std::move(definition), keychain.read()) {}

HTTPRequest CustomEndpoint::request(std::string_view path, std::chrono::seconds idleTimeout,
                                    bool withKey) const {
  HTTPRequest request;
  std::string base = definition_.baseURL;
  while (base.ends_with('/')) base.pop_back();
  request.url = base + "/" + std::string(path);
  // Connecting may take no longer than the idle limit. The 4 s probe thus caps a longer connect
  // limit, while the 600 s of a chat leaves a shorter one alone.
  request.connectTimeout = std::min<std::chrono::nanoseconds>(request.connectTimeout, idleTimeout);
  request.idleTimeout = idleTimeout;
  request.redirects = RedirectRule::sameOrigin;
  if (withKey && !key_.empty()) {
    // Checked on the finished URL, and only when a key would be sent: without one, a plain http
    // address is accepted for any host.
    if (!mayCarryCredentials(request.url)) {
      throw AppError("Quorl sends API keys over plain http only to this computer or the local "
                     "network. Change the address of " +
                     definition_.name + " to https.");
    }
    request.headers.emplace_back("Authorization", "Bearer " + key_);
  }
  return request;
}

void CustomEndpoint::isReachable(CancellationToken cancel, std::function<void(bool)> done) {
  HTTPRequest probe;
  try {
    probe = request("models", 4s);
  } catch (const AppError&) {
    // Whether the server answers needs no credentials.
    probe = request("models", 4s, false);
  }
  probe.cancellation = cancel;
  struct Probe {
    HTTPTask task;
    bool answered = false;
  };
  // The copies of `report` share this state, so the first of the two handlers to run decides and
  // the other finds `answered` set. The response handler ignores the status, so even a 401 or 404
  // means the server is reachable.
  auto state = std::make_shared<Probe>();
  auto report = [state, cancel, done](bool reachable) {
    if (state->answered) return;
    // Set before the task is cancelled, so that a completion caused by the cancellation isn't
    // reported as a second result.
    state->answered = true;
    state->task.cancel();
    // Once the caller has cancelled, `done` is not called at all.
    if (!cancel.isCancelled()) done(reachable);
  };
  state->task =
      client_.start(std::move(probe), scheduler(),
                    {.response = [report](const HTTPResponse&) { report(true); },
                     .data = {},
                     .done = [report](const std::optional<HTTPError>& error) { report(!error); }});
}

void CustomEndpoint::catalog(CancellationToken cancel, Done<std::vector<CatalogModel>> done) {
  HTTPRequest list;
  try {
    list = request("models", 15s);
  } catch (...) {
    return finish(std::move(cancel), std::move(done),
                  Result<std::vector<CatalogModel>>::failure(std::current_exception()));
  }
  // The handler captures copies and the shared counter instead of `this`, so it can run after the
  // endpoint is gone.
  ChatHTTP::fetch(
      client_, std::move(list), scheduler(), std::move(cancel),
      [done, definition = definition_, key = key_, refused = refused_](Result<HTTPReply> result) {
        std::vector<CatalogModel> models;
        *refused = 0;
        // A failed fetch, a refused answer and an unreadable list all end in the one `catch`
        // below. The counter was set to 0 beforehand, so a failure doesn't leave the previous
        // list's count standing.
        try {
          const HTTPReply& reply = result.value();
          ChatHTTP::check(ChatHTTP::answer(reply.response), reply.body, definition.name, key);
          ModelList read;
          try {
            read = readModelList(reply.body, definition);
          } catch (const AppError& e) {
            // The message may quote the server's answer, which could repeat the key.
            // `readModelList` doesn't know the key, so it is taken out here.
            throw AppError(ChatHTTP::redacted(e.message(), key));
          }
          *refused = read.refused;
          models = std::move(read.models);
        } catch (...) {
          return done(Result<std::vector<CatalogModel>>::failure(std::current_exception()));
        }
        // Called outside the `try`, so an exception thrown by `done` can't lead to a second call
        // with a failure.
        done(std::move(models));
      });
}

void CustomEndpoint::events(RequestBody body, Receive receive, CancellationToken cancel,
                            Done<void> done) {
  HTTPRequest chat;
  // Covers the payload as well as the request, so a failure in building either reaches the caller
  // through `done` and nothing is sent.
  try {
    chat = request("chat/completions", 600s);
    chat.method = "POST";
    chat.headers.emplace_back("Content-Type", "application/json");
    chat.headers.emplace_back("Accept", "text/event-stream");
    chat.body = endpointPayload(body);
  } catch (...) {
    return finish(std::move(cancel), std::move(done),
                  Result<void>::failure(std::current_exception()));
  }
  ChatHTTP::events(client_, std::move(chat), scheduler(), definition_.name, true, key_,
                   std::move(cancel), std::move(receive), std::move(done));
}

} // namespace quorl
