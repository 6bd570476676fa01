/*
 * Lists the custom endpoints and carries an edit or a removal from the button to the store. The
 * section's state holds the endpoint being edited or removed and emits a signal when it changes;
 * the editor works on its own copy, which a save hands to ConnectionSetup before starting a model
 * fetch. Exceptions from reading a key or storing an endpoint become error texts. A successful
 * save doesn't close the editor itself: its result tells the caller that it may.
 */
#include "Quorl/Settings/EndpointSettings.hpp"

#include "Quorl/Workspace/CatalogLookup.hpp"
#include "Quorl/Workspace/ConnectionSetup.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Platform/URL.hpp"
#include "QuorlCore/Providers/CatalogDiscovery.hpp"
#include "QuorlCore/Providers/ConnectionSettings.hpp"

#include <exception>
#include <utility>

namespace quorl {

std::vector<EndpointRow> EndpointSettings::rows() const {
  WorkspaceStore& store = m_.store();
  // Gathers the ids of endpoints that have a load listed; loads whose source names no endpoint are
  // skipped.
  std::set<std::string> loading;
  for (const auto& [source, load] : store.discovery().loads()) {
    if (source.endpoint) loading.insert(*source.endpoint);
  }
  return rows(store.connections().get(), store.endpointDates().get(), store.endpointErrors().get(),
              loading, Calendar::current());
}

std::vector<EndpointRow> EndpointSettings::rows(const std::vector<ChatConnection>& connections,
                                                const std::map<std::string, Date>& dates,
                                                const std::map<std::string, std::string>& errors,
                                                const std::set<std::string>& loading,
                                                const Calendar& calendar) {
  std::vector<EndpointRow> out;
  for (const ChatConnection& connection : connections) {
    if (connection.removed.value_or(false)) continue;
    EndpointRow row{.endpoint = connection,
                    .address = connection.baseURL,
                    .loading = loading.contains(connection.id),
                    .menuName = "Options for " + connection.name};
    // Date and failure are looked up separately by id, so a row can show both, either or neither.
    if (const auto date = dates.find(connection.id); date != dates.end()) {
      row.updated = "Models updated " + calendar.format(date->second, "yMMMdjmm");
    }
    if (const auto error = errors.find(connection.id); error != errors.end()) {
      row.failure = error->second;
    }
    out.push_back(std::move(row));
  }
  return out;
}

ChatConnection EndpointSettings::newEndpoint() {
  // The empty name is also what makes the editor's title read "Add endpoint".
  return ChatConnection{newID(), "", "http://127.0.0.1:8080/v1", std::nullopt};
}

void EndpointSettings::addEndpoint() {
  key_.clear();
  editing_ = newEndpoint();
  changed.emit();
}

void EndpointSettings::edit(const ChatConnection& endpoint) {
  WorkspaceStore& store = m_.store();
  // Read into a local first: if reading the key throws, key_ and editing_ keep their values and
  // only the error line changes.
  std::string stored;
  try {
    stored =
        ConnectionSettings::keychain(endpoint, store.endpointKeyService(), store.keychain()).read();
  } catch (const std::exception& failure) {
    return setError(failure.what());
  }
  key_ = std::move(stored);
  editing_ = endpoint;
  changed.emit();
}

void EndpointSettings::askRemoval(const ChatConnection& endpoint) {
  deleting_ = endpoint;
  changed.emit();
}

std::string EndpointSettings::removalTitle() const {
  return "Remove " + (deleting_ ? deleting_->name : std::string("endpoint")) + "?";
}

void EndpointSettings::confirmRemoval() {
  if (!deleting_) return;
  ChatConnection removed = *deleting_;
  removed.removed = true;
  // Cleared before storing, so the confirmation is closed whether or not storing succeeds; the
  // local copy still holds the endpoint. Each path then emits the signal once, the failing one
  // through setError.
  deleting_.reset();
  try {
    ConnectionSetup(m_).configureConnection(removed, "");
  } catch (const std::exception& failure) {
    return setError(failure.what());
  }
  changed.emit();
}

void EndpointSettings::cancelRemoval() {
  if (!deleting_) return;
  deleting_.reset();
  changed.emit();
}

void EndpointSettings::fetchModels(const ChatConnection& endpoint) {
  m_.catalog().startCatalogRefresh(endpoint, true);
}

void EndpointSettings::closeEditor() {
  // With no endpoint in the editor and no key held there is nothing to clear, so a second close
  // emits no signal.
  if (!editing_ && key_.empty()) return;
  editing_.reset();
  key_.clear();
  changed.emit();
}

void EndpointSettings::setError(std::string text) {
  error_ = std::move(text);
  changed.emit();
}

// The address is filled from endpoint_, not from the parameter, which has been moved from by then.
// That relies on endpoint_ being declared before address_.
EndpointEditor::EndpointEditor(Workspace& m, ChatConnection endpoint, std::string startKey)
    : key(std::move(startKey)), m_(m), endpoint_(std::move(endpoint)), address_(endpoint_.baseURL) {
  name = endpoint_.name;
}

std::string EndpointEditor::title() const {
  // Judged by the name the editor was opened with, so typing a name doesn't change the title.
  return endpoint_.name.empty() ? "Add endpoint" : "Edit endpoint";
}

void EndpointEditor::setAddress(std::string text) {
  address_ = std::move(text);
  // Emptied on every call, without comparing the texts, so a caller that sets both must set the
  // address first.
  key.clear();
}

bool EndpointEditor::save() {
  try {
    // The trimmed values go into a copy that keeps the endpoint's id; endpoint_ and the typed
    // fields stay untouched when a check throws.
    ChatConnection copy = endpoint_;
    copy.name = std::string(trimmedSpace(name));
    const std::string_view trimmed = trimmedSpace(address_);
    // Measured after trimming, so surrounding blanks don't count: 2,048 bytes pass and 2,049 are
    // refused.
    if (trimmed.size() > longestAddress) {
      throw AppError("Enter an API base URL of at most 2,048 characters.");
    }
    if (!parseURL(trimmed)) {
      throw AppError("Enter an HTTP or HTTPS API base URL, including its API path.");
    }
    copy.baseURL = std::string(trimmed);
    // Storing comes before the fetch: if it throws, no fetch starts and the sheet stays open with
    // the reason.
    ConnectionSetup(m_).configureConnection(copy, key);
    m_.catalog().startCatalogRefresh(copy, true);
  } catch (const std::exception& failure) {
    error_ = failure.what();
    return false;
  }
  return true;
}

} // namespace quorl
