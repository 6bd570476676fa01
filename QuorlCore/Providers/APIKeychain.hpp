#pragma once

// One secret text (an API key or a credential) kept as an item of the secret store, and
// optionally in a second, shared item that the user's other devices see too.
//
// Invariants kept here (APIKeychain.cpp):
// - The secret is the UTF-8 bytes of the text, nothing more; bytes that are not UTF-8 read as a
//   failure, never as a mangled key.
// - Every item written carries `label`; an item found with another label is relabelled.
// - A keychain with a shared group moves its local item into the shared one once, and notes that
//   in the user defaults ("migratedOpenRouterKey." + service) only after the local item is gone;
//   once noted, it never touches the local item again. It never deletes the shared item: the
//   empty text is stored as an empty value.
// - A failure is a finished sentence that never holds the secret.

#include "QuorlCore/Platform/JSON.hpp"
#include "QuorlCore/Platform/Keychain.hpp"
#include "QuorlCore/Platform/UserDefaults.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorl {

class APIKeychain {
 public:
  std::string service;                    // service of the local item
  std::string account;                    // account of both items
  std::string label;                      // label of every item written
  std::optional<std::string> sharedGroup; // access group of the shared item; none: no shared item

  // A keychain without a shared group, in `store` (the desktop keyring unless a test gives one).
  APIKeychain(std::string service, std::string account, std::string label,
              std::shared_ptr<Keychain> store = Keychain::desktop());

  // The OpenRouter key's keychain. Its shared group is the build's "QuorlSharedKeychainGroup"
  // entry when that is a text. The marker lives in `defaults` (the standard ones when none).
  static APIKeychain openRouter(std::string service,
                                std::shared_ptr<Keychain> store = Keychain::desktop(),
                                std::shared_ptr<UserDefaults> defaults = nullptr,
                                std::optional<JSONValue> sharedGroupEntry = buildSharedGroup());
  // The build's "QuorlSharedKeychainGroup" entry. Linux builds carry none: the desktop keyring
  // does not travel between devices.
  static std::optional<JSONValue> buildSharedGroup() { return std::nullopt; }

  bool synchronizes() const { return sharedGroup.has_value(); }

  // The stored secret, or the empty text when there is none. The first read of a synchronising
  // keychain moves the local item into the shared one.
  std::string read() const;
  // Stores the text. The empty text deletes the item of a keychain without a shared group.
  void save(std::string_view text) const;

  // The device's own item, and the item this keychain reads and writes.
  KeychainQuery localItem() const;
  KeychainQuery item() const;
  // The user-defaults key that notes a finished move into the shared item.
  std::string migrationKey() const { return "migratedOpenRouterKey." + service; }

  friend bool operator==(const APIKeychain& a, const APIKeychain& b) {
    return a.service == b.service && a.account == b.account && a.label == b.label &&
           a.sharedGroup == b.sharedGroup && a.store_ == b.store_;
  }

 private:
  std::optional<std::string> password(const KeychainQuery& query) const;
  bool migrated() const;
  void markMigrated() const;
  UserDefaults& defaults() const;

  std::shared_ptr<Keychain> store_;
  mutable std::shared_ptr<UserDefaults> defaults_;
};

// Throws the status as an AppError unless it is a success.
void checkKeychain(const KeychainStatus& status);

} // namespace quorl
