#pragma once

// The "Custom endpoints" section of the Connections page and its editor sheet, without the
// toolkit: the rows the section lists, its state (the endpoint in the editor, the one waiting for
// the removal confirmation, the key handed to the editor, the section's error line) and the
// actions of its buttons. Nothing here persists on its own: every change goes through
// ConnectionSetup, which keeps keys in the secret store only.
//
// Invariants kept here:
// - The key handed to the editor is emptied whenever the editor closes (`closeEditor`).
// - The section's error line is only ever overwritten, never cleared.
// - A save refused before storing writes nothing (`EndpointEditor::save`), and the editor keeps
//   every field as typed.

#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Platform/Date.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

class Workspace;
class Calendar;

// One listed endpoint as its row shows it.
struct EndpointRow {
  ChatConnection endpoint;
  // The base address as written.
  std::string address;
  // "Models updated " and the date of the last successful fetch.
  std::optional<std::string> updated;
  // Why the last fetch in this run failed.
  std::optional<std::string> failure;
  // A fetch of its models runs: the spinner shows and "Fetch models" is disabled.
  bool loading = false;
  // The options menu's name for assistive technology.
  std::string menuName;

  friend bool operator==(const EndpointRow&, const EndpointRow&) = default;
};

class EndpointSettings {
 public:
  static constexpr std::string_view header = "Custom endpoints";
  static constexpr std::string_view addTitle = "Add endpoint…";
  static constexpr std::string_view fetchTitle = "Fetch models";
  static constexpr std::string_view removalMessage = "Existing replies stay in your library.";

  explicit EndpointSettings(Workspace& m) : m_(m) {}

  // The endpoints not removed, in stored order, as the store holds them now.
  std::vector<EndpointRow> rows() const;
  static std::vector<EndpointRow> rows(const std::vector<ChatConnection>& connections,
                                       const std::map<std::string, Date>& dates,
                                       const std::map<std::string, std::string>& errors,
                                       const std::set<std::string>& loading,
                                       const Calendar& calendar);

  // A new endpoint: a fresh identifier, no name, an OpenAI-style server on this machine.
  static ChatConnection newEndpoint();

  const std::optional<ChatConnection>& editing() const { return editing_; }
  const std::optional<ChatConnection>& deleting() const { return deleting_; }
  const std::string& key() const { return key_; }
  const std::string& error() const { return error_; }
  // Fires after any of the four above changed.
  Signal<> changed;

  // "Add endpoint…": opens the editor on a new endpoint with no key.
  void addEndpoint();
  // "Edit…": opens the editor with the endpoint's stored key, or puts the failure to read it in
  // the error line and opens nothing.
  void edit(const ChatConnection& endpoint);
  // "Remove…": asks for the confirmation.
  void askRemoval(const ChatConnection& endpoint);
  // The confirmation's title for the endpoint waiting for it.
  std::string removalTitle() const;
  // The confirmation's "Remove": the endpoint is stored as removed, with its key deleted; a
  // failure goes to the error line. Either button closes the confirmation.
  void confirmRemoval();
  void cancelRemoval();
  // "Fetch models": starts the endpoint's catalogue load; its failure is announced.
  void fetchModels(const ChatConnection& endpoint);
  // The editor closed, by Cancel, Escape or a save.
  void closeEditor();

 private:
  void setError(std::string text);

  Workspace& m_;
  std::optional<ChatConnection> editing_;
  std::optional<ChatConnection> deleting_;
  std::string key_;
  std::string error_;
};

// The editor sheet of one endpoint.
class EndpointEditor {
 public:
  static constexpr std::string_view namePrompt = "4090";
  static constexpr std::string_view keyPrompt = "Optional";
  // The longest base address accepted, in bytes: servers and proxies refuse longer request lines.
  static constexpr std::size_t longestAddress = 2048;

  EndpointEditor(Workspace& m, ChatConnection endpoint, std::string startKey);

  const ChatConnection& endpoint() const { return endpoint_; }
  // "Add endpoint" for a new endpoint, "Edit endpoint" for a stored one.
  std::string title() const;

  std::string name;
  const std::string& address() const { return address_; }
  // Every change of the address empties the key: a key belongs to one address.
  void setAddress(std::string text);
  std::string key;
  const std::string& error() const { return error_; }

  // Stores the endpoint with the trimmed name and address and the key as typed, then fetches its
  // models. Returns whether the sheet may close; on a failure the error says why and nothing of
  // what was typed is lost.
  bool save();

 private:
  Workspace& m_;
  ChatConnection endpoint_;
  std::string address_;
  std::string error_;
};

} // namespace quorl
