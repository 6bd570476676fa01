/*
 * Builds, checks and serialises the definition of one tool server, and derives from its catalogue
 * the tool identifiers and function names offered to a model. make() fills a definition without
 * judging it; validate() is a separate step that takes the secret values beside the definition and
 * stops at the first broken rule by throwing. Its checks split by kind: an HTTP server's names are
 * treated as headers, a local command's as environment variables. The JSON functions at the end
 * share one table and one field list, so reading and writing use the same names.
 */
#include "QuorlCore/Tools/MCPServer.hpp"

#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Platform/URL.hpp"

#include <algorithm>
#include <set>

namespace quorl {

namespace {

constexpr std::string_view kTokenMarks = "!#$%&'*+-.^_`|~";

// Taking an unsigned byte matters: bytes of non-ASCII text arrive as 128 to 255 and fail every
// range, whatever the sign of plain char.
bool isTokenByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != 0 && kTokenMarks.find(static_cast<char>(c)) != std::string_view::npos);
}

// The empty test must come first, because front() on an empty view is undefined. "_KEY2" passes;
// "2KEY" fails on its first character.
bool isEnvironmentName(std::string_view name) {
  if (name.empty()) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(name.front())) return false;
  return std::all_of(name.begin() + 1, name.end(),
                     [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

// Header names the HTTP transport sets itself.
constexpr std::string_view kTransportHeaders[] = {
    "host",         "content-length",    "content-type",        "accept",
    "connection",   "transfer-encoding", "keep-alive",          "te",
    "trailer",      "upgrade",           "proxy-authorization", "cookie",
    "last-event-id"};

} // namespace

MCPServer MCPServer::make(std::string id, std::string name, Kind kind, std::string address,
                          std::vector<std::string> arguments, std::vector<std::string> keys,
                          bool trustReadOnly, std::vector<MCPTool> catalog,
                          std::optional<bool> bundledLibrary) {
  MCPServer server;
  server.id = std::move(id);
  server.name = std::move(name);
  server.kind = kind;
  server.address = std::move(address);
  server.arguments = std::move(arguments);
  server.keys = std::move(keys);
  server.trustReadOnly = trustReadOnly;
  server.catalog = std::move(catalog);
  server.bundledLibrary = bundledLibrary;
  // Has to follow the assignment of bundledLibrary, which isBundledLibrary() reads. For other
  // servers the instructions stay unset.
  if (server.isBundledLibrary()) server.instructions = std::string(libraryInstructions);
  return server;
}

std::vector<std::string> MCPServer::initialToolIDs() const {
  std::vector<std::string> ids;
  for (const MCPTool& tool : catalog) {
    if (isBundledLibrary() && tool.name != "search_chats" && tool.name != "read_chat") continue;
    // Uses the tool's own name, not its functionName() form: server "a1" with tool "read_chat"
    // gives "a1/read_chat".
    ids.push_back(id + "/" + tool.name);
  }
  return ids;
}

std::vector<OfferedTool> MCPServer::offered() const {
  std::vector<OfferedTool> tools;
  tools.reserve(catalog.size());
  for (const MCPTool& tool : catalog) {
    tools.push_back(OfferedTool{id, tool, functionName(tool.name, 64), std::nullopt, localBinding});
  }
  return tools;
}

bool MCPServer::headerName(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return isTokenByte(static_cast<unsigned char>(c));
  });
}

// Each decoded scalar yields exactly one output byte, so the size of the result also counts the
// scalars consumed and one comparison enforces the limit. "get.café" becomes "get_caf_". The
// mapping loses information: "a.b" and "a_b" give the same result.
std::string MCPServer::functionName(std::string_view text, std::size_t limit) {
  std::string result;
  std::size_t pos = 0;
  while (pos < text.size() && result.size() < limit) {
    const char32_t c = decodeCodePoint(text, pos);
    const bool kept = c < 128 && (c == '-' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                  (c >= '0' && c <= '9'));
    result.push_back(kept ? static_cast<char>(c) : '_');
  }
  return result;
}

void MCPServer::validate(const MCPValues& values) const {
  if (trimmedSpace(name).empty() || address.empty()) {
    throw AppError("Enter a server name and an address or executable.");
  }
  // Together these tests prove that both sides hold the same names. Keys {A, A} against values {A,
  // B} agree in size, but the set has one entry and the definition is refused.
  const std::set<std::string> keySet(keys.begin(), keys.end());
  bool sameNames = keys.size() == values.size() && keySet.size() == keys.size();
  for (const auto& [key, value] : values) sameNames = sameNames && keySet.contains(key);
  if (!sameNames) throw AppError("Enter each name once.");

  if (kind == Kind::http) {
    const auto url = parseURL(address);
    const std::string scheme = url ? asciiLowercased(url->scheme) : std::string();
    // The missing-URL test leads so that the later ones may dereference it.
    if (!url || (scheme != "http" && scheme != "https") || !url->host || url->host->empty() ||
        url->user || url->password || url->fragment) {
      throw AppError("Enter an HTTP or HTTPS MCP URL without embedded credentials.");
    }
    // The map tells "X-Key" from "x-key", but HTTP header names ignore case, so repeats are found
    // on the lowercased form.
    std::set<std::string> seen;
    for (const auto& [header, value] : values) {
      const std::string lower = asciiLowercased(header);
      const bool owned = std::find(std::begin(kTransportHeaders), std::end(kTransportHeaders),
                                   lower) != std::end(kTransportHeaders);
      // Refuses control characters above all: a CR or LF inside a value would end the header line
      // and begin another.
      const bool printable = std::all_of(value.begin(), value.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) <= 0x7E;
      });
      // Names starting with "mcp-" belong to the protocol, for example Mcp-Session-Id.
      if (!headerName(header) || !seen.insert(lower).second || owned || lower.starts_with("mcp-") ||
          !printable) {
        throw AppError("Invalid, repeated or transport-owned HTTP header: " + header);
      }
    }
    // Static headers carry secrets: plain http may take them only where traffic stays local.
    if (!values.empty() && !mayCarryCredentials(address)) {
      throw AppError("Use HTTPS for an MCP server with credentials, unless it runs on this "
                     "computer or your local network.");
    }
  } else {
    // The operating system takes arguments and environment entries as NUL-terminated strings, so
    // an embedded NUL would cut the text short.
    auto hasNUL = [](std::string_view text) { return text.find('\0') != std::string_view::npos; };
    if (hasNUL(address) || std::any_of(arguments.begin(), arguments.end(), hasNUL)) {
      throw AppError("Invalid process argument.");
    }
    for (const auto& [variable, value] : values) {
      if (!isEnvironmentName(variable) || hasNUL(value)) {
        throw AppError("Invalid environment variable.");
      }
    }
  }
}

// These spellings are the stored form; changing one makes definitions saved earlier unreadable.
constexpr JSONEnumCase<MCPServer::Kind> kKinds[] = {{MCPServer::Kind::stdio, "stdio"},
                                                    {MCPServer::Kind::http, "http"}};

void writeJSON(JSONWriter& w, const MCPServer::Kind& kind) {
  writeJSONEnum(w, kind, kKinds);
}
void readJSON(const JSONValue& v, MCPServer::Kind& kind) {
  readJSONEnum(v, kind, kKinds);
}

// Generic over the record, so one list can serve a const and a mutable server. Only the names in
// keys are listed, as the secret values have no member here.
constexpr auto mcpServerFields = [](auto&& f, auto& r) {
  f.field("id", r.id)
      .field("name", r.name)
      .field("kind", r.kind)
      .field("address", r.address)
      .field("arguments", r.arguments)
      .field("keys", r.keys)
      .field("trustReadOnly", r.trustReadOnly)
      .field("catalog", r.catalog)
      .field("instructions", r.instructions)
      .field("bundledLibrary", r.bundledLibrary)
      .field("localBinding", r.localBinding);
};
QUORL_JSON_FIELDS(MCPServer, mcpServerFields);

} // namespace quorl
