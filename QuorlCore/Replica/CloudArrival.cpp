/*
 * Packs a fetched record into one self-contained byte string and later rebuilds a record from it
 * for the layout to open. `cloudArrival` writes five header parts and then the payload; the opener
 * from `cloudOpener` reads the same five in the same order, so the two must change together. The
 * placement part tells the opener which field the payload came from. The record's name travels
 * beside the body, in the arrival itself.
 */
#include "QuorlCore/Replica/CloudArrival.hpp"

#include <charconv>

namespace quorl {

namespace {

// The body: five header parts, each "-:" when absent or its byte count, ':' and its bytes, then
// the sealed payload to the end.
constexpr std::string_view kArrivalPlacementFile = "file";
constexpr std::string_view kArrivalPlacementInline = "inline";
constexpr std::string_view kArrivalPlacementLegacy = "body";

// Absent and empty stay apart: null gives "-:", an empty text "0:". "note" gives "4:note", and
// since the count fixes where the bytes end, a part may itself contain ':'.
void appendArrivalPart(std::string& out, const std::string* part) {
  if (!part) {
    out += "-:";
    return;
  }
  out += std::to_string(part->size());
  out += ':';
  out += *part;
}

// One header part from `body` at `at`, none when absent; fails on a body that isn't one of ours.
std::optional<std::string> readArrivalPart(std::string_view body, std::size_t& at) {
  auto malformed = [] { return AppError(std::string(CloudRecordLayout::invalidHeader)); };
  const std::size_t colon = body.find(':', at);
  if (colon == std::string_view::npos) throw malformed();
  const std::string_view count = body.substr(at, colon - at);
  at = colon + 1;
  if (count == "-") return std::nullopt;
  std::size_t size = 0;
  const auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), size);
  // The whole count must be digits, so "4x" is refused. `at` is past a colon that was found, hence
  // at most `body.size()`, and the subtraction can't wrap; `at + size` could, with a huge count.
  if (count.empty() || error != std::errc{} || end != count.data() + count.size() ||
      size > body.size() - at) {
    throw malformed();
  }
  std::string part(body.substr(at, size));
  at += size;
  return part;
}

// A number field as it was written: integers as integers, so the sealed context reads the same.
std::optional<CloudValue> arrivalNumber(const std::string& text) {
  // "3" is read whole as an integer; for "3.5" the parse stops at the point, short of `end`, and
  // the text goes on to the floating-point attempt.
  std::int64_t integer = 0;
  const char* end = text.data() + text.size();
  if (auto [ptr, error] = std::from_chars(text.data(), end, integer);
      error == std::errc{} && ptr == end) {
    return CloudValue{integer};
  }
  double real = 0;
  if (auto [ptr, error] = std::from_chars(text.data(), end, real);
      error == std::errc{} && ptr == end) {
    return CloudValue{real};
  }
  return std::nullopt;
}

} // namespace

CloudInbox::Arrival cloudArrival(const CloudRecord& record) {
  std::string format;
  const bool hasFormat = cloudNumber(record.field("format")).has_value();
  if (hasFormat) format = cloudNumberText(*record.field("format"));
  const std::string* stamp = cloudText(record.field("stamp"));

  std::string placement;
  std::string_view payload;
  // Declared out here because `payload` is only a view: the file's bytes must live until they are
  // appended to the body.
  std::string fileBytes;
  const CloudAsset* asset = cloudAsset(record.field("file"));
  if (asset && asset->fileURL) {
    placement = kArrivalPlacementFile;
    fileBytes = CloudRecordLayout::readRecordFile(*asset->fileURL);
    payload = fileBytes;
  } else if (const Data* sealed = cloudBytes(record.encrypted(CloudLibraryKey::sealedBodyField))) {
    placement = kArrivalPlacementInline;
    payload = sealed->bytes;
  } else if (const Data* plain = cloudBytes(record.field("body"))) {
    placement = kArrivalPlacementLegacy;
    payload = plain->bytes;
  }

  std::string body;
  body.reserve(64 + record.recordType.size() + record.id.zoneName.size() + payload.size());
  appendArrivalPart(body, &record.recordType);
  appendArrivalPart(body, &record.id.zoneName);
  appendArrivalPart(body, hasFormat ? &format : nullptr);
  appendArrivalPart(body, stamp);
  appendArrivalPart(body, placement.empty() ? nullptr : &placement);
  body.append(payload);
  return CloudInbox::Arrival{record.id.recordName, std::move(body)};
}

CloudInbox::Opener cloudOpener(CloudRecordLayout& layout) {
  return [&layout](const CloudInbox::Arrival& arrival) {
    const std::string_view body = arrival.body;
    std::size_t at = 0;
    std::optional<std::string> type = readArrivalPart(body, at);
    std::optional<std::string> zone = readArrivalPart(body, at);
    const std::optional<std::string> format = readArrivalPart(body, at);
    std::optional<std::string> stamp = readArrivalPart(body, at);
    const std::optional<std::string> placement = readArrivalPart(body, at);

    CloudRecord record(type.value_or(""), CloudRecordID{zone.value_or(""), arrival.name});
    if (format) {
      if (std::optional<CloudValue> number = arrivalNumber(*format)) {
        record.set("format", std::move(*number));
      }
    }
    if (stamp) record.set("stamp", std::move(*stamp));
    // After the fifth part `at` stands on the first payload byte; the payload has no count and
    // runs to the end.
    std::string payload(body.substr(at));
    std::optional<std::string> filePayload;
    if (placement == kArrivalPlacementFile) {
      // The asset is set without a file, as its file may be gone by now; the bytes go to `unpack`
      // separately.
      record.set("file", CloudAsset{});
      filePayload = std::move(payload);
    } else if (placement == kArrivalPlacementInline) {
      record.setEncrypted(CloudLibraryKey::sealedBodyField, Data{std::move(payload)});
    } else if (placement == kArrivalPlacementLegacy) {
      record.set("body", Data{std::move(payload)});
    }
    return layout.unpack(record, false, nullptr, std::move(filePayload)).item;
  };
}

} // namespace quorl
