/*
 * Keeps the list of tool servers and turns it into offered tools, open connections and the choice
 * of tools for one send. Changes to the list go through save(), which writes the defaults, swaps
 * servers_ and has rebuild() derive offered_ from it. A call is checked against offered_, gets its
 * connection from the cache or opens one with stored credentials, and completes through a callback
 * that first checks the connection is still the current one. Credentials live in the keyring under
 * an account derived from the server's definition, so the order of keyring writes, list saves and
 * connection closing matters in configure() and remove().
 */
#include "QuorlCore/Tools/MCPRegistry.hpp"

#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Providers/ConnectionSettings.hpp"
#include "QuorlCore/Store/FieldStore.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <algorithm>
#include <filesystem>

namespace quorl {

namespace {

constexpr std::string_view kServersKey = "mcpServers";
// Set to true by remove() and cleared by installLibrary(); while it is set, the constructor does
// not put the built-in server back.
constexpr std::string_view kRemovedLibraryKey = "removedBundledMCPLibrary";
constexpr std::string_view kInstallationKey = "mcpInstallation";

// Falls back to the path as given when it can't be resolved, so a comparison still has something
// to work with.
std::filesystem::path resolved(const std::string& path) {
  std::error_code error;
  auto canonical = std::filesystem::weakly_canonical(path, error);
  return error ? std::filesystem::path(path) : canonical;
}

// equivalent() compares the files themselves, so a symbolic link and its target match although
// their paths differ. It reports an error when it can't examine them, for example when neither
// exists, and then the resolved paths are compared instead.
bool sameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  const bool same = std::filesystem::equivalent(a, b, error);
  return error ? resolved(a) == resolved(b) : same;
}

// The text goes into the digest that addresses credentials in keychain(); changing a word here
// would leave stored credentials under accounts no longer looked up.
std::string kindText(MCPServer::Kind kind) {
  return kind == MCPServer::Kind::http ? "http" : "stdio";
}

} // namespace

// Needs a non-null `standard` once the library has a path. The returned store is also marked with
// the library's installation value, which decides on the next start whether its server list may be
// kept.
std::shared_ptr<UserDefaults> MCPRegistry::localDefaults(Library& library,
                                                         std::shared_ptr<UserDefaults> standard) {
  if (!library.path()) return nullptr;
  std::shared_ptr<UserDefaults> store = std::move(standard);
  // A sync fixture keeps its servers in a suite of its own, beside the standard domain, so it
  // never shows or changes the user's own list.
  if (const auto fixture = Library::fixtureName()) {
    try {
      store = UserDefaults::suite(std::string(fixtureSuitePrefix) + *fixture, store->folder());
    } catch (const AppError&) {
      throw AppError("Couldn’t open settings for the sync fixture");
    }
  }
  // A library without an installation value can't be matched to a list, so the store is returned
  // unmarked and unchanged.
  const auto installation = library.localValue("installation");
  if (!installation) return store;
  const auto stored = store->stringValue(kInstallationKey);
  if (stored == installation) return store;
  // A server list written for another installation is never shown here.
  if (stored) {
    // Only a differing mark empties the list. A store with no mark yet keeps its servers and is
    // marked for this installation below.
    store->remove(kServersKey);
    store->remove(kRemovedLibraryKey);
  }
  store->set(kInstallationKey, *installation);
  return store;
}

MCPRegistry::MCPRegistry(std::shared_ptr<UserDefaults> defaults, std::string service,
                         std::optional<MCPServer> bundledLibrary,
                         MCPLocalTransportFactory localTransport, Scheduler& main, HTTPClient& http,
                         std::shared_ptr<Keychain> keychain)
    : defaults_(std::move(defaults)), service_(std::move(service)),
      localTransport_(std::move(localTransport)), bundledLibrary_(std::move(bundledLibrary)),
      main_(main), http_(http), keychain_(std::move(keychain)) {
  std::vector<MCPServer> loaded;
  if (defaults_) {
    if (auto stored = defaults_->value(kServersKey)) {
      try {
        readJSON(*stored, loaded);
      } catch (const AppError&) {
        loaded.clear(); // unreadable data stays stored until the next save replaces it
      }
    }
  }
  // Without a built-in definition, its entry is dropped from memory only; the stored list stays as
  // it is until a save.
  if (!bundledLibrary_) {
    std::erase_if(loaded, [](const MCPServer& server) { return server.isBundledLibrary(); });
  }
  servers_ = std::move(loaded);
  // Needed although installLibrary() may save: when the list is already right it saves nothing,
  // and offered_ would stay empty.
  rebuild();
  if (defaults_ && defaults_->boolValue(kRemovedLibraryKey)) return;
  try {
    installLibrary();
  } catch (const AppError&) {
    // Creation goes on without it; an explicit install reports the failure.
  }
}

MCPRegistry::~MCPRegistry() = default;

const MCPServer* MCPRegistry::server(const std::string& id) const {
  auto found = std::find_if(servers_.begin(), servers_.end(),
                            [&](const MCPServer& server) { return server.id == id; });
  return found == servers_.end() ? nullptr : &*found;
}

// Sorting by alias and then by identifier makes the order of tools independent of the order of
// servers, and two tools with the same alias keep a steady order between them.
void MCPRegistry::rebuild() {
  std::vector<OfferedTool> tools;
  for (const MCPServer& server : servers_) {
    auto offered = server.offered();
    tools.insert(tools.end(), std::make_move_iterator(offered.begin()),
                 std::make_move_iterator(offered.end()));
  }
  std::stable_sort(tools.begin(), tools.end(), [](const OfferedTool& a, const OfferedTool& b) {
    if (a.alias != b.alias) return a.alias < b.alias;
    return a.id() < b.id();
  });
  const bool differs = tools != offered_;
  offered_ = std::move(tools);
  // Dropped even when the tools are equal, because the estimate also counts the server names and
  // instructions that selectedTools() works into the definitions.
  lastEstimate_.reset();
  if (differs) changed.emit();
}

// The list is taken by value, so callers edit a copy of servers_ and hand it over. `changed` can
// fire twice for one save: from rebuild() when the tools differ, and here when the servers do.
void MCPRegistry::save(std::vector<MCPServer> servers) {
  // Encoded before anything is changed: if this throws, the stored list and servers_ both stay as
  // they were.
  JSONValue encoded = toJSONValue(servers);
  if (defaults_) defaults_->set(kServersKey, std::move(encoded));
  const bool differs = servers != servers_;
  servers_ = std::move(servers);
  rebuild();
  if (differs) changed.emit();
}

// An entry already marked as the built-in one is preferred. Failing that, a local server the user
// entered by hand counts as the same one if it has no credentials, runs the same executable, and
// has either no arguments or exactly the built-in ones.
void MCPRegistry::installLibrary() {
  if (!bundledLibrary_) return;
  const MCPServer& definition = *bundledLibrary_;
  auto found = std::find_if(servers_.begin(), servers_.end(),
                            [](const MCPServer& server) { return server.isBundledLibrary(); });
  if (found == servers_.end()) {
    found = std::find_if(servers_.begin(), servers_.end(), [&](const MCPServer& server) {
      return server.kind == MCPServer::Kind::stdio && server.keys.empty() &&
             (server.arguments.empty() || server.arguments == definition.arguments) &&
             sameFile(server.address, definition.address);
    });
  }
  std::vector<MCPServer> list = servers_;
  if (found != servers_.end()) {
    // The command, arguments and catalogue come from the definition, while the old identifier
    // stays so that selections of its tools still match. The name stays too, unless the entry is
    // the built-in one under its default name, which then follows the definition.
    MCPServer replacement = definition;
    replacement.id = found->id;
    replacement.trustReadOnly = found->trustReadOnly;
    if (!(found->isBundledLibrary() && found->name == "Quorl library")) {
      replacement.name = found->name;
    }
    // `found` points into servers_, so its offset is used to reach the same entry in the copy.
    list[static_cast<std::size_t>(found - servers_.begin())] = std::move(replacement);
  } else {
    list.insert(list.begin(), definition);
  }
  if (list != servers_) save(std::move(list));
  // Cleared after the save, so a save that throws leaves the removal on record.
  if (defaults_) defaults_->remove(kRemovedLibraryKey);
}

// The account is the server's identifier, a slash and the digest of its kind, address and
// arguments. The name appears only in the label, so renaming a server leaves its account the same.
APIKeychain MCPRegistry::keychain(const MCPServer& server) const {
  std::string reach = kindText(server.kind);
  // The zero byte keeps neighbouring parts apart: arguments "a", "bc" and "ab", "c" would
  // otherwise give one digest. It is pushed as a character because appending the literal "\0"
  // would add nothing.
  reach.push_back('\0');
  reach += server.address;
  for (const std::string& argument : server.arguments) {
    reach.push_back('\0');
    reach += argument;
  }
  return APIKeychain(service_, server.id + "/" + sha256Hex(reach),
                     "Quorl – " + server.name + " MCP Credentials", keychain_);
}

// A server without keys is answered without touching the keyring. Empty text, which configure()
// and remove() store to clear an item, reads as no values.
MCPValues MCPRegistry::values(const MCPServer& server) const {
  if (server.keys.empty()) return {};
  const std::string text = keychain(server).read();
  if (text.empty()) return {};
  return decodeJSON<MCPValues>(text);
}

MCPServer MCPRegistry::configure(MCPServer copy, const MCPValues& values) {
  copy.keys.clear();
  for (const auto& [key, value] : values) copy.keys.push_back(key); // a map's keys come sorted
  // Throws on unacceptable values while nothing has been stored or closed yet.
  copy.validate(values);
  const MCPServer* previousEntry = server(copy.id);
  // Copied because save() below replaces servers_, which would leave the pointer dangling while
  // the old definition is still needed to close its connection and clear its credentials.
  const std::optional<MCPServer> previous =
      previousEntry ? std::optional(*previousEntry) : std::nullopt;
  const MCPValues previousValues = previous ? this->values(*previous) : MCPValues();

  // A server adopted from another device's route keeps the shared identifier and is told apart
  // here by a binding of its own.
  if (copy.kind == MCPServer::Kind::http && library_) {
    const auto route = FieldStore(*library_).field(SharedValue::ToolRoute::kind, copy.id);
    if (route && route->author != library_->replicaID()) {
      copy.localBinding = previous && previous->localBinding ? previous->localBinding : newID();
    }
  }

  if (previous) {
    const bool reachChanged = previous->kind != copy.kind || previous->address != copy.address ||
                              previous->arguments != copy.arguments;
    if (reachChanged || previousValues != values) {
      copy.catalog.clear();
      copy.instructions.reset();
      // Trust given to one program or address never carries over to another.
      if (reachChanged) copy.trustReadOnly = false;
      // An HTTP server with a local binding keeps its identifier, which it shares with the other
      // device's route, and changes only the binding. Otherwise the identifier changes, and a
      // binding left from an earlier HTTP definition goes with it.
      if (copy.kind == MCPServer::Kind::http && copy.localBinding) {
        copy.localBinding = newID();
        copy.trustReadOnly = false;
      } else {
        copy.id = newID();
        copy.localBinding.reset();
      }
    }
  }

  const std::string text = values.empty() ? std::string() : encodeJSON(values);
  // Written before the list, so a keyring failure leaves the old definition in force. With no
  // values, empty text is written only if the identifier stayed and the old entry had keys, since
  // an old item may then sit under the same account; a new identifier has nothing to clear.
  if (!values.empty() || (previous && !previous->keys.empty() && previous->id == copy.id)) {
    keychain(copy).save(text);
  }

  std::vector<MCPServer> list = servers_;
  if (previous) {
    // Looked up by the previous identifier, as copy.id may have been replaced above. The entry is
    // certain to be there: `previous` was read from the same list.
    auto place = std::find_if(list.begin(), list.end(),
                              [&](const MCPServer& server) { return server.id == previous->id; });
    *place = copy;
  } else {
    list.push_back(copy);
  }
  save(std::move(list));

  if (previous) {
    // Closed even when only the name changed, and filed under the old identifier. It leaves the
    // map before it is closed, so a completion running during close() no longer finds it as the
    // current connection.
    if (auto open = connections_.find(previous->id); open != connections_.end()) {
      auto closing = std::move(open->second);
      connections_.erase(open);
      closing->close();
    }
    const APIKeychain old = keychain(*previous);
    // Cleared only after the new list is stored, and only if the account differs; with an equal
    // account this would wipe the credentials saved above.
    if (!previous->keys.empty() && old.account != keychain(copy).account) old.save("");
  }

  if (library_) {
    if (copy.kind == MCPServer::Kind::http) publishRoute(copy.id, copy.name, copy.address);
    // A replaced identifier is published without an address, so that its old route does not stand
    // beside the new one.
    if (previous && previous->id != copy.id) publishRoute(previous->id, previous->name, {});
    refreshRouteHints();
  }
  return copy;
}

void MCPRegistry::remove(const MCPServer& given) {
  // The argument may be an entry of the list this replaces.
  const MCPServer removed = given;
  // Comes first: if the keyring refuses, the server stays in the list and the removal can be tried
  // again.
  if (!removed.keys.empty()) keychain(removed).save("");
  std::vector<MCPServer> list = servers_;
  std::erase_if(list, [&](const MCPServer& server) { return server.id == removed.id; });
  save(std::move(list));
  if (library_) {
    publishRoute(removed.id, removed.name, {});
    refreshRouteHints();
  }
  if (removed.isBundledLibrary() && defaults_) defaults_->set(kRemovedLibraryKey, true);
  if (auto open = connections_.find(removed.id); open != connections_.end()) {
    auto closing = std::move(open->second);
    connections_.erase(open);
    closing->close();
  }
}

// Returns the open connection if there is one; the credential checks below run only when a new one
// is made.
std::shared_ptr<MCPConnection> MCPRegistry::connection(const std::string& id) {
  const MCPServer* found = server(id);
  if (!found) throw AppError("MCP server is unavailable.");
  if (auto open = connections_.find(id); open != connections_.end()) return open->second;
  const MCPValues stored = values(*found);
  const std::set<std::string> keys(found->keys.begin(), found->keys.end());
  std::set<std::string> storedKeys;
  for (const auto& [key, value] : stored) storedKeys.insert(key);
  // Compares names, not values. With keys A and B configured but only A in the keyring, the user
  // is asked to enter them again rather than the server being started half configured.
  if (keys != storedKeys) throw AppError("Re-enter this MCP server’s credentials in Settings.");
  found->validate(stored);
  auto made = MCPConnection::make(*found, stored, localTransport_, main_, http_);
  connections_[id] = made;
  return made;
}

MCPOperation MCPRegistry::refresh(const std::string& id, MCPConnection::Done<void> done) {
  std::shared_ptr<MCPConnection> open;
  try {
    open = connection(id);
  } catch (...) {
    // A failure to connect is reported through `done` before this returns, and the caller gets an
    // empty operation.
    done(Result<void>::failure(std::current_exception()));
    return {};
  }
  return open->list([this, id, open, done](Result<MCPListing> listing) {
    if (!listing.ok()) return done(Result<void>::failure(listing.error()));
    // Comparing the pointer, not just the identifier, also catches a connection that was closed
    // and opened again while the listing was under way.
    auto current = connections_.find(id);
    if (current == connections_.end() || current->second != open || !server(id)) {
      return done(Result<void>()); // changed or removed meanwhile: the listing is stale
    }
    try {
      std::vector<MCPServer> list = servers_;
      for (MCPServer& server : list) {
        if (server.id != id) continue;
        server.catalog = listing.value().tools;
        server.instructions = listing.value().instructions;
        break;
      }
      save(std::move(list));
    } catch (...) {
      return done(Result<void>::failure(std::current_exception()));
    }
    done(Result<void>());
  });
}

// Uses library_ unchecked, so callers test it or set it first, as linkRoutes() does.
void MCPRegistry::publishRoute(const std::string& id, const std::string& name,
                               const std::optional<std::string>& address) {
  ConnectionSettings(*library_, keychain_).publishRoute(id, name, address, true);
}

void MCPRegistry::linkRoutes(Library& library) {
  library_ = &library;
  library.transaction([&] {
    for (const MCPServer& server : servers_) {
      if (server.kind == MCPServer::Kind::http)
        publishRoute(server.id, server.name, server.address);
    }
  });
  refreshRouteHints();
}

void MCPRegistry::refreshRouteHints() {
  if (!library_) return;
  std::vector<RouteHint> hints = ConnectionSettings(*library_, keychain_).routeHints(true);
  // A hint whose identifier is configured here is no suggestion, which is why configure() and
  // remove() call this after saving the list.
  std::erase_if(hints, [&](const RouteHint& hint) { return server(hint.id) != nullptr; });
  if (hints == suggested_) return;
  suggested_ = std::move(hints);
  changed.emit();
}

void MCPRegistry::close() {
  // The map is emptied before the connections are closed, so completions that run meanwhile find
  // none of them current.
  auto open = std::move(connections_);
  connections_.clear();
  for (auto& [id, connection] : open) connection->close();
}

std::string MCPRegistry::label(const OfferedTool& tool) const {
  if (const MCPServer* found = server(tool.server)) return found->name + " / " + tool.tool.name;
  return tool.tool.name;
}

// A missing annotation or a missing hint counts as not read-only, so such a tool is not trusted
// even on a server marked trustReadOnly.
bool MCPRegistry::trusts(const OfferedTool& tool) const {
  const MCPServer* found = server(tool.server);
  return found && found->trustReadOnly && tool.tool.annotations &&
         tool.tool.annotations->readOnlyHint.value_or(false);
}

MCPOperation MCPRegistry::call(const OfferedTool& tool, std::string_view arguments,
                               std::optional<std::string> originChat,
                               std::function<void()> onDispatch, CancellationToken cancel,
                               MCPConnection::Done<MCPResult> done) {
  std::shared_ptr<MCPConnection> open;
  JSONObject parsed;
  try {
    const std::string id = tool.id();
    // Compares the identifier, binding and whole tool definition, so a tool whose schema changed
    // under the same name is refused. Alias and guidance are left out because selectedTools()
    // rewrites them in the copies it returns.
    const bool offered = std::any_of(offered_.begin(), offered_.end(), [&](const OfferedTool& o) {
      return o.id() == id && o.binding == tool.binding && o.tool == tool.tool;
    });
    if (!offered) throw AppError("The MCP tool changed. Select it again.");
    JSONValue value = parseJSON(arguments);
    if (!value.object()) throwJSONMismatch(value, "an object");
    parsed = std::move(*value.object());
    open = connection(tool.server);
  } catch (...) {
    done(Result<MCPResult>::failure(std::current_exception()));
    return {};
  }
  // Copied for the completion, which may run after the caller's `tool` is gone.
  const std::string serverID = tool.server;
  return open->call(
      tool.tool, std::move(parsed), std::move(originChat), std::move(onDispatch),
      [this, serverID, open, done](Result<MCPResult> result) {
        if (result.ok()) {
          auto current = connections_.find(serverID);
          const MCPServer* found = server(serverID);
          // A call can leave the connection with other instructions than those stored. They are
          // saved only if this connection is still the current one for a server that still exists.
          if (current != connections_.end() && current->second == open && found &&
              found->instructions != open->instructions()) {
            std::vector<MCPServer> list = servers_;
            for (MCPServer& entry : list) {
              if (entry.id == serverID) entry.instructions = open->instructions();
            }
            try {
              save(std::move(list));
            } catch (const AppError&) {
              // Best effort: the call itself succeeded.
            }
          }
        }
        done(std::move(result));
      },
      std::move(cancel));
}

// ---- Selection ---------------------------------------------------------------------------------

std::set<std::string> MCPRegistry::selectedToolIDs(const std::vector<std::string>& ids) const {
  std::set<std::string> set(ids.begin(), ids.end());
  auto library = std::find_if(servers_.begin(), servers_.end(),
                              [](const MCPServer& server) { return server.isBundledLibrary(); });
  // Identifiers read "server/tool". If a selection holds both "ask" and "send_prompt", the set
  // merges them into one.
  if (library != servers_.end() && set.erase(library->id + "/ask")) {
    set.insert(library->id + "/send_prompt");
  }
  return set;
}

std::vector<OfferedTool> MCPRegistry::selectedTools(const std::set<std::string>& ids) const {
  std::vector<OfferedTool> kept;
  for (const OfferedTool& tool : offered_) {
    if (ids.contains(tool.id())) kept.push_back(tool);
  }
  std::map<std::string, int> counts;
  std::set<std::string> used;
  for (const OfferedTool& tool : kept) {
    // Counted before any renaming, so all tools sharing an alias get a server prefix, not just the
    // later ones. Two tools named "search" on servers whose names become "docs" and "wiki" turn
    // into "docs__search" and "wiki__search".
    ++counts[tool.alias];
    used.insert(tool.alias);
  }
  for (OfferedTool& tool : kept) {
    if (counts[tool.alias] < 2) continue;
    const MCPServer* owner = server(tool.server);
    const std::string serverName = owner ? lowercased(owner->name) : std::string();
    std::string base = MCPServer::functionName(serverName, 20) + "__" + tool.alias;
    base.resize(std::min<std::size_t>(base.size(), 64));
    std::string alias = base;
    for (int n = 2; used.contains(alias); ++n) {
      const std::string suffix = "_" + std::to_string(n);
      // The base is shortened to make room for the suffix, keeping the name within 64 bytes: a
      // taken 64-byte base becomes its first 62 bytes and "_2". `used` also holds the aliases of
      // tools that keep theirs, so a new name can't collide with them.
      alias = base.substr(0, std::min(base.size(), 64 - suffix.size())) + suffix;
    }
    used.insert(alias);
    tool.alias = std::move(alias);
  }
  // Guidance goes on the first tool of each server and names all of that server's tools.
  std::map<std::string, std::vector<std::size_t>> groups;
  // Records servers in the order their first tool appears in `kept`. This runs after the renaming,
  // so the guidance names the final aliases.
  std::vector<std::string> order;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    auto& group = groups[kept[i].server];
    if (group.empty()) order.push_back(kept[i].server);
    group.push_back(i);
  }
  for (const std::string& id : order) {
    const MCPServer* owner = server(id);
    if (!owner || !owner->instructions) continue;
    const std::string_view guidance = trimmedSpace(*owner->instructions);
    if (guidance.empty()) continue;
    std::string aliases;
    for (std::size_t i : groups[id]) {
      if (!aliases.empty()) aliases += ", ";
      aliases += kept[i].alias;
    }
    kept[groups[id].front()].serverGuide =
        "\n\nGuidance from " + owner->name + " for " + aliases + "\n" + std::string(guidance);
  }
  return kept;
}

std::vector<OfferedTool> MCPRegistry::selection(const std::vector<std::string>& ids) const {
  if (ids.empty()) return {};
  const auto resolvedIDs = selectedToolIDs(ids);
  auto tools = selectedTools(resolvedIDs);
  // Both sides are free of duplicates, so a lower count means something is missing: three
  // identifiers with two offered tools fail. Repeating an identifier in `ids` does no harm.
  if (tools.size() < resolvedIDs.size()) {
    throw AppError(std::string(selectionUnavailable));
  }
  return tools;
}

int MCPRegistry::schemaTokens(const std::vector<std::string>& ids) {
  if (ids.empty()) return 0;
  auto resolvedIDs = selectedToolIDs(ids);
  // Keyed by the resolved set, so the same selection in another order, or with repeats, reuses the
  // estimate.
  if (lastEstimate_ && lastEstimate_->first == resolvedIDs) return lastEstimate_->second;
  std::size_t bytes = 0;
  try {
    JSONWriter w;
    w.beginArray();
    for (const OfferedTool& tool : selectedTools(resolvedIDs)) writeJSON(w, tool.definition());
    w.endArray();
    bytes = w.output().size();
  } catch (const AppError&) {
    bytes = 0;
  }
  // Counts four bytes of JSON as one token, rounded down: 1203 bytes give 300. Tools no longer
  // offered are left out rather than reported, unlike in selection(), and a failed encoding counts
  // as 0.
  const int tokens = static_cast<int>(bytes / 4);
  lastEstimate_ = std::pair(std::move(resolvedIDs), tokens);
  return tokens;
}

} // namespace quorl
