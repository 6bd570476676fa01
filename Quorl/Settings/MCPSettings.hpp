#pragma once

// The tool servers' section of the Connections page: one row per configured server with its tool
// count, the suggestions other devices published, and the actions that add, edit, fetch, remove
// and restore servers. It stores nothing itself: every change goes through the registry.
//
// Invariants kept here:
// - `credentials` holds values only while the editor is open (`editing` set); closeEditor()
//   forgets them whatever the editor's outcome.
// - `error` is cleared only when a fetch starts; every failure replaces it.
// - A fetch that ends after the section went away changes nothing of it.

#include "QuorlCore/Model/RouteHint.hpp"
#include "QuorlCore/Platform/Signal.hpp"
#include "QuorlCore/Tools/MCPServer.hpp"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorl {

class MCPRegistry;

class MCPSettings {
 public:
  struct Row {
    std::string id;
    std::string name;
    // "Local command · 3 tools".
    std::string summary;
    bool fetching = false;
    friend bool operator==(const Row&, const Row&) = default;
  };

  explicit MCPSettings(MCPRegistry& registry);
  ~MCPSettings();
  MCPSettings(const MCPSettings&) = delete;
  MCPSettings& operator=(const MCPSettings&) = delete;

  // The kind of a server and its tool count, as its row's second line shows them.
  static std::string summary(const MCPServer& server);

  std::vector<Row> rows() const;
  // "Configure " + name + "…" for each suggestion, in the registry's order.
  std::vector<std::string> suggestionTitles() const;
  // Whether "Restore Quorl server" shows: the built-in server is known and none is configured.
  bool showsRestore() const;
  const std::string& error() const { return error_; }
  const std::set<std::string>& fetching() const { return fetching_; }
  const std::optional<MCPServer>& editing() const { return editing_; }
  const MCPValues& credentials() const { return credentials_; }
  const std::optional<MCPServer>& removing() const { return removing_; }
  // The removal confirmation's title: "Remove " + the name + "?".
  std::string removalTitle() const;

  // Lists the server's tools afresh; a failure lands in `error` as the name, " · " and why.
  void fetch(const MCPServer& server);
  // Opens the editor on the server (by identifier) with its stored credentials; false, with the
  // reason in `error`, when they can't be read.
  bool edit(const std::string& id);
  // Opens the editor on a new local command.
  void add();
  // Opens the editor on the suggestion at `index`, reached over HTTP at its published address.
  void adopt(std::size_t index);
  // Asks to confirm the removal of the server (by identifier).
  void askRemoval(const std::string& id);
  // The confirmation's answer; either way the confirmation closes.
  void confirmRemoval(bool remove);
  // Puts the built-in server back.
  void restore();
  // The editor closed, saved or not.
  void closeEditor();

  // Fires after anything shown changed: the registry's lists, a fetch, the error, the editor or
  // the confirmation.
  Signal<> changed;

 private:
  void fail(std::string message);

  MCPRegistry& registry_;
  std::optional<MCPServer> editing_;
  MCPValues credentials_;
  std::optional<MCPServer> removing_;
  std::set<std::string> fetching_;
  std::string error_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  ScopedConnection watch_;
};

} // namespace quorl
