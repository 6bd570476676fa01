#pragma once

// The sync server's fields at the top of the "iCloud" section: the address, the user name and the
// password as typed, and the line under them. The fields start from the stored settings; "Save"
// stores them through CloudServerSettings, which keeps the password in the keyring only. The form
// never reads the stored password back: its field stays empty and says that one is stored.
//
// Invariants kept here:
// - What is typed is kept as typed until a save succeeds; a refused save loses nothing.
// - The typed password is emptied after every successful save.

#include "QuorlCore/Replica/CloudServerSettings.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorl {

class CloudServerForm {
 public:
  static constexpr std::string_view addressLabel = "Server";
  static constexpr std::string_view userLabel = "User name";
  static constexpr std::string_view passwordLabel = "Password";
  static constexpr std::string_view addressPrompt = "https://sync.example.com";
  static constexpr std::string_view storedPasswordPrompt = "Saved in the keyring";
  static constexpr std::string_view saveTitle = "Save";
  static constexpr std::string_view savedMessage = "Server settings saved.";
  static constexpr std::string_view forgetTitle = "Forget Password";
  static constexpr std::string_view forgottenMessage = "The password was removed from the keyring.";
  static constexpr std::string_view footer =
      "Sync goes through a server you run. Its password is kept in the desktop keyring only.";

  explicit CloudServerForm(std::shared_ptr<CloudServerSettings> settings);

  std::string address;
  std::string user;
  // A new password; empty keeps the stored one.
  std::string password;

  // The password field's placeholder: that a password is stored for the server as typed.
  std::string passwordPrompt() const;
  // Something typed differs from what is stored.
  bool edited() const;
  // The line under the fields: the last save's outcome or why the stored settings can't be read.
  const std::string& message() const { return message_; }
  bool failed() const { return failed_; }

  // Stores what is typed. True when it was stored; otherwise the message says why.
  bool save();
  // A password is stored for the server and user as stored, and nothing else is typed.
  bool canForgetPassword() const;
  // Removes the stored server's password from the keyring, keeping its address and user. True
  // when it was removed; otherwise the message says why.
  bool forgetPassword();

 private:
  void load();

  std::shared_ptr<CloudServerSettings> settings_;
  std::optional<CloudServer> stored_;
  bool storedPassword_ = false;
  std::string message_;
  bool failed_ = false;
};

} // namespace quorl
