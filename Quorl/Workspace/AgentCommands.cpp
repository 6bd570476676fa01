/*
 * Carries out commands that reach the app through its agent listener: sending a message, listing
 * tools and editing a tag on chats. The handler first makes sure that the store, a window and the
 * listener are still current, then picks the branch by the command's payload. Refusals at these
 * checks or for a missing grant leave as a thrown AppError, not through `done`. Tool lists and tag
 * edits are answered before the handler returns, a send whenever its exchange is reported.
 */
#include "Quorl/Workspace/AgentCommands.hpp"

#include "Quorl/Workspace/AgentSending.hpp"
#include "Quorl/Workspace/LibraryReload.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Overloaded.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Recall/TagEditor.hpp"
#include "QuorlCore/Tools/MCPRegistry.hpp"

#include <utility>
#include <variant>

namespace quorl {

namespace {

constexpr std::size_t listedAgentTools = 50;

// The grant agents need to send and to list tools; refused with the switch's advice.
std::string requireAgentGrant(WorkspaceStore& store) {
  const auto& grant = store.agentSendGrant().get();
  if (!grant) throw AppError(AgentAsk::disabled());
  return *grant;
}

} // namespace

// Label and id share one line, so a query can match either, and the lines keep the registry's
// order.
std::vector<std::string> agentToolLines(const MCPRegistry& registry) {
  std::vector<std::string> lines;
  lines.reserve(registry.offered().size());
  for (const OfferedTool& tool : registry.offered()) {
    lines.push_back(registry.label(tool) + " · " + tool.id());
  }
  return lines;
}

std::string agentToolListing(const std::vector<std::string>& lines, std::string_view query) {
  std::string listing;
  std::size_t matched = 0;
  for (const std::string& line : lines) {
    if (!localizedCaseInsensitiveContains(line, query)) continue;
    // Counting goes on past the limit so the rest can be reported: 53 matches give 50 lines and
    // then "3 more".
    if (++matched > listedAgentTools) continue;
    if (matched > 1) listing += '\n';
    listing += line;
  }
  if (matched == 0) return "No matching configured chat tools.";
  if (matched > listedAgentTools) {
    listing +=
        '\n' + std::to_string(matched - listedAgentTools) + " more. Narrow the query to see them.";
  }
  return listing;
}

AgentListener::Handler agentCommandHandler(std::weak_ptr<WorkspaceStore> weakStore) {
  // Holding the store weakly keeps the handler from prolonging its life; the lock below keeps it
  // alive for the length of one call.
  return [weakStore = std::move(weakStore)](AgentCommand command, std::string listener,
                                            AgentListener::Completion done) {
    const std::shared_ptr<WorkspaceStore> store = weakStore.lock();
    if (!store) throw AppError(std::string(agentReopen));
    const std::shared_ptr<Workspace> window = store->frontOrFirst();
    if (!window) throw AppError(std::string(agentReopen));
    const auto& current = store->agentListener().get();
    // A command that came in through a listener since replaced or stopped is refused, as its id no
    // longer matches the current one.
    if (!current || current->id() != listener) throw AppError(std::string(agentReopen));

    std::visit(
        Overloaded{
            [&](const AgentAsk& ask) {
              // The grant is taken before the send starts, so a refusal throws with nothing sent.
              std::string grant = requireAgentGrant(*store);
              // Only a copy of `done` is captured, so the callback stays valid after this
              // handler's locals are gone.
              window->agentSending().agentSend(ask, std::move(grant),
                                               [done](Result<SentExchange> sent) {
                                                 if (!sent.ok()) {
                                                   done(Result<AskResponse>::failure(sent.error()));
                                                   return;
                                                 }
                                                 AskResponse response;
                                                 response.exchange = std::move(sent).value();
                                                 done(std::move(response));
                                               });
            },
            [&](const AgentToolQuery& query) {
              requireAgentGrant(*store);
              AskResponse response;
              response.toolList = agentToolListing(agentToolLines(store->mcp()), query.query);
              done(std::move(response));
            },
            [&](const AgentTagEdit& edit) {
              const int changed = TagEditor(store->library())
                                      .editVisibleChatTag(edit.tag, edit.chats, edit.present);
              // Tags are reloaded only when some chat changed; an edit that changes nothing still
              // answers, with a count of 0.
              if (changed > 0) window->reloading().reloadTags();
              AskResponse response;
              response.changedChats = changed;
              done(std::move(response));
            },
        },
        command.payload);
  };
}

} // namespace quorl
