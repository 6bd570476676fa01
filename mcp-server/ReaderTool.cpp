/*
 * Holds the fixed facts of each tool and builds from them both the definitions that agents read
 * and the check of a call's arguments. A table gives the name, hints, description and required
 * arguments, while `properties` gives the form of each argument; `definition` joins the two and
 * `listing` prints them all. `validate` goes through the same two sources and hands each argument
 * to `checkArgument`, which interprets the schema object. Nothing is cached or changed between
 * calls, so a required name in the table must also be a key in `properties`, or no call could
 * satisfy the tool.
 */
#include "mcp-server/ReaderTool.hpp"

#include "QuorlCore/Platform/AppError.hpp"

#include <string>

namespace quorl {
namespace {

// `required` has two fixed slots. Unused ones are empty strings, which `definition` and `validate`
// skip, so a tool with a third required argument needs a larger array.
struct ToolFacts {
  ReaderTool tool;
  std::string_view name;
  bool readOnly;
  bool openWorld;
  std::array<std::string_view, 2> required;
  std::string_view description;
};

// Agents choose how to call a tool from these texts alone, so they are kept word for word.
constexpr ToolFacts facts[] = {
    {ReaderTool::search,
     "search_chats",
     true,
     false,
     {},
     "Find a past conversation from details the user remembers. Search titles, prompts and "
     "replies, including clues split across an exchange. When an excerpt answers the question, "
     "cite its returned URL using the chat title as the label. Use the chat URL for a title-only "
     "match. If several fit, read their matching turn links. On a miss, try wording either "
     "speaker might have used or browse by date."},
    {ReaderTool::chat,
     "read_chat",
     true,
     false,
     {"chat"},
     "Read a chat by ID or quorl:// link. Large trees open as outlines. Focus a message ID or use "
     "its turn link. A passage link opens at the cited text and includes a link to the full turn. "
     "An ordinary reply opens with its answer, then its prompt and branch context. A prompt opens "
     "with its full exchange. Tags carry parent IDs and wrap raw Markdown. Set reasoning to true "
     "for recorded thinking or tools to true for tool calls and results. Use wait_seconds on a "
     "turn link to wait for completion or a tool approval. Use read_attachment for listed files "
     "and pictures."},
    {ReaderTool::attachment,
     "read_attachment",
     true,
     false,
     {"id"},
     "Read an attachment ID from read_chat. Pictures return the original image, text pages in "
     "UTF-8 pages, and PDFs and recordings return their name, kind and size."},
    {ReaderTool::sendPrompt,
     "send_prompt",
     false,
     true,
     {"prompt"},
     "Send a prompt through the running Quorl app. Configured connections can charge for "
     "inference and the user sees the chat. Give images or other files as paths the agent can "
     "read. Supply cwd to record the working directory and resolve relative paths. Use "
     "list_models for exact IDs. Omitted, a follow-up goes to the model it answers and a new chat "
     "to the models the user last sent to. Use instruction_name to select a saved system "
     "instruction. An unrecognized name returns available choices. Set reply_to to an assistant "
     "message ID or turn link to follow up on its branch. Otherwise this makes a new chat. Wait "
     "up to wait_seconds (default 30, zero to return immediately), then use read_chat on the "
     "returned link for later text or pages. Calling send_prompt again sends another prompt."},
    {ReaderTool::models,
     "list_models",
     true,
     false,
     {},
     "Search Quorl\u2019s cached model picker by model name, ID or connection. Copy the exact ID "
     "into send_prompt."},
    {ReaderTool::chatTools,
     "list_chat_tools",
     true,
     false,
     {},
     "List tools the running Quorl app can offer a model. Copy the IDs into send_prompt\u2019s "
     "tool_ids. Requires agent sends to be enabled."},
    {ReaderTool::tags,
     "list_tags",
     true,
     false,
     {},
     "List tags used on visible chats and how many visible chats carry each. Use search_chats "
     "with tag to browse one group."},
    {ReaderTool::tagChats,
     "tag_chats",
     false,
     false,
     {"tag", "chats"},
     "Add or remove one tag on a batch of visible chats in the running Quorl app. Adding creates "
     "the tag if needed. Other tags are preserved. A batch with an unavailable chat is rejected in "
     "full. Repeating an edit is safe."},
};

// The enum value is the row number, so the rows of the table must stand in the order of the
// enumerators: `tagChats` is 7 and reads the eighth row. A row put elsewhere would give a tool the
// name and rules of another.
const ToolFacts& factsOf(ReaderTool tool) {
  return facts[static_cast<std::size_t>(tool)];
}

// For strings and booleans, which carry no limits in the schema. A string described this way may
// hold any text, even none, as far as `checkArgument` is concerned.
JSONValue plain(std::string_view type, std::string_view description) {
  return JSONObject{{"type", type}, {"description", description}};
}

// The type is "string", so the check takes the string branch and then compares with these cases
// exactly, including upper and lower case.
JSONValue choice(std::initializer_list<std::string_view> cases, std::string_view description) {
  JSONArray values;
  for (auto c : cases) values.emplace_back(c);
  return JSONObject{{"type", "string"}, {"enum", std::move(values)}, {"description", description}};
}

// Both limits are inclusive and both must be present, since `checkArgument` dereferences them
// without a test.
JSONValue integer(std::int64_t minimum, std::int64_t maximum, std::string_view description) {
  return JSONObject{{"type", "integer"},
                    {"description", description},
                    {"minimum", minimum},
                    {"maximum", maximum}};
}

JSONValue strings(std::string_view description, std::optional<int> minItems = std::nullopt) {
  JSONObject property{
      {"type", "array"}, {"items", JSONObject{{"type", "string"}}}, {"description", description}};
  // Without a minimum the key is left out and an empty list passes the check.
  if (minItems) property.set("minItems", *minItems);
  return property;
}

JSONValue cursor() {
  return plain("string", "Copy the next cursor and repeat the other arguments to continue the same "
                         "snapshot.");
}

// A whole number that is not a boolean: 5 and 5.0 pass, 5.5 does not.
std::optional<std::int64_t> wholeNumber(const JSONValue& value) {
  const Decimal* number = value.number();
  return number ? number->int64() : std::nullopt;
}

// Reads the schema object as the builders above write it and throws on the first mismatch. A type
// outside these four branches would pass unchecked, so a new one in `properties` needs its own
// branch here.
void checkArgument(const std::string& key, const JSONValue& value, const JSONObject& property) {
  const std::string& type = *property.find("type")->string();
  if (type == "string") {
    const std::string* text = value.string();
    if (!text) throw AppError("Invalid " + key);
    // Only properties made by `choice` have "enum". Its values are strings, which is why each case
    // is dereferenced without a test.
    if (const JSONValue* cases = property.find("enum")) {
      bool listed = false;
      for (const JSONValue& c : *cases->array()) listed = listed || *c.string() == *text;
      if (!listed) throw AppError("Invalid " + key);
    }
  } else if (type == "boolean") {
    if (!value.boolean()) throw AppError(key + " takes true or false");
  } else if (type == "array") {
    const JSONArray* items = value.array();
    const std::string refused = "Invalid list for " + key;
    if (!items) throw AppError(refused);
    // For `chats` in tag_chats the minimum is 1, so an empty list is refused, while an empty
    // `images` list in send_prompt passes.
    if (const JSONValue* least = property.find("minItems")) {
      if (static_cast<std::int64_t>(items->size()) < *least->number()->int64())
        throw AppError(refused);
    }
    // One item that is empty or not a string refuses the whole list, although a plain string
    // argument may be empty.
    for (const JSONValue& item : *items) {
      if (!item.string() || item.string()->empty()) throw AppError(refused);
    }
  } else if (type == "integer") {
    const std::int64_t minimum = *property.find("minimum")->number()->int64();
    const std::int64_t maximum = *property.find("maximum")->number()->int64();
    auto whole = wholeNumber(value);
    // For `wait_seconds`, with limits 0 and 300, the value 300 passes, while 301 and 2.5 both give
    // "wait_seconds takes an integer from 0 to 300".
    if (!whole || *whole < minimum || *whole > maximum) {
      throw AppError(key + " takes an integer from " + std::to_string(minimum) + " to " +
                     std::to_string(maximum));
    }
  }
}

} // namespace

std::string_view ReaderTools::name(ReaderTool tool) {
  return factsOf(tool).name;
}

// The comparison is exact, so a name in other letter case yields nothing.
std::optional<ReaderTool> ReaderTools::named(std::string_view name) {
  for (const auto& f : facts) {
    if (f.name == name) return f.tool;
  }
  return std::nullopt;
}

// Builds a new object on each call. The keys are the complete set a tool accepts, because
// `validate` refuses any other, so an argument has to be added here before a call can carry it.
JSONObject ReaderTools::properties(ReaderTool tool) {
  switch (tool) {
  // Defaults mentioned in the descriptions are only text: neither this function nor `validate`
  // fills in a missing argument, so the code that runs the tool has to supply them.
  case ReaderTool::search:
    return {
        {"query", plain("string", "Use remembered wording, e.g. what breed was my puppy. Quote "
                                  "exact phrases or try alternatives like pill OR chip OR badge. "
                                  "Omit to browse.")},
        {"chat", plain("string", "Limit results to one chat by handle, ID or quorl:// link. In "
                                 "Quorl, the calling chat is skipped by default. Use current to "
                                 "search it. To open a result, pass its link to read_chat.")},
        {"tag", plain("string", "Limit results to chats carrying this tag name "
                                "(case-insensitive).")},
        {"after", plain("string", "Chats last changed on or after this UTC date (YYYY-MM-DD).")},
        {"before", plain("string", "Chats last changed before this UTC date (YYYY-MM-DD).")},
        {"model", plain("string", "Keep replies from model IDs containing this text.")},
        {"role", choice({"user", "assistant"}, "Limit hits to this speaker.")},
        {"sort", choice({"recent", "relevance"},
                        "Best exchange first by default. Use recent for newest first.")},
        {"has_image", plain("boolean", "Filter chats by whether they contain pictures.")},
        {"limit", integer(1, 50, "Chats per page. Defaults to 5 matches or 20 when browsing.")},
        {"cursor", cursor()},
    };
  // `focus` is a string even for a turn number: "2" passes, the number 2 gives "Invalid focus".
  case ReaderTool::chat:
    return {
        {"chat", plain("string", "A returned chat handle, chat ID or quorl:// link.")},
        {"focus", plain("string", "Turn number from this chat, or its original message ID. A turn "
                                  "link already includes focus.")},
        {"reasoning", plain("boolean", "Include saved reasoning.")},
        {"tools", plain("boolean", "Include saved tool calls and results.")},
        {"cursor", cursor()},
        {"wait_seconds", integer(0, 300,
                                 "Wait on this prompt or reply. Defaults to zero. Returns "
                                 "early if approval is needed.")},
    };
  case ReaderTool::attachment:
    return {
        {"id", plain("string", "Attachment ID printed in the transcript.")},
        {"cursor", cursor()},
    };
  // Only `prompt` is required by the table; a call with nothing else passes the check.
  case ReaderTool::sendPrompt:
    return {
        {"prompt", plain("string", "Message to send.")},
        {"images", strings("Paths to pictures.")},
        {"files", strings("Paths to attachments.")},
        {"models", strings("Exact model IDs from list_models.")},
        {"instruction_name", plain("string", "Saved instruction name.")},
        {"reasoning_effort", choice({"none", "minimal", "low", "medium", "high", "xhigh", "max"},
                                    "Requested reasoning effort, when supported by the model.")},
        {"max_output_tokens", integer(1, 2147483647,
                                      "Output token cap per provider request, "
                                      "including reasoning where counted.")},
        {"tool_ids", strings("Exact IDs returned by list_chat_tools. Defaults to no tools. Normal "
                             "Quorl approvals apply.")},
        {"reply_to", plain("string", "Assistant turn link or original message ID.")},
        {"cwd", plain("string", "Absolute working directory for paths and attribution.")},
        {"wait_seconds", integer(0, 300, "Seconds to wait for answers. Defaults to 30.")},
    };
  case ReaderTool::models:
    return {
        {"query", plain("string", "Filter models by model ID, name or connection name.")},
        {"cursor", cursor()},
    };
  // This tool takes no cursor, so passing one is refused as an unknown argument.
  case ReaderTool::chatTools:
    return {{"query", plain("string", "Filter by tool name, server name or exact ID.")}};
  case ReaderTool::tags:
    return {{"cursor", cursor()}};
  // Leaving out `chats` gives "Missing chats", while an empty list gets past that test and gives
  // "Invalid list for chats".
  case ReaderTool::tagChats:
    return {
        {"tag", plain("string", "Tag name. Reuse a name from list_tags or supply a new one.")},
        {"chats", strings("Chat handles, IDs or quorl:// links from search_chats. In Quorl, "
                          "current refers to the calling chat.",
                          1)},
        {"action", choice({"add", "remove"}, "Defaults to add.")},
    };
  }
  // Reached only by a value that is no enumerator. The switch has no default label, so compilers
  // that warn about unhandled enumerators can point out a new tool that lacks a case.
  return {};
}

JSONObject ReaderTools::definition(ReaderTool tool) {
  const ToolFacts& f = factsOf(tool);
  JSONArray required;
  // search_chats has two empty slots and so publishes an empty "required" list; tag_chats fills
  // both.
  for (auto name : f.required) {
    if (!name.empty()) required.emplace_back(name);
  }
  // "additionalProperties" set to false tells agents what `validate` enforces when it refuses
  // unknown arguments.
  return {
      {"name", f.name},
      {"description", f.description},
      {"inputSchema", JSONObject{{"type", "object"},
                                 {"properties", properties(tool)},
                                 {"required", std::move(required)},
                                 {"additionalProperties", false}}},
      {"annotations", JSONObject{{"readOnlyHint", f.readOnly}, {"openWorldHint", f.openWorld}}},
  };
}

JSONArray ReaderTools::definitions() {
  JSONArray tools;
  // The order comes from `all` and not from the table, so listings can be reordered there without
  // touching the rows.
  for (ReaderTool tool : ReaderTools::all) tools.emplace_back(definition(tool));
  return tools;
}

std::string ReaderTools::listing() {
  // In compact JSON a "/" can only stand inside a string, so escaping every one is exact.
  const std::string sorted = sortedJSON(JSONValue(definitions()));
  std::string escaped;
  // The extra 64 bytes leave space for that many escaped slashes; with more, the string simply
  // grows.
  escaped.reserve(sorted.size() + 64);
  for (char c : sorted) {
    if (c == '/') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

// Missing arguments are reported before unknown or malformed ones, and the first problem ends the
// check. For read_chat, arguments with only a bad `focus` give "Missing chat".
void ReaderTools::validate(ReaderTool tool, const JSONObject& arguments) {
  // Tests presence alone. A required argument that is there but null passes this loop and is
  // refused below by its type.
  for (auto name : factsOf(tool).required) {
    if (!name.empty() && !arguments.contains(name)) throw AppError("Missing " + std::string(name));
  }
  // Kept in a local for the whole loop because `find` returns pointers into it.
  const JSONObject schema = properties(tool);
  for (const JSONMember& argument : arguments) {
    const JSONValue* property = schema.find(argument.key);
    if (!property) throw AppError("Unknown argument " + argument.key);
    // The dereference relies on each property being an object, which holds for all the builders
    // above.
    checkArgument(argument.key, argument.value, *property->object());
  }
}

} // namespace quorl
