/*
 * Saves a custom connection with its API key and published route, and merges the saved list with
 * routes read back from shared fields. `configureConnection` checks its input, edits a loaded copy
 * of the list, then writes list, route, catalogue settings and keys from inside one transaction.
 * Keys live outside the library, so a failure undoes them by hand. `publishRoute` writes the
 * shared fields that `routeHints` reads, and `tool` picks between tool servers and models on both
 * sides.
 */
#include "QuorlCore/Providers/ConnectionSettings.hpp"

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Platform/URL.hpp"
#include "QuorlCore/Providers/CatalogModel.hpp"
#include "QuorlCore/Store/FieldStore.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace quorl {

namespace {

constexpr std::string_view connectionsKey = "connections";

// An absent flag counts as live.
bool isRemoved(const ChatConnection& connection) {
  return connection.removed.value_or(false);
}

// The text with separators and line breaks trimmed from both ends, as a key field may hold them.
std::string trimmedKey(std::string_view key) {
  return std::string(trimmedSpace(key));
}

void checkConnection(const ChatConnection& connection, const std::vector<ChatConnection>& saved) {
  if (!connection.validAddress() || !isUUID(connection.id)) {
    throw AppError("Invalid endpoint address or ID.");
  }
  // Compared in lower case, so "OpenRouter" and "OPENROUTER" are both refused.
  const std::string folded = lowercased(connection.name);
  if (connection.name.empty() || folded == "openrouter") {
    throw AppError("Choose a unique connection name.");
  }
  // A removed connection still needs a valid address, ID and name, but it may share that name with
  // a live one.
  if (isRemoved(connection)) return;
  for (const ChatConnection& other : saved) {
    // Skipping the connection's own ID lets it be saved again under the name it already has.
    if (other.id != connection.id && !isRemoved(other) && lowercased(other.name) == folded) {
      throw AppError("Choose a unique connection name.");
    }
  }
}

} // namespace

APIKeychain ConnectionSettings::keychain(const ChatConnection& connection, std::string_view service,
                                         std::shared_ptr<Keychain> store) {
  // The address is part of the item's identity: the same ID at a new address reads and writes a
  // different item. The name appears only in the descriptive text, so a rename leaves the ID and
  // address pair as it was.
  return APIKeychain(std::string(service), connection.id + " " + connection.baseURL,
                     "Quorl – " + connection.name + " API Key", std::move(store));
}

void ConnectionSettings::configureConnection(const ChatConnection& connection, std::string_view key,
                                             std::string_view service) {
  auto saved = library_.setting(connectionsKey, std::vector<ChatConnection>{});
  checkConnection(connection, saved);
  const std::string newKey = trimmedKey(key);
  // A removed connection sends nothing, so its key may stay wherever it is.
  if (!newKey.empty() && !isRemoved(connection) && !mayCarryCredentials(connection.baseURL)) {
    throw AppError("This address uses plain http, which would send the key unencrypted. Use an "
                   "https address, or leave the key empty.");
  }

  const auto previous = std::find_if(
      saved.begin(), saved.end(), [&](const ChatConnection& c) { return c.id == connection.id; });
  // The addresses are compared as exact text, so even an added trailing slash counts as a change.
  // A connection not saved before counts as changed too.
  const bool addressChanged = previous == saved.end() || previous->baseURL != connection.baseURL;
  std::optional<ChatConnection> former;
  if (previous != saved.end()) {
    // Copied before the entry is overwritten, because the old address is needed to find the old
    // key.
    former = *previous;
    *previous = connection;
  } else {
    saved.push_back(connection);
  }

  // Each key written, with what it held before, so a failure can put it back.
  std::vector<std::pair<APIKeychain, std::string>> written;
  // Writes only when the stored text differs, and notes the former text once the save has
  // returned. An unchanged key therefore adds nothing to undo.
  auto setKey = [&](const ChatConnection& owner, const std::string& text) {
    APIKeychain item = keychain(owner, service, store_);
    std::string current = item.read();
    if (current == text) return;
    item.save(text);
    written.emplace_back(std::move(item), std::move(current));
  };

  try {
    library_.transaction([&] {
      library_.set(connectionsKey, saved);
      publishRoute(connection.id, connection.name,
                   isRemoved(connection) ? std::nullopt : std::optional(connection.baseURL), false);
      if (addressChanged || isRemoved(connection)) {
        library_.set("catalog." + connection.id, std::vector<CatalogModel>{});
        library_.storeSetting("catalogDate." + connection.id, "null");
      }
      // Keys come after the library writes, so a failure in those leaves the secret store
      // untouched. A failure here throws out of the transaction and so abandons its writes as
      // well.
      setKey(connection, newKey);
      if (addressChanged && former) setKey(*former, "");
    });
  } catch (const std::exception& failure) {
    std::vector<std::string> undoFailures;
    // Newest change first. Each restore has its own `try`, so one failure doesn't keep the others
    // from being put back.
    for (auto change = written.rbegin(); change != written.rend(); ++change) {
      try {
        change->first.save(change->second);
      } catch (const std::exception& e) {
        undoFailures.emplace_back(e.what());
      }
    }
    // With everything restored, the original exception goes on with its own type. Otherwise its
    // text is joined with the restore failures, separated by commas.
    if (undoFailures.empty()) throw;
    std::string message = failure.what();
    message += " · Couldn’t restore credentials: ";
    for (std::size_t i = 0; i < undoFailures.size(); ++i) {
      if (i > 0) message += ", ";
      message += undoFailures[i];
    }
    throw AppError(message);
  }
}

std::vector<ChatConnection> ConnectionSettings::modelConnections() {
  auto connections = library_.setting(connectionsKey, std::vector<ChatConnection>{});
  // Fixed before the loop appends, so hints are compared with the saved entries alone. Removed
  // connections are among those, which keeps a route from bringing back a connection removed here.
  const std::size_t savedCount = connections.size();
  for (RouteHint& hint : routeHints(false)) {
    const bool known = std::any_of(connections.begin(), connections.begin() + savedCount,
                                   [&](const ChatConnection& c) { return c.id == hint.id; });
    if (known || !parseURL(hint.address)) continue;
    connections.push_back(ChatConnection{std::move(hint.id), std::move(hint.name),
                                         std::move(hint.address), std::nullopt});
  }
  return connections;
}

void ConnectionSettings::publishRoute(std::string_view id, std::string_view name,
                                      const std::optional<std::string>& address, bool tool) {
  if (!isUUID(id)) return;
  // The author check and the write share one transaction, so the decision rests on the field as it
  // stands when written.
  library_.joiningTransaction([&] {
    FieldStore fields(library_);
    const auto kind = tool ? SharedValue::ToolRoute::kind : SharedValue::ModelRoute::kind;
    const auto existing = fields.field(kind, id);
    if (existing && existing->author != library_.replicaID()) return;
    std::optional<RouteHint> hint;
    if (address) {
      RouteHint candidate{std::string(id), std::string(name), *address};
      // An address that isn't portable leaves `hint` empty, which is the same as passing no
      // address: an existing route is withdrawn.
      if (candidate.isPortable()) hint = std::move(candidate);
    }
    // Nothing was published, so there is nothing to withdraw. A withdrawal is recorded as an empty
    // hint, and `routeHints` skips those.
    if (!hint && !existing) return;
    if (tool) {
      fields.record(SharedValue::ToolRoute{std::move(hint)}, id);
    } else {
      fields.record(SharedValue::ModelRoute{std::move(hint)}, id);
    }
  });
}

std::vector<RouteHint> ConnectionSettings::routeHints(bool tool) {
  const auto kind = tool ? SharedValue::ToolRoute::kind : SharedValue::ModelRoute::kind;
  std::vector<RouteHint> hints;
  for (const SQLRow& row : library_.query(
           "SELECT value FROM shared_field WHERE kind=? ORDER BY subject", {std::string(kind)})) {
    if (!row[0]) continue;
    const auto field = library_.decode<SharedField>(*row[0]);
    // Points into `field`, so it is valid only within this pass of the loop.
    const std::optional<RouteHint>* hint = nullptr;
    if (const auto* model = field.value.get<SharedValue::ModelRoute>()) hint = &model->hint;
    if (const auto* toolRoute = field.value.get<SharedValue::ToolRoute>()) hint = &toolRoute->hint;
    if (!hint || !hint->has_value()) continue;
    // Only a checked hint is stored, but an address with a query or fragment could carry a
    // token, so none is ever handed out.
    const auto parts = parseURL((*hint)->address);
    if (parts && (parts->query || parts->fragment)) continue;
    hints.push_back(**hint);
  }
  return hints;
}

} // namespace quorl
