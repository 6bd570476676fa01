/*
 * Presents the registry's servers as rows and passes the user's actions back to it. The registry's
 * change signal is forwarded through `changed`, and the section's own state (the open editor, the
 * pending removal, running fetches and the error) is announced by the same signal. Fetches end in
 * a callback, so they need a token that tells whether the section still exists; the other actions
 * finish before they return.
 */
#include "Quorl/Settings/MCPSettings.hpp"

#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/ErrorText.hpp"
#include "QuorlCore/Tools/MCPRegistry.hpp"

#include <algorithm>

namespace quorl {

namespace {

MCPServer blankServer(std::string id) {
  MCPServer server;
  server.id = std::move(id);
  server.kind = MCPServer::Kind::stdio;
  return server;
}

} // namespace

MCPSettings::MCPSettings(MCPRegistry& registry) : registry_(registry) {
  // `watch_` is the last member and so is destroyed first, before `changed` and the other members.
  watch_ = registry_.changed.connect([this] { changed.emit(); });
}

// The flag is lowered before any member goes. A fetch callback checks both that the token still
// exists and that it is true, so it also stops if it runs during destruction.
MCPSettings::~MCPSettings() {
  *alive_ = false;
}

std::string MCPSettings::summary(const MCPServer& server) {
  // The built-in test comes first, so that server reads "Built in" whatever its kind.
  const std::string kind = server.isBundledLibrary()              ? "Built in"
                           : server.kind == MCPServer::Kind::http ? "Streamable HTTP"
                                                                  : "Local command";
  return kind + " · " + std::to_string(server.catalog.size()) + " tools";
}

std::vector<MCPSettings::Row> MCPSettings::rows() const {
  std::vector<Row> rows;
  for (const MCPServer& server : registry_.servers()) {
    rows.push_back(Row{.id = server.id,
                       .name = server.name,
                       .summary = summary(server),
                       .fetching = fetching_.contains(server.id)});
  }
  return rows;
}

std::vector<std::string> MCPSettings::suggestionTitles() const {
  std::vector<std::string> titles;
  for (const RouteHint& hint : registry_.suggested()) {
    titles.push_back("Configure " + hint.name + "…");
  }
  return titles;
}

bool MCPSettings::showsRestore() const {
  if (!registry_.bundledLibrary()) return false;
  return std::none_of(registry_.servers().begin(), registry_.servers().end(),
                      [](const MCPServer& server) { return server.isBundledLibrary(); });
}

std::string MCPSettings::removalTitle() const {
  return "Remove " + (removing_ ? removing_->name : std::string("server")) + "?";
}

// Emits `changed` itself, so callers return without emitting again.
void MCPSettings::fail(std::string message) {
  error_ = std::move(message);
  changed.emit();
}

void MCPSettings::fetch(const MCPServer& server) {
  error_.clear();
  // Marked and announced before the refresh starts, so the row can show the fetch even if the
  // answer comes at once.
  fetching_.insert(server.id);
  changed.emit();
  // The failure names the server as it was called when the fetch began.
  registry_.refresh(server.id, [this, alive = std::weak_ptr<bool>(alive_), id = server.id,
                                name = server.name](Result<void> result) {
    const auto held = alive.lock();
    if (!held || !*held) return;
    // Removed before the result is looked at, so a failed fetch also stops showing as running.
    fetching_.erase(id);
    if (!result.ok()) {
      fail(name + " · " + errorText(result.error()));
      return;
    }
    changed.emit();
  });
}

bool MCPSettings::edit(const std::string& id) {
  const auto& servers = registry_.servers();
  const auto found = std::find_if(servers.begin(), servers.end(),
                                  [&](const MCPServer& server) { return server.id == id; });
  // An unknown identifier returns false without setting an error.
  if (found == servers.end()) return false;
  try {
    // Read before `editing_` is set: if the registry throws, no editor opens on a server whose
    // credentials are missing.
    credentials_ = registry_.values(*found);
  } catch (const std::exception& e) {
    fail(e.what());
    return false;
  }
  editing_ = *found;
  changed.emit();
  return true;
}

void MCPSettings::add() {
  credentials_.clear();
  editing_ = blankServer(newID());
  changed.emit();
}

void MCPSettings::adopt(std::size_t index) {
  const auto& hints = registry_.suggested();
  // The suggestions may have changed since their titles were shown, so a stale index does nothing.
  if (index >= hints.size()) return;
  const RouteHint& hint = hints[index];
  credentials_.clear();
  // Takes the suggestion's own identifier, where add() makes a new one.
  MCPServer server = blankServer(hint.id);
  server.name = hint.name;
  server.kind = MCPServer::Kind::http;
  server.address = hint.address;
  editing_ = std::move(server);
  changed.emit();
}

void MCPSettings::askRemoval(const std::string& id) {
  for (const MCPServer& server : registry_.servers()) {
    if (server.id != id) continue;
    // A copy, so the title and the later removal don't depend on the registry's list staying as it
    // is.
    removing_ = server;
    changed.emit();
    return;
  }
}

void MCPSettings::confirmRemoval(bool remove) {
  // Emptied before the registry is called, so the confirmation is already closed when the removal
  // signals a change or fails.
  const std::optional<MCPServer> removed = std::exchange(removing_, std::nullopt);
  if (remove && removed) {
    try {
      registry_.remove(*removed);
    } catch (const std::exception& e) {
      fail(e.what());
      return;
    }
  }
  changed.emit();
}

void MCPSettings::restore() {
  try {
    // Success emits nothing here; `changed` fires only if the registry signals its own change.
    registry_.installLibrary();
  } catch (const std::exception& e) {
    fail(e.what());
  }
}

void MCPSettings::closeEditor() {
  // The editor and its credentials go together, before the signal, so no listener sees values left
  // without an open editor.
  editing_.reset();
  credentials_.clear();
  changed.emit();
}

} // namespace quorl
