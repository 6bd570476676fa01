#pragma once

// The eight tools quorl-mcp offers: their names, the definitions agents read, and the check of a
// call's arguments. The input schema is the one source of the argument rules: validation reads the
// same property objects the definition publishes, so the two never disagree.

#include "QuorlCore/Platform/JSON.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace quorl {

enum class ReaderTool { search, chat, attachment, sendPrompt, models, chatTools, tags, tagChats };

namespace ReaderTools {
// Every tool, in the order listings show them.
inline constexpr std::array<ReaderTool, 8> all{
    ReaderTool::search, ReaderTool::chat,      ReaderTool::attachment, ReaderTool::sendPrompt,
    ReaderTool::models, ReaderTool::chatTools, ReaderTool::tags,       ReaderTool::tagChats};

// The MCP name ("search_chats", …).
std::string_view name(ReaderTool tool);
// The tool a name stands for; none for any other text.
std::optional<ReaderTool> named(std::string_view name);
// The object under "inputSchema"."properties".
JSONObject properties(ReaderTool tool);
// {"name", "description", "inputSchema", "annotations"}; the same every time.
JSONObject definition(ReaderTool tool);
// Every definition in listing order.
JSONArray definitions();
// The definitions as `--list-tools` prints them: compact, keys sorted at every depth, "/" escaped
// as "\/", no line end.
std::string listing();
// Throws AppError with the sentence an agent sees when an argument is missing, unknown or of the
// wrong form. Values that pass are judged by the tool that reads them.
void validate(ReaderTool tool, const JSONObject& arguments);
} // namespace ReaderTools

} // namespace quorl
