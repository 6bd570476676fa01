// What a sync server hands back, on any bytes: a document read as a record, the rows of its
// changes, and the two texts the replica keeps in the library between runs (its change cursor and
// a record's system fields), which a damaged or hand-edited library may hold. A document reads as
// a record or fails with the server's sentence; a record without assets written back as a document
// reads as itself; reading only some fields never fails where reading all of them succeeded and
// gives a part of them. A change row reads exactly when it has a sequence. A kept text reads as a
// value that is written and read back unchanged, as none, or fails with a sentence.

#include "FuzzCheck.hpp"

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/JSON.hpp"
#include "QuorlCore/Replica/CloudReplicaReceiving.hpp"
#include "QuorlCore/Replica/CloudReplicaUploads.hpp"
#include "QuorlCore/Replica/CouchCloudDatabase.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

using quorl::fuzzing::check;

bool holdsAsset(const quorl::CloudRecord& record) {
  for (const auto* values : {&record.fields, &record.encryptedValues}) {
    for (const auto& [name, value] : *values) {
      if (std::holds_alternative<quorl::CloudAsset>(value)) return true;
    }
  }
  return false;
}

void readDocument(std::string_view input) {
  using namespace quorl;
  JSONValue document;
  try {
    document = parseJSON(input);
  } catch (const AppError&) {
    return;
  }
  const auto download = [](const std::string& attachment) {
    return std::filesystem::path("/nonexistent") / attachment;
  };
  std::optional<CloudRecord> whole;
  try {
    whole = couchRecord("zone", document, std::nullopt, download);
  } catch (const CloudError&) {
  }
  std::optional<CloudRecord> part;
  try {
    part = couchRecord("zone", document, std::vector<std::string>{"format"}, download);
  } catch (const CloudError&) {
    check(!whole);
  }
  if (!whole) return;
  check(part && part->id == whole->id && part->encryptedValues.empty());
  for (const auto& [name, value] : part->fields) {
    const auto kept = whole->fields.find(name);
    check(name == "format" && kept != whole->fields.end() && kept->second == value);
  }
  if (holdsAsset(*whole)) return;
  const std::string written = couchDocument(*whole, whole->changeTag, false);
  check(couchRecord("zone", parseJSON(written), std::nullopt, download) == *whole);
}

// A row of the server's changes, or each row of a whole answer: a row without a sequence is
// refused; any other reads, keeping its sequence and naming the document only when it is one.
void readChangeRows(std::string_view input) {
  using namespace quorl;
  JSONValue answer;
  try {
    answer = parseJSON(input);
  } catch (const AppError&) {
    return;
  }
  std::vector<const JSONValue*> rows{&answer};
  if (const JSONObject* object = answer.object()) {
    if (const JSONValue* results = object->find("results"); results && results->array()) {
      for (const JSONValue& row : *results->array()) rows.push_back(&row);
    }
  }
  for (const JSONValue* row : rows) {
    const std::optional<CouchChangeRow> change = couchChangeRow(*row);
    const JSONObject* object = row->object();
    const JSONValue* sequence = object ? object->find("seq") : nullptr;
    check(change.has_value() == (sequence && (sequence->string() || sequence->number())));
    if (!change) continue;
    check(!change->document || change->document->object());
    if (change->document) check(change->document == object->find("doc"));
  }
}

void readKeptTexts(std::string_view input) {
  using namespace quorl;
  const std::string text(input);
  try {
    if (const std::optional<std::string> token = cloudreceiving::unarchiveChangeToken(text)) {
      check(cloudreceiving::unarchiveChangeToken(cloudreceiving::archiveChangeToken(*token)) ==
            token);
    }
  } catch (const AppError&) {
  }
  try {
    if (const std::optional<CloudRecord> fields = clouduploads::unarchiveSystemFields(input)) {
      check(clouduploads::unarchiveSystemFields(clouduploads::archiveSystemFields(*fields)) ==
            fields);
    }
  } catch (const AppError&) {
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  readDocument(input);
  readChangeRows(input);
  readKeptTexts(input);
  return 0;
}
