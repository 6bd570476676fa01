/*
 * Reads and writes one secret through a Keychain store, and moves it from the local item to the
 * shared one when a shared group is set. Both read and save address the item that item() selects;
 * localItem() matters separately only during the move. The move happens inside read, and save runs
 * read first while the marker is unset. Store statuses become exceptions in checkKeychain, except
 * where a missing or duplicate item is an expected answer.
 */
#include "QuorlCore/Providers/APIKeychain.hpp"

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Text.hpp"

#include <utility>

namespace quorl {

using Code = KeychainStatus::Code;

void checkKeychain(const KeychainStatus& status) {
  switch (status.code) {
  case Code::success:
    return;
  case Code::notFound:
    throw AppError("The desktop keyring has no such key.");
  case Code::duplicate:
    throw AppError("The desktop keyring already holds this key.");
  case Code::failure:
    // An empty message falls back to a general sentence, so the error always has text.
    throw AppError(status.message.empty() ? "The desktop keyring failed." : status.message);
  }
}

APIKeychain::APIKeychain(std::string service_, std::string account_, std::string label_,
                         std::shared_ptr<Keychain> store)
    : service(std::move(service_)), account(std::move(account_)), label(std::move(label_)),
      store_(std::move(store)) {}

APIKeychain APIKeychain::openRouter(std::string service, std::shared_ptr<Keychain> store,
                                    std::shared_ptr<UserDefaults> defaults,
                                    std::optional<JSONValue> sharedGroupEntry) {
  APIKeychain keychain(std::move(service), "OpenRouter API key", "Quorl – OpenRouter API Key",
                       std::move(store));
  if (sharedGroupEntry && sharedGroupEntry->string()) {
    keychain.sharedGroup = *sharedGroupEntry->string();
  }
  keychain.defaults_ = std::move(defaults);
  return keychain;
}

KeychainQuery APIKeychain::localItem() const {
  return KeychainQuery{.service = service, .account = account};
}

KeychainQuery APIKeychain::item() const {
  if (!sharedGroup) return localItem();
  // The suffix keeps the two items apart: service "a" has its shared item under "a.shared".
  return KeychainQuery{.service = service + ".shared",
                       .account = account,
                       .accessGroup = sharedGroup,
                       .synchronizable = true};
}

UserDefaults& APIKeychain::defaults() const {
  // Created on first use, because constructing the standard defaults also creates their folder; a
  // keychain without a shared group never gets here.
  if (!defaults_) defaults_ = std::make_shared<UserDefaults>();
  return *defaults_;
}

bool APIKeychain::migrated() const {
  return defaults().boolValue(migrationKey());
}

void APIKeychain::markMigrated() const {
  defaults().set(migrationKey(), true);
}

std::optional<std::string> APIKeychain::password(const KeychainQuery& query) const {
  KeychainItem found;
  const KeychainStatus status = store_->find(query, found);
  if (status.code == Code::notFound) return std::nullopt;
  checkKeychain(status);
  if (!isValidUTF8(found.value)) throw AppError("Keychain returned unreadable key data.");
  // A failed repair costs nothing but the label; the key itself is fine.
  if (found.label != label) (void)store_->update(query, std::nullopt, label);
  return std::move(found.value);
}

std::string APIKeychain::read() const {
  std::optional<std::string> found = password(item());
  // The order of the tests matters: without a shared group the marker is not looked up at all.
  if (!synchronizes() || migrated()) return found.value_or(std::string());

  std::string result;
  if (found) {
    // Another device moved its key already: this device's copy goes in favour of the shared one.
    result = std::move(*found);
  } else {
    std::optional<std::string> local = password(localItem());
    if (!local) {
      // Neither item exists, so there is nothing to move and later reads can skip the local
      // lookup.
      markMigrated();
      return {};
    }
    const KeychainStatus added = store_->add(item(), label, *local);
    // A duplicate means another writer added the shared item first; the read below then returns
    // that value instead of the local one.
    if (added.code != Code::duplicate) checkKeychain(added);
    std::optional<std::string> again = password(item());
    // Not visible yet: keep the local item and the marker, and try again next time.
    if (!again) return *local;
    result = std::move(*again);
  }
  // Reached only with the shared value in hand. A missing local item is fine: an earlier attempt
  // may have removed it and then failed to set the marker.
  const KeychainStatus removed = store_->remove(localItem());
  if (removed.code != Code::notFound) checkKeychain(removed);
  markMigrated();
  return result;
}

void APIKeychain::save(std::string_view text) const {
  // A failure here throws before anything new is written.
  if (synchronizes() && !migrated()) (void)read();
  if (text.empty() && !synchronizes()) {
    const KeychainStatus removed = store_->remove(item());
    if (removed.code != Code::notFound) checkKeychain(removed);
    return;
  }
  // Updating first covers the usual case of an existing item; adding is tried only when there is
  // none.
  KeychainStatus status = store_->update(item(), text, label);
  if (status.code == Code::notFound) {
    status = store_->add(item(), label, text);
    // Another writer added it meanwhile: write over theirs once.
    if (status.code == Code::duplicate) status = store_->update(item(), text, label);
  }
  checkKeychain(status);
}

} // namespace quorl
