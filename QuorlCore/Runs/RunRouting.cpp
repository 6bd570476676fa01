/*
 * Turns a reply into a `QueuedRun` that is ready to start, or throws an `AppError` saying why it
 * can't be. `routedRun` settles the transport and the catalogue entry, then hands both to
 * `prepareRun`, which builds the request, collects the attachment parts and checks the selected
 * tools. A null transport passed between them means the default service, so a custom model must
 * never get that far without one.
 */
#include "QuorlCore/Runs/RunRouting.hpp"

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Providers/ReplyRequest.hpp"

#include <algorithm>

namespace quorl {

namespace {

constexpr std::string_view connectionUnavailable =
    "This model’s connection is unavailable. Configure it on this device or choose another model.";

} // namespace

QueuedRun RunRouting::routedRun(const Message& reply, const std::string& chat, const Tree& tree,
                                const std::vector<CatalogModel>& catalog,
                                const std::vector<ChatConnection>& connections, bool routerReady,
                                std::string_view keyNeeded, std::string_view label,
                                const std::shared_ptr<MCPRegistry>& mcp,
                                RunAttachments& attachments, const Client& client) {
  std::shared_ptr<Transport> service;
  const std::optional<ModelID::Custom> custom = ModelID::custom(reply.model);
  if (custom) {
    // A connection removed here may still be listed (its route published by another device).
    const auto found = std::find_if(connections.begin(), connections.end(), [&](const auto& c) {
      // An unset `removed` counts as not removed.
      return c.id == custom->connection && !c.removed.value_or(false);
    });
    if (found == connections.end()) throw AppError(std::string(connectionUnavailable));
    // An empty `client` or a null result ends in the same refusal as an unknown connection;
    // passing null on would send the custom model's request to the default service.
    service = client ? client(*found) : nullptr;
    if (!service) throw AppError(std::string(connectionUnavailable));
  } else if (!routerReady) {
    throw AppError(std::string(keyNeeded));
  }

  std::optional<CatalogModel> model;
  const auto listed = std::find_if(catalog.begin(), catalog.end(), [&](const CatalogModel& entry) {
    return entry.id == reply.model;
  });
  // A default-service model missing from the catalogue leaves `model` empty, which `prepareRun`
  // reads as no known limits.
  if (listed != catalog.end()) {
    model = *listed;
  } else if (custom) {
    // A server's model it no longer lists still runs; it is taken to accept tools and pictures.
    model = CatalogModel{.id = reply.model, .name = custom->model};
  }
  return prepareRun(reply, chat, tree, model, label, std::move(service), mcp, attachments);
}

QueuedRun RunRouting::prepareRun(const Message& reply, const std::string& chat, const Tree& tree,
                                 const std::optional<CatalogModel>& model, std::string_view label,
                                 std::shared_ptr<Transport> connection,
                                 const std::shared_ptr<MCPRegistry>& mcp,
                                 RunAttachments& attachments) {
  QueuedRun run;
  run.reply = reply;
  run.chat = chat;
  // The parts are added when the reply starts; the message reported here stays as built.
  run.body = ReplyRequest::request(
      reply, tree, model, chat,
      [&](const RequestAttachment& attachment, std::size_t index, WireMessage&) {
        // Parts are grouped under the index the request builder passes, so several attachments
        // with one index keep their order.
        run.pendingAttachments[index].push_back(
            pendingPart(attachments.capture(attachment, library_), main_));
      });

  const std::vector<std::string> selected =
      run.body.generation.toolIDs.value_or(std::vector<std::string>{});
  std::vector<OfferedTool> tools;
  if (!selected.empty()) {
    // A missing registry matters only once something is selected; a reply without tools runs with
    // a null `mcp`.
    if (!mcp) throw AppError(std::string(MCPRegistry::selectionUnavailable));
    tools = mcp->selection(selected);
  }
  if (!tools.empty()) {
    // A model whose entry lists no parameters is taken to accept tools.
    const bool listsNoTools = model && model->accepts("tools") == false;
    if (run.body.draws || listsNoTools) {
      throw AppError(std::string(label) + " does not support tools.");
    }
    std::vector<std::string> ids;
    ids.reserve(tools.size());
    for (const OfferedTool& tool : tools) ids.push_back(tool.id());
    // Goes into the run's own copy, so the caller's `reply` stays unchanged. `mcp` can't be null
    // here, since `tools` is filled only after that check.
    run.reply.info.schemaTokens = mcp->schemaTokens(ids);
  }
  run.body.tools = std::move(tools);

  // Unknown counts as yes: only an entry that explicitly rules out images turns this off.
  run.acceptsToolImages = !model || model->takes("image").value_or(true);
  run.connection = std::move(connection);
  run.registry = mcp;
  return run;
}

} // namespace quorl
