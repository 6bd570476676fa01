#pragma once

// The sheet that defines one tool server: its name, how it is reached (a command with arguments
// and environment variables, or an HTTP address with headers), its credential fields and whether
// read-only tools run without asking. Saving hands the definition and the values to the registry,
// which checks and stores them.
//
// Invariants kept here:
// - Changing how a server is reached (its kind, address or arguments) empties every field's
//   value, so a secret never follows a server to another command or address.
// - Nothing is stored until save() succeeds; a failed save keeps everything typed.

#include "QuorlCore/Tools/MCPServer.hpp"

#include <functional>
#include <string>
#include <vector>

namespace quorl {

class MCPRegistry;

// One credential: an environment variable of a local command, a header of an HTTP server.
struct MCPField {
  std::string id;
  std::string name;
  std::string value;
  friend bool operator==(const MCPField&, const MCPField&) = default;
};

class MCPServerEditor {
 public:
  using Saved = std::function<void(const MCPServer&)>;

  MCPServerEditor(MCPRegistry& registry, Saved saved, MCPServer server,
                  std::vector<MCPField> fields, std::string args);
  // The editor of `server` as the section opens it: one field per key with its stored value (or
  // an empty one), the arguments one per line.
  static MCPServerEditor opening(MCPRegistry& registry, Saved saved, MCPServer server,
                                 const MCPValues& credentials);

  const MCPServer& server() const { return server_; }
  const std::vector<MCPField>& fields() const { return fields_; }
  const std::string& args() const { return args_; }
  const std::string& error() const { return error_; }

  // Whether the command, arguments and fields show: not for the built-in server.
  bool showsReach() const { return !server_.isBundledLibrary(); }
  // "Server URL" or "Executable".
  std::string addressLabel() const;
  // "Add header" or "Add environment variable".
  std::string addFieldTitle() const;

  void setName(std::string name) { server_.name = std::move(name); }
  void setKind(MCPServer::Kind kind);
  void setAddress(std::string address);
  void setArgs(std::string args);
  void setTrustReadOnly(bool trust) { server_.trustReadOnly = trust; }
  void addField();
  void removeField(const std::string& id);
  void setFieldName(const std::string& id, std::string name);
  void setFieldValue(const std::string& id, std::string value);

  // Stores the server; true when it was stored (the sheet closes), false with `error` set.
  bool save();

 private:
  MCPField* field(const std::string& id);
  void clearValues();

  MCPRegistry& registry_;
  Saved saved_;
  MCPServer server_;
  std::vector<MCPField> fields_;
  std::string args_;
  std::string error_;
};

} // namespace quorl
