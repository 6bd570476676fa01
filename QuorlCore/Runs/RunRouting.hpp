#pragma once

// Which service answers a queued reply and exactly what it is asked, settled before anything of a
// send or retry is stored: the service from the reply's model, the request from its tree, the
// attachments captured once for the whole send, and the tools the reply offers.
//
// Invariants kept here:
// - Routing and preparing write nothing to the library; a refusal leaves no trace but the
//   captures of the send's own `RunAttachments` (`routedRun`, `prepareRun`).
// - A custom-connection model runs only on a connection of this device that is not removed, and
//   a service model only while the default service is ready (`routedRun`).
// - A run offers every tool its reply selected or is refused: a tool no longer offered, or any
//   tool for a picture-drawing request or a model that lists parameters without "tools"
//   (`prepareRun`).

#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Model/Message.hpp"
#include "QuorlCore/Model/Tree.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Providers/CatalogModel.hpp"
#include "QuorlCore/Runs/QueuedRun.hpp"
#include "QuorlCore/Runs/RunAttachments.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Tools/MCPRegistry.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

class RunRouting {
 public:
  // What a send is refused with while the default service has no key.
  static constexpr std::string_view missingKey =
      "Add an OpenRouter key in Settings (⌘,) or set OPENROUTER_API_KEY";

  // Makes the service of a custom connection; may throw, and its error refuses the send.
  using Client = std::function<std::shared_ptr<Transport>(const ChatConnection&)>;

  // `main` is the queue the replies' attachment parts are handed back on.
  RunRouting(Library& library, Scheduler& main) : library_(library), main_(main) {}

  // The run of `reply` in `chat`, whose history `tree` holds: on the custom connection its model
  // names, else on the default service. `label` names the model in refusals; `mcp` offers the
  // tools (none: no tools can be offered); `attachments` are the send's shared captures.
  QueuedRun routedRun(const Message& reply, const std::string& chat, const Tree& tree,
                      const std::vector<CatalogModel>& catalog,
                      const std::vector<ChatConnection>& connections, bool routerReady,
                      std::string_view keyNeeded, std::string_view label,
                      const std::shared_ptr<MCPRegistry>& mcp, RunAttachments& attachments,
                      const Client& client);

  // The run of `reply` with its catalogue entry (none when unknown) on `connection` (none for the
  // default service): its request, pending attachment parts and offered tools.
  QueuedRun prepareRun(const Message& reply, const std::string& chat, const Tree& tree,
                       const std::optional<CatalogModel>& model, std::string_view label,
                       std::shared_ptr<Transport> connection,
                       const std::shared_ptr<MCPRegistry>& mcp, RunAttachments& attachments);

 private:
  Library& library_;
  Scheduler& main_;
};

} // namespace quorl
