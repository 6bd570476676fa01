// A fetched cloud record on any bytes, as another device or build may have written it, and a
// library key typed or read from a file. The input is the record's "format" (first line), name
// (second), stamp (third) and payload (the rest), read as an older unencrypted record (so every
// reading rule runs without a key) and once sealed with a fixed key; the whole input is also read
// as a recovery code. A record reads as one whose name is its own or fails with a sentence; a code
// reads as a key that spells itself again or fails with a sentence. The whole input is also an
// inbox arrival's body, which opens as its record or fails with a sentence, and the sealed record's
// arrival opens as the record itself does.

#include "QuorlCore/Replica/CloudArrival.hpp"
#include "QuorlCore/Replica/CloudRecordLayout.hpp"
#include "QuorlCore/Replica/LibraryKeyRecovery.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

std::string_view line(std::string_view& text) {
  const auto end = text.find('\n');
  const std::string_view first = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return first;
}

void read(quorl::CloudRecordLayout& layout, const quorl::CloudRecord& record, bool migrating) {
  try {
    const auto unpacked = layout.unpack(record, migrating);
    if (unpacked.item.key() != record.id.recordName) std::abort();
  } catch (const quorl::AppError&) {
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorl;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  std::string_view rest = input;
  const std::string_view format = line(rest);
  const std::string_view name = line(rest);
  const std::string_view stamp = line(rest);
  std::int64_t number = 0;
  for (const char c : format.substr(0, 6)) {
    if (c >= '0' && c <= '9') number = number * 10 + (c - '0');
  }
  CloudRecord record("QuorlRecord", {"QuorlLibrary", std::string(name)});
  record.set("format", number % 100);
  record.set("stamp", std::string(stamp));
  record.set("body", Data{std::string(rest)});

  static const CloudLibraryKey key(
      std::string(32, '\x11'), "02d449a31fbb267c8f352e9968a79e3e5fc95c1bbeaa502fd6454ebde5a4bedc");
  CloudRecordLayout layout("QuorlLibrary", "/nonexistent/QuorlSync-fuzz");
  layout.setLibraryKey(key);
  read(layout, record, true);
  read(layout, record, false);
  if (!layout.foundLegacyWrite()) std::abort();

  // The same payload sealed: the encrypted reading rules.
  record.set("format", 100 + number % 100);
  record.remove("body");
  try {
    record.setEncrypted("sealedBody", Data{key.seal(rest, record, false)});
  } catch (const AppError&) {
    return 0;
  }
  read(layout, record, false);

  // The sealed record handed over as an arrival opens exactly as it does itself.
  const CloudInbox::Opener open = cloudOpener(layout);
  std::optional<ReplicaRecord> direct;
  try {
    direct = layout.unpack(record, false).item;
  } catch (const AppError&) {
  }
  try {
    if (open(cloudArrival(record)) != direct) std::abort();
  } catch (const AppError&) {
    if (direct) std::abort();
  }
  try {
    (void)open(CloudInbox::Arrival{std::string(name), std::string(input)});
  } catch (const AppError&) {
  }

  try {
    const CloudLibraryKey parsed = LibraryKeyRecovery::parse(input);
    if (!(LibraryKeyRecovery::parse(LibraryKeyRecovery::recoveryCode(parsed)) == parsed)) {
      std::abort();
    }
  } catch (const AppError&) {
  }
  return 0;
}
