/*
 * Keeps secrets behind one interface with two backings: a map in memory, whose operations are
 * counted and can be set to fail, and the desktop's Secret Service, reached through libsecret. A
 * desktop operation takes the mutex, makes sure the library has loaded, turns the query into
 * lookup attributes and only then calls the service. That order matters, because the helpers and
 * the owner structs go through a function table that exists only after a successful load. Failures
 * leave as a KeychainStatus carrying a sentence for the user, built from the GLib error and the
 * outcome the operation supplies.
 */
#include "QuorlCore/Platform/Keychain.hpp"

#include "QuorlCore/Platform/SharedLibrary.hpp"

#include <libsecret/secret.h>

#include <mutex>
#include <utility>

namespace quorl {

// ---- In memory ---------------------------------------------------------------------------------

std::optional<KeychainStatus> MemoryKeychain::failure(Operation operation) {
  // Counted before the lookup, so a call that is made to fail still shows up in calls(). The four
  // operations run this first, before they touch items_.
  ++calls_[operation];
  const auto found = failures_.find(operation);
  if (found == failures_.end()) return std::nullopt;
  return found->second;
}

std::size_t MemoryKeychain::calls(Operation operation) const {
  // Looks up without operator[], which would insert an entry and can't be used in a const method;
  // an operation never called reads as 0.
  const auto found = calls_.find(operation);
  return found == calls_.end() ? 0 : found->second;
}

// Reads an item without going through failure(), so it neither raises a call count nor meets a
// failure set for find.
std::optional<KeychainItem> MemoryKeychain::peek(const KeychainQuery& query) const {
  const auto found = items_.find(query);
  if (found == items_.end()) return std::nullopt;
  return found->second;
}

KeychainStatus MemoryKeychain::find(const KeychainQuery& query, KeychainItem& item) {
  // A set failure wins over the real state of the map, and item is left untouched on this path and
  // when nothing is found.
  if (auto failed = failure(Operation::find)) return *failed;
  const auto found = items_.find(query);
  if (found == items_.end()) return KeychainStatus::notFound();
  item = found->second;
  return KeychainStatus::success();
}

KeychainStatus MemoryKeychain::add(const KeychainQuery& query, std::string_view label,
                                   std::string_view value) {
  if (auto failed = failure(Operation::add)) return *failed;
  // An existing item is refused, not overwritten; changing one is the job of update. The write
  // count rises only after the map has changed.
  if (items_.contains(query)) return KeychainStatus::duplicate();
  items_[query] = KeychainItem{std::string(value), std::string(label)};
  ++writes_;
  return KeychainStatus::success();
}

KeychainStatus MemoryKeychain::update(const KeychainQuery& query,
                                      std::optional<std::string_view> value,
                                      std::string_view label) {
  if (auto failed = failure(Operation::update)) return *failed;
  const auto found = items_.find(query);
  if (found == items_.end()) return KeychainStatus::notFound();
  // An absent value keeps the stored secret and changes the label alone. An empty but present
  // value does replace the secret.
  if (value) found->second.value = std::string(*value);
  found->second.label = std::string(label);
  ++writes_;
  return KeychainStatus::success();
}

KeychainStatus MemoryKeychain::remove(const KeychainQuery& query) {
  if (auto failed = failure(Operation::remove)) return *failed;
  // erase returns how many entries went, so 0 means nothing was stored under the query and no
  // write is counted.
  if (items_.erase(query) == 0) return KeychainStatus::notFound();
  ++writes_;
  return KeychainStatus::success();
}

// ---- The desktop keyring -----------------------------------------------------------------------

namespace {

// libsecret and GLib are opened with the first keyring call: most programs (quorl-mcp, the
// tests) never make one, and loading them costs a start a dozen libraries.
#define QUORL_SECRET_FUNCTIONS(X)                                                                  \
  X(secret_item_get_label)                                                                         \
  X(secret_item_get_locked)                                                                        \
  X(secret_item_get_secret)                                                                        \
  X(secret_item_set_label_sync)                                                                    \
  X(secret_item_set_secret_sync)                                                                   \
  X(secret_service_clear_sync)                                                                     \
  X(secret_service_search_sync)                                                                    \
  X(secret_service_store_sync)                                                                     \
  X(secret_value_get)                                                                              \
  X(secret_value_new)                                                                              \
  X(secret_value_unref)                                                                            \
  X(g_dbus_error_quark)                                                                            \
  X(g_error_free)                                                                                  \
  X(g_free)                                                                                        \
  X(g_hash_table_insert)                                                                           \
  X(g_hash_table_new_full)                                                                         \
  X(g_hash_table_unref)                                                                            \
  X(g_io_error_quark)                                                                              \
  X(g_list_free_full)                                                                              \
  X(g_object_unref)                                                                                \
  X(g_str_equal)                                                                                   \
  X(g_str_hash)                                                                                    \
  X(g_strdup)                                                                                      \
  X(g_strndup)

// One pointer per listed function, typed from the libsecret and GLib headers. decltype doesn't
// evaluate its operand, so naming a function here creates no link-time need for the library. A new
// libsecret or GLib call has to be added to the list above before api() can offer it.
struct Secret {
#define QUORL_SECRET_SLOT(name) decltype(&::name) name = nullptr;
  QUORL_SECRET_FUNCTIONS(QUORL_SECRET_SLOT)
#undef QUORL_SECRET_SLOT
};

// None when the library can't be loaded: the keyring then counts as unavailable.
const Secret* loadedSecret() {
  // A local static is initialised once even when threads race to it, and the outcome is kept
  // either way: after a failed load, later calls get none without trying again.
  static const std::optional<Secret> loaded = []() -> std::optional<Secret> {
    try {
      const SharedLibrary library(QUORL_SECRET_LIBRARY, "");
      Secret bound;
// Expands to one bind per listed name, using the name both as the member and as the symbol's text,
// so the two can't drift apart.
#define QUORL_SECRET_BIND(name) library.bind(bound.name, #name);
      QUORL_SECRET_FUNCTIONS(QUORL_SECRET_BIND)
#undef QUORL_SECRET_BIND
      return bound;
    } catch (const std::exception&) {
      // An exception from loading or binding drops the whole table, so callers never see one that
      // is partly filled.
      return std::nullopt;
    }
  }();
  return loaded ? &*loaded : nullptr;
}

// Only reached after an operation found the library loaded.
const Secret& api() {
  // Dereferences without a check: each operation returns early when loadedSecret() is null, and a
  // new one must do the same before it creates any of the holders below.
  return *loadedSecret();
}

const SecretSchema* quorlSchema() {
  // Static because the returned pointer must outlive the call. The entry with a null name ends the
  // attribute list. With SECRET_SCHEMA_NONE the schema's name takes part in matching, so changing
  // it would stop items already stored from being found.
  static const SecretSchema schema = {"local.vrek.quorl.Secret",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"accessGroup", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"synchronizable", SECRET_SCHEMA_ATTRIBUTE_BOOLEAN},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// Owners of the GLib objects an operation holds, released on every way out.
struct ErrorHolder {
  // Must start as null, since GLib expects an empty error slot; it stays null when a call
  // succeeds, and then the destructor frees nothing.
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error) api().g_error_free(error);
  }
};
struct Attributes {
  // Built before the constructor body runs, so put() can use it there. Keys are hashed and
  // compared as text, and the two g_free arguments make the table the owner of keys and values
  // alike.
  GHashTable* table =
      api().g_hash_table_new_full(api().g_str_hash, api().g_str_equal, api().g_free, api().g_free);
  explicit Attributes(const KeychainQuery& query) {
    put("service", query.service);
    put("account", query.account);
    if (query.accessGroup) put("accessGroup", *query.accessGroup);
    // Written as the text "true", the form libsecret uses for a boolean attribute; when the flag
    // is off the attribute is left out, not stored as false.
    if (query.synchronizable) put("synchronizable", "true");
  }
  ~Attributes() { api().g_hash_table_unref(table); }
  // A copy would share the table and release it a second time.
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  void put(const char* key, std::string_view value) {
    // Both texts are copied because the table frees them later. The value is copied by length, as
    // a string_view need not end in a null.
    api().g_hash_table_insert(table, api().g_strdup(key),
                              api().g_strndup(value.data(), value.size()));
  }
};
struct ItemList {
  GList* list = nullptr;
  // Drops the reference held on each item and then frees the list itself; a null list is simply an
  // empty one.
  ~ItemList() { api().g_list_free_full(list, api().g_object_unref); }
  // The item is borrowed from the list, so it must not be used after this holder is gone.
  SecretItem* first() const { return list ? static_cast<SecretItem*>(list->data) : nullptr; }
};

// Errors that mean no Secret Service answers on this session: no session bus, or nobody owning
// (or able to start) the keyring's name.
bool unreachable(const GError* error) {
  // Error codes have meaning only within their domain, so the domain is compared first.
  if (error->domain == api().g_dbus_error_quark()) {
    switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_DISCONNECTED:
      return true;
    // Other bus errors, access denied for example, don't count as a missing keyring, so failed()
    // quotes their message.
    default:
      return false;
    }
  }
  // Reaching the bus itself failed (no address, refused, missing socket).
  return error->domain == api().g_io_error_quark();
}

// The outcome is a clause without a final stop: "the key wasn’t saved" gives "The desktop keyring
// isn’t available, so the key wasn’t saved."
KeychainStatus unavailable(std::string_view outcome) {
  return KeychainStatus::failure("The desktop keyring isn’t available, so " + std::string(outcome) +
                                 ".");
}

// What the user reads: the desktop keyring's own reason, or the plain fact that there is none.
// GLib's messages describe the bus and the service, never an item's secret.
KeychainStatus failed(const GError* error, std::string_view outcome) {
  // Null is allowed, for a call that failed without giving a reason; it must be handled before
  // unreachable() reads the error.
  if (!error)
    return KeychainStatus::failure("The desktop keyring failed, so " + std::string(outcome) + ".");
  if (unreachable(error)) return unavailable(outcome);
  // Trailing stops and spaces are trimmed because the reason goes inside brackets before the
  // sentence's own stop: "Timed out." becomes "… (Timed out)."
  std::string reason = error->message ? error->message : "";
  while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ')) reason.pop_back();
  std::string sentence = "The desktop keyring failed, so " + std::string(outcome);
  if (!reason.empty()) sentence += " (" + reason + ")";
  return KeychainStatus::failure(sentence + ".");
}

// The mutex is held for a whole operation, so the search and the change that follows it aren't
// interleaved with another thread's call on this object. The calls block, and a search may wait
// for the user to unlock the keyring, during which other callers wait too.
class SecretServiceKeychain final : public Keychain {
 public:
  KeychainStatus find(const KeychainQuery& query, KeychainItem& item) override {
    std::lock_guard lock(mutex_);
    if (!loadedSecret()) return unavailable("the key couldn’t be read");
    ItemList items;
    ErrorHolder error;
    if (!search(query, true, items, error)) return failed(error.error, "the key couldn’t be read");
    SecretItem* found = items.first();
    if (!found) return KeychainStatus::notFound();
    // Returns a reference of our own, released below, or null when no secret was loaded for the
    // item.
    SecretValue* value = api().secret_item_get_secret(found);
    // A collection the user left locked (or declined to unlock) hands out no secrets.
    if (!value && api().secret_item_get_locked(found)) {
      return KeychainStatus::failure("The desktop keyring is locked, so the key couldn’t be read.");
    }
    // No secret although the item isn't locked: there is no GError to quote, so the general
    // sentence is used.
    if (!value) return failed(nullptr, "the key couldn’t be read");
    gsize length = 0;
    const gchar* bytes = api().secret_value_get(value, &length);
    // The bytes belong to value, so they are copied before it is released. Copying by length keeps
    // null bytes within the secret.
    item.value.assign(bytes ? bytes : "", bytes ? length : 0);
    api().secret_value_unref(value);
    gchar* label = api().secret_item_get_label(found);
    item.label = label ? label : "";
    // The label was allocated for the caller, unlike the secret's bytes, and needs freeing here.
    api().g_free(label);
    return KeychainStatus::success();
  }

  KeychainStatus add(const KeychainQuery& query, std::string_view label,
                     std::string_view value) override {
    std::lock_guard lock(mutex_);
    if (!loadedSecret()) return unavailable("the key wasn’t saved");
    ItemList items;
    ErrorHolder error;
    // Only the item's presence matters here, so its secret isn't loaded.
    if (!search(query, false, items, error)) return failed(error.error, "the key wasn’t saved");
    // The Secret Service replaces an item with equal attributes silently; the callers want to
    // hear that one is there.
    if (items.first()) return KeychainStatus::duplicate();
    Attributes attributes(query);
    // libsecret wants null-terminated text, which a string_view doesn't promise.
    const std::string text(label);
    SecretValue* secret = secretValue(value);
    const gboolean stored = api().secret_service_store_sync(
        nullptr, quorlSchema(), attributes.table, SECRET_COLLECTION_DEFAULT, text.c_str(), secret,
        nullptr, &error.error);
    // Released before the result is checked, so success and failure both give it up.
    api().secret_value_unref(secret);
    if (!stored) return failed(error.error, "the key wasn’t saved");
    return KeychainStatus::success();
  }

  KeychainStatus update(const KeychainQuery& query, std::optional<std::string_view> value,
                        std::string_view label) override {
    std::lock_guard lock(mutex_);
    if (!loadedSecret()) return unavailable("the key wasn’t saved");
    ItemList items;
    ErrorHolder error;
    if (!search(query, false, items, error)) return failed(error.error, "the key wasn’t saved");
    SecretItem* found = items.first();
    if (!found) return KeychainStatus::notFound();
    // Without a value only the label changes, and the stored secret is never sent.
    if (value) {
      SecretValue* secret = secretValue(*value);
      const gboolean set = api().secret_item_set_secret_sync(found, secret, nullptr, &error.error);
      api().secret_value_unref(secret);
      if (!set) return failed(error.error, "the key wasn’t saved");
    }
    const std::string text(label);
    if (!api().secret_item_set_label_sync(found, text.c_str(), nullptr, &error.error)) {
      // By now a new secret may already be stored, so the message speaks of the key's name alone.
      return failed(error.error, "the key’s name wasn’t saved");
    }
    return KeychainStatus::success();
  }

  KeychainStatus remove(const KeychainQuery& query) override {
    std::lock_guard lock(mutex_);
    if (!loadedSecret()) return unavailable("the key wasn’t removed");
    Attributes attributes(query);
    ErrorHolder error;
    const gboolean removed = api().secret_service_clear_sync(
        nullptr, quorlSchema(), attributes.table, nullptr, &error.error);
    // The error is checked first because a false result has two meanings: the call failed, or
    // nothing matched.
    if (error.error) return failed(error.error, "the key wasn’t removed");
    return removed ? KeychainStatus::success() : KeychainStatus::notFound();
  }

 private:
  static SecretValue* secretValue(std::string_view value) {
    // The length is passed along, so the value needs no terminator. The caller owns the result and
    // must unref it.
    return api().secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
  }

  // A locked collection is unlocked first (the keyring asks the user when it must).
  static bool search(const KeychainQuery& query, bool loadSecrets, ItemList& items,
                     ErrorHolder& error) {
    Attributes attributes(query);
    // Without SECRET_SEARCH_ALL the service gives at most one match, which is why callers look
    // only at first().
    int flags = SECRET_SEARCH_UNLOCK;
    if (loadSecrets) flags |= SECRET_SEARCH_LOAD_SECRETS;
    items.list = api().secret_service_search_sync(nullptr, quorlSchema(), attributes.table,
                                                  static_cast<SecretSearchFlags>(flags), nullptr,
                                                  &error.error);
    // Judged by the error, not the list: a null list without an error means that nothing matched,
    // which callers report as not found or, in add, take as free to store.
    return error.error == nullptr;
  }

  std::mutex mutex_;
};

} // namespace

std::shared_ptr<Keychain> Keychain::desktop() {
  // One object for the whole process, so all users share its mutex. Creating it doesn't load
  // libsecret; the first operation does.
  static const std::shared_ptr<Keychain> keychain = std::make_shared<SecretServiceKeychain>();
  return keychain;
}

} // namespace quorl
