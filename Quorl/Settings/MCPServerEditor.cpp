/*
 * Keeps a working copy of one server, its credential fields and its arguments as text, and changes
 * that copy until save() turns it into a definition and a map of values for the registry.
 * opening() builds the text and fields from a stored server, and save() does the reverse. The
 * setters for kind, address and arguments also decide when typed credentials must be dropped.
 */
#include "Quorl/Settings/MCPServerEditor.hpp"

#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Tools/MCPRegistry.hpp"

#include <algorithm>

namespace quorl {

MCPServerEditor::MCPServerEditor(MCPRegistry& registry, Saved saved, MCPServer server,
                                 std::vector<MCPField> fields, std::string args)
    : registry_(registry), saved_(std::move(saved)), server_(std::move(server)),
      fields_(std::move(fields)), args_(std::move(args)) {}

MCPServerEditor MCPServerEditor::opening(MCPRegistry& registry, Saved saved, MCPServer server,
                                         const MCPValues& credentials) {
  std::vector<MCPField> fields;
  // The server's keys decide the fields and their order; a stored credential with no matching key
  // gets no field.
  for (const std::string& key : server.keys) {
    const auto stored = credentials.find(key);
    fields.push_back(MCPField{
        .id = newID(), .name = key, .value = stored == credentials.end() ? "" : stored->second});
  }
  // Joined without a trailing newline, the form lines() splits again: the arguments "a" and "b"
  // become "a\nb".
  std::string args;
  for (std::size_t i = 0; i < server.arguments.size(); ++i) {
    if (i > 0) args.push_back('\n');
    args += server.arguments[i];
  }
  return MCPServerEditor(registry, std::move(saved), std::move(server), std::move(fields),
                         std::move(args));
}

std::string MCPServerEditor::addressLabel() const {
  return server_.kind == MCPServer::Kind::http ? "Server URL" : "Executable";
}

std::string MCPServerEditor::addFieldTitle() const {
  return server_.kind == MCPServer::Kind::http ? "Add header" : "Add environment variable";
}

void MCPServerEditor::clearValues() {
  for (MCPField& field : fields_) field.value.clear();
}

void MCPServerEditor::setKind(MCPServer::Kind kind) {
  // Choosing the current kind again must not wipe the form. A real change clears address, fields
  // and arguments, since headers and environment variables don't stand in for each other.
  if (kind == server_.kind) return;
  server_.kind = kind;
  server_.address.clear();
  fields_.clear();
  args_.clear();
}

void MCPServerEditor::setAddress(std::string address) {
  // Without this test, a control that sends back the same text would empty the credentials.
  if (address == server_.address) return;
  server_.address = std::move(address);
  clearValues();
}

void MCPServerEditor::setArgs(std::string args) {
  if (args == args_) return;
  args_ = std::move(args);
  clearValues();
}

// The pointer goes into `fields_`, so it holds only until a field is added or removed. An unknown
// identifier gives null, and the setters then do nothing.
MCPField* MCPServerEditor::field(const std::string& id) {
  const auto found =
      std::find_if(fields_.begin(), fields_.end(), [&](const MCPField& f) { return f.id == id; });
  return found == fields_.end() ? nullptr : &*found;
}

void MCPServerEditor::addField() {
  // The fresh identifier tells fields apart while their names are still empty or equal.
  fields_.push_back(MCPField{.id = newID()});
}

void MCPServerEditor::removeField(const std::string& id) {
  std::erase_if(fields_, [&](const MCPField& f) { return f.id == id; });
}

void MCPServerEditor::setFieldName(const std::string& id, std::string name) {
  if (MCPField* found = field(id)) found->name = std::move(name);
}

void MCPServerEditor::setFieldValue(const std::string& id, std::string value) {
  if (MCPField* found = field(id)) found->value = std::move(value);
}

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string trimmed(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isSpace(text[begin])) ++begin;
  while (end > begin && isSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Empty lines are kept as arguments: "a\n\nb" gives "a", "" and "b", and "a\n" gives "a" and "".
// Empty text gives one empty piece, not none.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t feed = text.find('\n', begin);
    if (feed == std::string::npos) {
      pieces.push_back(text.substr(begin));
      return pieces;
    }
    pieces.push_back(text.substr(begin, feed - begin));
    begin = feed + 1;
  }
}

} // namespace

bool MCPServerEditor::save() {
  MCPValues values;
  for (const MCPField& field : fields_) {
    // A row left wholly blank is ignored, but a value without a name still goes on to the
    // registry.
    if (field.name.empty() && field.value.empty()) continue;
    // emplace refuses a name already in the map, so a repeat stops the save before the server's
    // definition is touched.
    if (!values.emplace(field.name, field.value).second) {
      error_ = "Repeated field name.";
      return false;
    }
  }
  // Empty text is handled apart because lines() would turn it into one empty argument. `args_`
  // itself stays as typed.
  if (server_.kind == MCPServer::Kind::http || args_.empty()) {
    server_.arguments.clear();
  } else {
    server_.arguments = lines(args_);
  }
  server_.address = trimmed(server_.address);
  MCPServer stored;
  try {
    stored = registry_.configure(server_, values);
  } catch (const std::exception& e) {
    error_ = e.what();
    return false;
  }
  error_.clear();
  // The callback gets the server as the registry returned it, not the editor's copy.
  if (saved_) saved_(stored);
  return true;
}

} // namespace quorl
