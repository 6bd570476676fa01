#pragma once

// The sync server this computer replicates through: its address and the account's user name in
// the application's defaults, the account's password in the desktop keyring. The application
// makes the server's container from `account()`; the cloud section of Settings edits it.
//
// Invariants kept here (CloudServerSettings.cpp):
// - Address and user name are one object under `defaultsKey`, so they are never half written.
// - `save` checks all its input before it writes anything: refused input stores nothing.
// - Credentials never cross the network in the clear: the address is https, or plain http only to
//   this machine (127.0.0.1, ::1, localhost), and it never carries a user name or password itself.
// - The password lives only in the keyring, in an item named for the address and the user name,
//   and never appears in a sentence. A save that points the settings at another address or user
//   carries no password over: the old item is deleted and only a password typed for the new
//   server (or already stored for it) is used.

#include "QuorlCore/Platform/Keychain.hpp"
#include "QuorlCore/Providers/APIKeychain.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorl {

class UserDefaults;

// The server and the account on it, as stored.
struct CloudServer {
  std::string address;
  std::string user;
  friend bool operator==(const CloudServer&, const CloudServer&) = default;
};

// What connecting needs: the stored server and its password (empty when none is stored).
struct CloudServerAccount {
  std::string address;
  std::string user;
  std::string password;
};

class CloudServerSettings {
 public:
  static constexpr std::string_view defaultsKey = "syncServer";
  static constexpr std::string_view keychainService = "Quorl sync server";
  static constexpr std::string_view keychainLabel = "Quorl – Sync server password";
  // Longer addresses are refused by servers and proxies before they reach the database.
  static constexpr std::size_t longestAddress = 2048;
  static constexpr std::size_t longestUser = 256;

  CloudServerSettings(std::shared_ptr<UserDefaults> defaults,
                      std::shared_ptr<Keychain> keychain = Keychain::desktop());

  // The stored server; none when none is stored (or the stored value is no such object).
  std::optional<CloudServer> server() const;
  // Whether the keyring holds a password for the stored server. Throws AppError when the keyring
  // can't be read.
  bool hasPassword() const;
  // The stored server with its password, ready to connect; none when no server is stored. Throws
  // AppError with the refusal's sentence when the stored address no longer passes the checks (a
  // hand-edited file), and when the keyring can't be read.
  std::optional<CloudServerAccount> account() const;

  // Checks the input, then stores the trimmed address (without trailing slashes) and user name
  // and, when `password` is
  // given, the password as typed (the empty text removes it). Throws AppError with a finished
  // sentence; when the input is refused or the keyring refuses the password nothing is stored.
  void save(std::string_view address, std::string_view user,
            std::optional<std::string_view> password);

  // The sentence that refuses this address and user name, or none when both may be stored.
  static std::optional<std::string> problem(std::string_view address, std::string_view user);
  // The keyring item of a server's password.
  APIKeychain passwordItem(const CloudServer& server) const;

 private:
  std::shared_ptr<UserDefaults> defaults_;
  std::shared_ptr<Keychain> keychain_;
};

} // namespace quorl
