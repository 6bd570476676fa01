#pragma once

// The one owner of the MCP tool servers configured on this device: their definitions (in the user
// defaults), their credentials (in the keyring), one connection each, the tools offered to
// replies, and the choice of tools for one send.
//
// Invariants kept here (MCPRegistry.cpp):
// - `offered` is rebuilt from `servers` on every change of the list, and the schema estimate's
//   cache is dropped with it.
// - A change of a server's kind, address, arguments or credential values is a change of identity:
//   it loses its catalogue, instructions and read-only trust, and gets a new identifier (or, when
//   it carries a local binding, a new binding), so earlier selections and offers of its tools no
//   longer match.
// - A server's credential item is addressed by its identifier and a digest of how it is reached,
//   so credentials never follow a server to another address or command.
// - A connection is made only for a configured server whose stored credentials match its keys,
//   and is closed whenever that server is configured again or removed.

#include "QuorlCore/Model/RouteHint.hpp"
#include "QuorlCore/Platform/HTTP.hpp"
#include "QuorlCore/Platform/Keychain.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Platform/Signal.hpp"
#include "QuorlCore/Platform/UserDefaults.hpp"
#include "QuorlCore/Providers/APIKeychain.hpp"
#include "QuorlCore/Tools/MCPConnection.hpp"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorl {

class Library;

// How a running reply uses tools.
class ReplyTools {
 public:
  virtual ~ReplyTools() = default;
  virtual std::string label(const OfferedTool& tool) const = 0;
  // Whether the call may run without asking the user.
  virtual bool trusts(const OfferedTool& tool) const = 0;
  // Runs the tool with arguments given as JSON text; cancelling `cancel` cancels the call.
  virtual MCPOperation call(const OfferedTool& tool, std::string_view arguments,
                            std::optional<std::string> originChat, std::function<void()> onDispatch,
                            CancellationToken cancel, MCPConnection::Done<MCPResult> done) = 0;
};

class MCPRegistry final : public ReplyTools {
 public:
  // The keyring service of credential items: the custom-endpoint keys' service with ".mcp".
  static constexpr std::string_view credentialService = "local.vrek.quorl.endpoint.mcp";

  // The suite a sync fixture's servers are kept in: this prefix and the fixture's name.
  static constexpr std::string_view fixtureSuitePrefix = "local.vrek.quorl.fixture.";

  // What a send is refused with when a tool it selected is not offered any more.
  static constexpr std::string_view selectionUnavailable =
      "A selected MCP tool changed or is unavailable. Open MCP to update the selection for this "
      "send.";

  // The defaults a library's servers are kept in: none for an in-memory library; the fixture's
  // own suite (beside `standard`, in its folder) when the process runs a sync fixture, else
  // `standard`; emptied of another installation's server list first. Throws "Couldn’t open
  // settings for the sync fixture" when that suite can't be opened.
  static std::shared_ptr<UserDefaults> localDefaults(Library& library,
                                                     std::shared_ptr<UserDefaults> standard);

  MCPRegistry(std::shared_ptr<UserDefaults> defaults, std::string service,
              std::optional<MCPServer> bundledLibrary, MCPLocalTransportFactory localTransport,
              Scheduler& main, HTTPClient& http,
              std::shared_ptr<Keychain> keychain = Keychain::desktop());
  ~MCPRegistry() override;

  const std::vector<MCPServer>& servers() const { return servers_; }
  const std::vector<OfferedTool>& offered() const { return offered_; }
  const std::optional<MCPServer>& bundledLibrary() const { return bundledLibrary_; }
  // Fires after `servers`, `offered` or `suggested` changed.
  Signal<> changed;

  // Puts the built-in library server back into the list, in place of an entry that runs the same
  // executable, or first.
  void installLibrary();
  // A server's stored credential values.
  MCPValues values(const MCPServer& server) const;
  // Adds or replaces a server and its credential values; returns the definition as stored.
  MCPServer configure(MCPServer server, const MCPValues& values);
  // Deletes a server with its credentials and connection.
  void remove(const MCPServer& server);
  // Lists a server's tools afresh and stores them with its instructions.
  MCPOperation refresh(const std::string& id, MCPConnection::Done<void> done);
  // Closes every connection; later refreshes and calls open new ones.
  void close();

  // Links the library whose route hints carry HTTP servers to the user's other devices, and
  // publishes the routes of the HTTP servers configured here. The library must outlive the
  // registry or be linked again.
  void linkRoutes(Library& library);
  // Recomputes `suggested`; nothing without a linked library.
  void refreshRouteHints();
  // Routes of HTTP servers other devices published that no server here carries, by identifier.
  const std::vector<RouteHint>& suggested() const { return suggested_; }

  std::string label(const OfferedTool& tool) const override;
  bool trusts(const OfferedTool& tool) const override;
  MCPOperation call(const OfferedTool& tool, std::string_view arguments,
                    std::optional<std::string> originChat, std::function<void()> onDispatch,
                    CancellationToken cancel, MCPConnection::Done<MCPResult> done) override;

  // The identifiers of a selection, with the built-in server's former "ask" read as send_prompt.
  std::set<std::string> selectedToolIDs(const std::vector<std::string>& ids) const;
  // The offered tools of a selection under names unique within it, the first tool of each server
  // carrying the server's guidance.
  std::vector<OfferedTool> selectedTools(const std::set<std::string>& ids) const;
  // The same, failing when any selected tool is not offered any more.
  std::vector<OfferedTool> selection(const std::vector<std::string>& ids) const;
  // About how many tokens the definitions of a selection take.
  int schemaTokens(const std::vector<std::string>& ids);

  // The keyring item of a server's credentials.
  APIKeychain keychain(const MCPServer& server) const;

 private:
  void rebuild();
  void publishRoute(const std::string& id, const std::string& name,
                    const std::optional<std::string>& address);
  void save(std::vector<MCPServer> servers);
  std::shared_ptr<MCPConnection> connection(const std::string& id);
  const MCPServer* server(const std::string& id) const;

  std::vector<MCPServer> servers_;
  std::vector<OfferedTool> offered_;
  std::vector<RouteHint> suggested_;
  Library* library_ = nullptr;
  std::optional<std::pair<std::set<std::string>, int>> lastEstimate_;
  std::shared_ptr<UserDefaults> defaults_;
  std::string service_;
  MCPLocalTransportFactory localTransport_;
  std::optional<MCPServer> bundledLibrary_;
  std::map<std::string, std::shared_ptr<MCPConnection>> connections_;
  Scheduler& main_;
  HTTPClient& http_;
  std::shared_ptr<Keychain> keychain_;
};

} // namespace quorl
