/*
 * Stores and reads back the sync server's address, user name and password, checking the first two
 * with `problem` on the way in and again on the way out to a connection. Every lookup starts from
 * `server()`, because the address and user name it returns also name the keyring item that holds
 * the password. `save` works in a fixed order: keyring item of the new server, then the defaults,
 * then removal of the old server's item. When the server changes, the old password therefore stays
 * in place until the defaults name the new one.
 */
#include "QuorlCore/Replica/CloudServerSettings.hpp"

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/JSON.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Platform/UTF8.hpp"
#include "QuorlCore/Platform/UserDefaults.hpp"
#include "QuorlCore/Replica/CouchCloudDatabase.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace quorl {

namespace {

bool hasControlByte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Without the unsigned cast, bytes of multi-byte UTF-8 characters would be negative where
    // `char` is signed and would count as below 0x20, so a name like "Zoë" would be refused.
    return byte < 0x20 || byte == 0x7f;
  });
}

} // namespace

CloudServerSettings::CloudServerSettings(std::shared_ptr<UserDefaults> defaults,
                                         std::shared_ptr<Keychain> keychain)
    : defaults_(std::move(defaults)), keychain_(std::move(keychain)) {}

std::optional<CloudServer> CloudServerSettings::server() const {
  const std::optional<JSONValue> stored = defaults_->value(defaultsKey);
  const JSONObject* object = stored ? stored->object() : nullptr;
  if (!object) return std::nullopt;
  const JSONValue* address = object->find("address");
  const JSONValue* user = object->find("user");
  if (!address || !address->string() || !user || !user->string()) return std::nullopt;
  return CloudServer{*address->string(), *user->string()};
}

APIKeychain CloudServerSettings::passwordItem(const CloudServer& server) const {
  return APIKeychain(std::string(keychainService), server.user + "@" + server.address,
                     std::string(keychainLabel), keychain_);
}

bool CloudServerSettings::hasPassword() const {
  const std::optional<CloudServer> stored = server();
  return stored && !passwordItem(*stored).read().empty();
}

std::optional<CloudServerAccount> CloudServerSettings::account() const {
  std::optional<CloudServer> stored = server();
  if (!stored) return std::nullopt;
  if (auto refusal = problem(stored->address, stored->user)) throw AppError(std::move(*refusal));
  // Read before the return statement moves the address and user name out of `stored`, since both
  // are needed to find the item.
  std::string password = passwordItem(*stored).read();
  return CloudServerAccount{std::move(stored->address), std::move(stored->user),
                            std::move(password)};
}

std::optional<std::string> CloudServerSettings::problem(std::string_view address,
                                                        std::string_view user) {
  const std::string_view trimmed = trimmedSpace(address);
  if (trimmed.empty()) return "Enter the address of your sync server.";
  if (trimmed.size() > longestAddress) {
    return "Enter a sync server address of at most 2,048 characters.";
  }
  if (std::optional<std::string> refusal = couchAddressProblem(trimmed)) return refusal;
  const std::string_view name = trimmedSpace(user);
  if (name.empty()) return "Enter your user name on the sync server.";
  if (name.size() > longestUser) return "Enter a user name of at most 256 characters.";
  if (!isValidUTF8(name) || hasControlByte(name)) {
    return "Enter a user name without control characters.";
  }
  // Basic authentication joins the two with a colon, so the server would split the name there.
  if (name.find(':') != std::string_view::npos) return "A user name can’t contain a colon.";
  return std::nullopt;
}

void CloudServerSettings::save(std::string_view address, std::string_view user,
                               std::optional<std::string_view> password) {
  if (auto refusal = problem(address, user)) throw AppError(std::move(*refusal));
  // Without trailing slashes, so one server is one keyring item however it was typed.
  std::string_view trimmed = trimmedSpace(address);
  while (trimmed.size() > 1 && trimmed.back() == '/' && trimmed[trimmed.size() - 2] != '/')
    trimmed.remove_suffix(1);
  const CloudServer next{std::string(trimmed), std::string(trimmedSpace(user))};
  // Taken before the defaults are overwritten, as these values are the only way back to the old
  // keyring item.
  const std::optional<CloudServer> previous = server();

  const APIKeychain nextItem = passwordItem(next);
  std::optional<std::string> replaced;
  if (password) {
    // Read before the overwrite so it can be put back. It stays unset when no password is given,
    // and then the item isn't touched at all.
    replaced = nextItem.read();
    nextItem.save(*password);
  }
  if (previous != next) {
    try {
      defaults_->set(defaultsKey, JSONObject{{"address", next.address}, {"user", next.user}});
    } catch (const std::exception&) {
      // The settings still name the old server: the new one keeps the password it had.
      if (replaced) {
        try {
          nextItem.save(*replaced);
        } catch (const std::exception&) {
          // The failure to store the settings is the one the user needs to read.
        }
      }
      // The inner handler has ended by now, so this rethrows the failure from the defaults, not
      // one from restoring the password.
      throw;
    }
  }
  if (previous && previous != next) {
    try {
      passwordItem(*previous).save("");
    } catch (const std::exception& failure) {
      // The new server is already in effect here, so this exception, unlike the earlier ones,
      // doesn't mean the save was undone.
      throw AppError("The server was saved, but the old server’s password is still in the "
                     "keyring. " +
                     std::string(failure.what()));
    }
  }
}

} // namespace quorl
