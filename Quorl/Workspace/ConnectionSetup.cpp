/*
 * Applies a window's changes to services that the whole store shares: custom endpoints and the
 * agent listener with its send grant. Steps that can throw come before the store's cached values
 * are replaced, so a failure leaves those values standing.
 */
#include "Quorl/Workspace/ConnectionSetup.hpp"

#include "Quorl/Workspace/AgentCommands.hpp"
#include "Quorl/Workspace/AgentListener.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Providers/CatalogDiscovery.hpp"
#include "QuorlCore/Providers/ConnectionSettings.hpp"

#include <utility>

namespace quorl {

void ConnectionSetup::configureConnection(const ChatConnection& connection, std::string_view key) {
  WorkspaceStore& store = frame_.store();
  Library& library = store.library();
  ConnectionSettings(library, store.keychain())
      .configureConnection(connection, key, store.endpointKeyService());
  store.discovery().cancel(CatalogSource::connection(connection.id));
  // Works on a copy and sets it only if an entry was removed, so the store's value isn't replaced
  // for nothing.
  std::map<std::string, std::string> errors = store.endpointErrors().get();
  if (errors.erase(connection.id) > 0) store.setEndpointErrors(std::move(errors));
  StoredCatalog catalog = StoredCatalog::read(library);
  store.setConnections(std::move(catalog.connections));
  store.setCatalog(std::move(catalog.models));
  store.setEndpointDates(std::move(catalog.endpointDates));
}

void ConnectionSetup::startAgentListener() {
  WorkspaceStore& store = frame_.store();
  if (store.agentListener().get()) return;
  const auto& library = store.library().path();
  if (!library) throw AppError("Agent tools need a library on disk");
  // The store receives the listener only once it is constructed; if that throws, a later call
  // tries again.
  store.setAgentListener(std::make_shared<AgentListener>(
      *library, store.scheduler(), agentCommandHandler(frame_.sharedStore())));
}

void ConnectionSetup::startAgentsAtLaunch() {
  WorkspaceStore& store = frame_.store();
  // A library without a file is skipped quietly here, where `startAgentListener` would throw.
  if (!store.library().path()) return;
  try {
    startAgentListener();
    // The setting keeps only on or off; the grant itself is a new id at each launch.
    if (store.library().setting("agentSpending", false)) store.setAgentSendGrant(newID());
  } catch (const std::exception& e) {
    frame_.showNotice(e.what());
  }
}

void ConnectionSetup::setAgentSpending(bool on) {
  WorkspaceStore& store = frame_.store();
  if (on) {
    // If the listener can't start, this throws before the setting is written.
    startAgentListener();
  } else {
    store.setAgentSendGrant(std::nullopt);
  }
  store.library().set("agentSpending", on);
  if (on && !store.agentSendGrant().get()) store.setAgentSendGrant(newID());
}

} // namespace quorl
