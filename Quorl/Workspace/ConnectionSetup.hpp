#pragma once

// What a window changes of the services the application connects to: one custom endpoint with
// its key, and the switch that lets coding agents send prompts through the running application.
//
// Invariants kept here:
// - An endpoint's key goes to the secret store only (through ConnectionSettings); the library
//   holds the endpoint, the preferences hold neither.
// - The store's connections, catalogue and catalogue dates are replaced only from what the library
//   holds after the endpoint was stored (`configureConnection`); a refused endpoint changes
//   nothing, and a failed read afterwards leaves the cached values as they were.
// - Switching agents off withdraws the send grant before the setting is written, so a failed write
//   never leaves agents allowed; switching on grants only after the setting is stored, and keeps a
//   grant that exists (`setAgentSpending`).
// - The store gets one agent listener, made on first need and kept while the store lives; turning
//   the switch off leaves it listening (`startAgentListener`).

#include <string_view>

namespace quorl {

class Workspace;
struct ChatConnection;

class ConnectionSetup {
 public:
  explicit ConnectionSetup(Workspace& frame) : frame_(frame) {}

  // Stores the endpoint (added, edited or removed) and its key (the empty text deletes it), then
  // stops its catalogue load, forgets its last failure and reloads the store's connections and
  // catalogues. Throws the refusal or the storage failure; nothing is written on a refusal.
  void configureConnection(const ChatConnection& connection, std::string_view key);

  // The library setting "agentSpending" and the store's send grant, kept in step. Throws "Agent
  // tools need a library on disk" for a library without a file when switching on, or the
  // library's failure to write the setting.
  void setAgentSpending(bool on);
  // Makes sure agents can reach this library: starts the store's listener on the library's
  // socket unless it runs. Throws "Agent tools need a library on disk" for a library without a
  // file, or the listener's failure to start; nothing is kept then.
  void startAgentListener();
  // At launch, for a library on disk: starts the listener whatever the switch says, and grants
  // sends when the switch was left on. A failure becomes the window's notice and grants nothing.
  void startAgentsAtLaunch();

 private:
  Workspace& frame_;
};

} // namespace quorl
