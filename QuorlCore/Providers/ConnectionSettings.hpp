#pragma once

// The library's custom connections (the setting "connections"), their keys in the secret store,
// and the route hints that carry connections and tool servers to the library's other devices.
//
// Invariants kept here (ConnectionSettings.cpp):
// - A connection is stored only with a valid address, a UUID identifier and a name that is not
//   empty, not "OpenRouter" and not another live connection's (ignoring case).
// - A key never travels over plain http except to this machine or a private network: such a
//   connection with a key is refused (`mayCarryCredentials`).
// - `configureConnection` is all or nothing: the list, the route and the catalogue settings are
//   written in one transaction, and every key it changed is put back when that fails.
// - A route is published only for an address another device could reach (`RouteHint::isPortable`,
//   so never with a query or fragment), and never over a route another device published.

#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Model/RouteHint.hpp"
#include "QuorlCore/Platform/Keychain.hpp"
#include "QuorlCore/Providers/APIKeychain.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

class ConnectionSettings {
 public:
  explicit ConnectionSettings(Library& library,
                              std::shared_ptr<Keychain> store = Keychain::desktop())
      : library_(library), store_(std::move(store)) {}

  // The secret-store item of a connection's key: one per connection and address, never shared.
  static APIKeychain keychain(const ChatConnection& connection, std::string_view service,
                              std::shared_ptr<Keychain> store = Keychain::desktop());

  // Adds or replaces the connection, stores its key (trimmed; the empty text deletes it) under
  // `service`, and publishes or withdraws its route. A new address clears the stored catalogue
  // and moves the key off the old address.
  void configureConnection(const ChatConnection& connection, std::string_view key,
                           std::string_view service = ChatConnection::keyService);
  // The saved connections, then the ones other devices published that are not saved here.
  [[nodiscard]] std::vector<ChatConnection> modelConnections();

  // Publishes this device's route for a connection (or a tool server when `tool`), or withdraws
  // it when the address is absent or could not work elsewhere. Does nothing for an identifier
  // that is no UUID or a route another device published. Joins the caller's transaction.
  void publishRoute(std::string_view id, std::string_view name,
                    const std::optional<std::string>& address, bool tool);
  // The routes present, by identifier.
  [[nodiscard]] std::vector<RouteHint> routeHints(bool tool);

 private:
  Library& library_;
  std::shared_ptr<Keychain> store_;
};

} // namespace quorl
