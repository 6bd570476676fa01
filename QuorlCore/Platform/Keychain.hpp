#pragma once

// The secret store: items of one secret each, found by service and account, as the desktop
// keyring (the Secret Service over D-Bus, through libsecret) keeps them.
//
// Invariants kept here (Keychain.cpp):
// - A secret is only ever written to the keyring. There is no fallback file: without a reachable
//   Secret Service every operation fails with a finished sentence and nothing is written anywhere.
// - No secret appears in a status message, and nothing here logs.
// - Items carry this program's own schema, so a search never finds another program's items.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace quorl {

// Which item an operation means. A shared item names its access group and is synchronisable; a
// device's own item names neither.
struct KeychainQuery {
  std::string service;
  std::string account;
  std::optional<std::string> accessGroup;
  bool synchronizable = false;

  friend bool operator==(const KeychainQuery&, const KeychainQuery&) = default;
  friend auto operator<=>(const KeychainQuery&, const KeychainQuery&) = default;
};

// How an operation ended. `message` is a finished sentence for `failure`, empty otherwise.
struct KeychainStatus {
  enum class Code { success, notFound, duplicate, failure };
  Code code = Code::success;
  std::string message;

  static KeychainStatus success() { return {}; }
  static KeychainStatus notFound() { return {Code::notFound, {}}; }
  static KeychainStatus duplicate() { return {Code::duplicate, {}}; }
  static KeychainStatus failure(std::string message) { return {Code::failure, std::move(message)}; }

  bool ok() const { return code == Code::success; }
  friend bool operator==(const KeychainStatus&, const KeychainStatus&) = default;
};

// One item as a lookup returns it: the value's bytes as stored (not checked for UTF-8 here) and
// its label.
struct KeychainItem {
  std::string value;
  std::string label;
  friend bool operator==(const KeychainItem&, const KeychainItem&) = default;
};

class Keychain {
 public:
  virtual ~Keychain() = default;

  // The one item the query names; `item` is filled on success.
  virtual KeychainStatus find(const KeychainQuery& query, KeychainItem& item) = 0;
  // A new item; `duplicate` when the query already names one.
  virtual KeychainStatus add(const KeychainQuery& query, std::string_view label,
                             std::string_view value) = 0;
  // Replaces the value (when given) and the label of the item; `notFound` when there is none.
  virtual KeychainStatus update(const KeychainQuery& query, std::optional<std::string_view> value,
                                std::string_view label) = 0;
  // Deletes the item; `notFound` when there is none.
  virtual KeychainStatus remove(const KeychainQuery& query) = 0;

  // The user's desktop keyring, one store for the whole process.
  static std::shared_ptr<Keychain> desktop();
};

// Items in memory, for tests: the same statuses as the keyring, with failures to order.
class MemoryKeychain final : public Keychain {
 public:
  enum class Operation { find, add, update, remove };

  KeychainStatus find(const KeychainQuery& query, KeychainItem& item) override;
  KeychainStatus add(const KeychainQuery& query, std::string_view label,
                     std::string_view value) override;
  KeychainStatus update(const KeychainQuery& query, std::optional<std::string_view> value,
                        std::string_view label) override;
  KeychainStatus remove(const KeychainQuery& query) override;

  // Every later call of `operation` answers `status` without doing anything, until `heal`.
  void fail(Operation operation, KeychainStatus status) {
    failures_[operation] = std::move(status);
  }
  void heal(Operation operation) { failures_.erase(operation); }
  void heal() { failures_.clear(); }
  // Calls of each kind so far, failed ones included.
  std::size_t calls(Operation operation) const;
  // Calls that changed something (add, update, remove that succeeded).
  std::size_t writes() const { return writes_; }

  // The stored item, read without counting a call.
  std::optional<KeychainItem> peek(const KeychainQuery& query) const;
  // Stores an item directly, bytes as given (to plant unreadable data or another label).
  void plant(const KeychainQuery& query, KeychainItem item) { items_[query] = std::move(item); }
  std::size_t size() const { return items_.size(); }

 private:
  std::optional<KeychainStatus> failure(Operation operation);

  std::map<KeychainQuery, KeychainItem> items_;
  std::map<Operation, KeychainStatus> failures_;
  std::map<Operation, std::size_t> calls_;
  std::size_t writes_ = 0;
};

} // namespace quorl
