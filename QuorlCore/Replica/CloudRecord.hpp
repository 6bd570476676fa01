#pragma once

// One record of the cloud database as this side sees it: a type, a name in a zone, plain fields,
// encrypted fields and file assets. Every replicated value travels in one such record, and the
// library key's own record has the same shape.
//
// Invariants kept here:
// - Plain and encrypted fields are separate maps, as the service keeps them: a value written to
//   one is never read from the other.
// - An asset names a file on this computer (a staging file while uploading, a downloaded copy
//   after a fetch); the record never holds the file's bytes.
// - `changeTag` is the server's version of the record: empty for a record the server has not seen,
//   and replaced by the server on every save.

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/JSON.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quorl {

struct CloudRecordID {
  std::string zoneName;
  std::string recordName;
  friend bool operator==(const CloudRecordID&, const CloudRecordID&) = default;
  friend auto operator<=>(const CloudRecordID&, const CloudRecordID&) = default;
};

// A file the record refers to; none while it has no file on this computer.
struct CloudAsset {
  std::optional<std::filesystem::path> fileURL;
  friend bool operator==(const CloudAsset&, const CloudAsset&) = default;
};

// A field's value: an integer or a floating-point number, text, bytes, or an asset.
using CloudValue = std::variant<std::int64_t, double, std::string, Data, CloudAsset>;

struct CloudRecord {
  std::string recordType;
  CloudRecordID id;
  std::map<std::string, CloudValue, std::less<>> fields;
  // The service's end-to-end encrypted values, kept apart from the plain ones.
  std::map<std::string, CloudValue, std::less<>> encryptedValues;
  std::string changeTag;

  CloudRecord() = default;
  CloudRecord(std::string type, CloudRecordID identifier)
      : recordType(std::move(type)), id(std::move(identifier)) {}

  const CloudValue* field(std::string_view name) const;
  const CloudValue* encrypted(std::string_view name) const;
  void set(std::string_view name, CloudValue value);
  void setEncrypted(std::string_view name, CloudValue value);
  void remove(std::string_view name) {
    if (const auto found = fields.find(name); found != fields.end()) fields.erase(found);
  }
  void removeEncrypted(std::string_view name) {
    if (const auto found = encryptedValues.find(name); found != encryptedValues.end()) {
      encryptedValues.erase(found);
    }
  }

  friend bool operator==(const CloudRecord&, const CloudRecord&) = default;
};

// A number field as a number (integers and floating-point alike), or none for anything else.
std::optional<double> cloudNumber(const CloudValue* value);
// The decimal text of a number field as the service writes it: integers without a fraction.
std::string cloudNumberText(const CloudValue& value);
const std::string* cloudText(const CloudValue* value);
const Data* cloudBytes(const CloudValue* value);
const CloudAsset* cloudAsset(const CloudValue* value);

// A failure the cloud service reports, with the service's code so that callers can tell a
// missing record from a conflict. The message is a finished sentence.
class CloudError : public AppError {
 public:
  // The service's own numbers, which other devices and the logs know them by.
  enum class Code {
    internalError = 1,
    partialFailure = 2,
    networkUnavailable = 3,
    networkFailure = 4,
    serviceUnavailable = 6,
    requestRateLimited = 7,
    notAuthenticated = 9,
    unknownItem = 11,
    serverRecordChanged = 14,
    operationCancelled = 20,
    changeTokenExpired = 21,
    quotaExceeded = 25,
    zoneNotFound = 26,
    limitExceeded = 27,
    userDeletedZone = 28,
  };

  CloudError(Code code, std::string message) : AppError(std::move(message)), code_(code) {}
  Code code() const { return code_; }

  // Seconds the server asked to wait before the next try, when it said.
  std::optional<double> retryAfter;
  // With `serverRecordChanged`: the version the server holds, when it sent it.
  std::shared_ptr<const CloudRecord> serverRecord;
  // With `zoneNotFound`: the zone is gone because the user reset their encrypted data.
  bool userDidResetEncryptedDataKey = false;
  // With `partialFailure`: each failed item's own error.
  std::shared_ptr<const std::map<CloudRecordID, CloudError>> itemErrors;

  // The sentences the service gives each code.
  static CloudError unknownItem() {
    return {Code::unknownItem, "The iCloud record doesn’t exist."};
  }
  static CloudError serverRecordChanged(std::shared_ptr<const CloudRecord> server = nullptr) {
    CloudError error{Code::serverRecordChanged, "The iCloud record changed on the server."};
    error.serverRecord = std::move(server);
    return error;
  }
  static CloudError zoneNotFound() {
    return {Code::zoneNotFound, "The iCloud library’s zone doesn’t exist."};
  }
  static CloudError userDeletedZone() {
    return {Code::userDeletedZone, "The iCloud library was deleted."};
  }
  static CloudError cancelled() {
    return {Code::operationCancelled, "The iCloud sync step was cancelled."};
  }
  static CloudError changeTokenExpired() {
    return {Code::changeTokenExpired,
            "The iCloud change history was reset. Sync will read it again."};
  }
  static CloudError quotaExceeded() {
    return {Code::quotaExceeded, "Your iCloud storage is full."};
  }
  static CloudError recordTooLarge() {
    return {Code::limitExceeded, "The record is too large for the sync server."};
  }

 private:
  Code code_;
};

} // namespace quorl
