/*
 * Maps the agent messages to and from JSON. Each plain struct has one field list that serves both
 * its writer and its reader, so the two directions cannot drift apart in their names. The command
 * is handled by hand, because the case its variant holds becomes the name of the wrapping member
 * and a send may go out without a wrapper.
 */
#include "mcp-server/AgentSocketMessages.hpp"

namespace quorl {

const std::string& AgentAsk::disabled() {
  static const std::string text =
      "Ask the user to turn on “" + std::string(setting) + "” in Quorl’s Connections settings.";
  return text;
}

// What counts is whether a field is set, not what it holds: an empty `toolIDs` list already makes
// the ask go out under "send".
bool AgentCommand::writesBare(const AgentAsk& ask) {
  return !ask.reasoningEffort && !ask.outputTokenLimit && !ask.toolIDs;
}

ChatLink SentExchange::link() const {
  return ChatLink{chat, prompt, false, std::nullopt};
}

namespace {

constexpr auto askFields = [](auto&& f, auto& ask) {
  f.field("prompt", ask.prompt)
      .field("models", ask.models)
      .field("preset", ask.instructionName)
      .field("reasoningEffort", ask.reasoningEffort)
      .field("outputTokenLimit", ask.outputTokenLimit)
      .field("toolIDs", ask.toolIDs)
      .field("replyTo", ask.replyTo)
      .field("source", ask.source)
      .field("attachments", ask.attachments);
};

constexpr auto tagEditFields = [](auto&& f, auto& edit) {
  f.field("tag", edit.tag).field("chats", edit.chats).field("present", edit.present);
};

constexpr auto exchangeFields = [](auto&& f, auto& exchange) {
  f.field("chat", exchange.chat)
      .field("prompt", exchange.prompt)
      .field("replies", exchange.replies);
};

constexpr auto responseFields = [](auto&& f, auto& response) {
  f.field("exchange", response.exchange)
      .field("toolList", response.toolList)
      .field("changedChats", response.changedChats)
      .field("error", response.error);
};

} // namespace

QUORL_JSON_FIELDS(AgentAsk, askFields);
QUORL_JSON_FIELDS(AgentTagEdit, tagEditFields);
QUORL_JSON_FIELDS(SentExchange, exchangeFields);
QUORL_JSON_FIELDS(AskResponse, responseFields);

void writeJSON(JSONWriter& w, const AgentCommand& value) {
  if (const auto* ask = std::get_if<AgentAsk>(&value.payload)) {
    if (AgentCommand::writesBare(*ask)) {
      writeJSON(w, *ask);
    } else {
      JSONObjectWriter(w).field("send", *ask);
    }
  } else if (const auto* tools = std::get_if<AgentToolQuery>(&value.payload)) {
    JSONObjectWriter(w).field("listTools", tools->query);
  } else {
    JSONObjectWriter(w).field("tagChats", std::get<AgentTagEdit>(value.payload));
  }
}

void readJSON(const JSONValue& v, AgentCommand& out) {
  JSONObjectReader reader(v);
  // Filled apart from `out`, which therefore keeps its old value when reading a field throws.
  AgentCommand result;
  if (reader.find("send")) {
    AgentAsk ask;
    reader.field("send", ask);
    result.payload = std::move(ask);
  } else if (reader.find("listTools")) {
    AgentToolQuery tools;
    reader.field("listTools", tools.query);
    result.payload = std::move(tools);
  } else if (reader.find("tagChats")) {
    AgentTagEdit edit;
    reader.field("tagChats", edit);
    result.payload = std::move(edit);
  } else {
    // No field of an ask is called "send", "listTools" or "tagChats", so a bare ask lands here. A
    // new field must keep clear of those names, or a bare ask would be taken for another case.
    AgentAsk ask;
    readJSON(v, ask);
    result.payload = std::move(ask);
  }
  out = std::move(result);
}

} // namespace quorl
