/*
 * Turns library items into sealed cloud records and back, and upgrades records written before
 * encryption. Encrypting picks the payload, sets format and stamp, then seals it into a staged
 * file or the inline body; unpacking reverses this and checks that the content matches the
 * record's name and format. Migration chains the two: it fetches an older record, unpacks it,
 * seals it again in place and saves it only if the server's copy hasn't changed.
 */
#include "QuorlCore/Replica/CloudRecordLayout.hpp"

#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/Paths.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorl {

namespace {

constexpr std::string_view kAssetPrefix = "asset-";
constexpr std::string_view kCompactPrefix = "compact-";

} // namespace

// A fetched or staged record's file, read whole; it holds one sealed payload.
std::string CloudRecordLayout::readRecordFile(const std::filesystem::path& path) {
  // Reads errno when called, so the paths below save it across close, which may overwrite it, and
  // restore it before throwing.
  auto failure = [&] {
    return AppError(
        "Couldn’t read an iCloud record’s file: " + std::generic_category().message(errno) + ".");
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw failure();
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int saved = S_ISREG(info.st_mode) ? errno : EINVAL;
    ::close(fd);
    errno = saved;
    throw failure();
  }
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    // The size was taken at fstat, so reaching the end early means the file shrank. That is
    // reported as an I/O error, because a partial payload couldn't be opened.
    if (got <= 0) {
      const int saved = got < 0 ? errno : EIO;
      ::close(fd);
      errno = saved;
      throw failure();
    }
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return bytes;
}

namespace {

// The format version a record is read under, from its "format" number.
int integral(double number) {
  const double whole = std::trunc(number);
  if (whole < -1e9 || whole > 1e9) return -1;
  return static_cast<int>(whole);
}

} // namespace

// Rewrites the record in place and returns the file's path when the payload travels as a file, or
// none when it is inline. The stored format is 100 plus the content's format, raised to at least
// 4: content format 2 gives 104 and 6 gives 106.
std::optional<std::filesystem::path>
CloudRecordLayout::encrypt(const ReplicaRecord& item, CloudRecord& record, const std::string& stamp,
                           const std::optional<std::filesystem::path>& existingFile) const {
  // Attachments travel as their bytes, everything else as the whole record's JSON.
  std::string json;
  // Only a view, so the JSON it may point into is declared beside it and outlives the branch that
  // fills it.
  std::string_view payload;
  bool file = true;
  if (const auto* asset = item.get<ReplicaRecord::Asset>()) {
    payload = asset->bytes.bytes;
  } else if (const auto* compact = item.get<ReplicaRecord::CompactAsset>()) {
    payload = compact->bytes.bytes;
  } else {
    JSONWriter w;
    // A turn's text is most of its JSON: room for it up front spares the writer's regrowth.
    if (const auto* turn = item.get<ReplicaTurn>()) w.reserve(turn->message.text.size() + 1024);
    writeJSON(w, item);
    json = w.take();
    payload = json;
    // JSON of exactly inlineLimit bytes still goes inline; one byte more goes to a file.
    file = json.size() > inlineLimit;
  }
  if (!libraryKey_) throw AppError(std::string(keyUnavailable));

  // Format and stamp first: both are sealed into the context.
  record.set("format", std::int64_t{100 + std::max(4, item.cloudFormat())});
  // Older records keep their content in this plain field, so an upgraded record would otherwise
  // carry it unsealed beside the sealed copy.
  record.remove("body");
  record.set("stamp", stamp);

  if (file) {
    // An existing file is attached as it stands, without sealing, so it must already hold this
    // payload sealed for the same zone, name, format and stamp.
    std::filesystem::path target = existingFile ? *existingFile : staging_ / newID();
    if (!existingFile) {
      Paths::createPrivateDirectories(staging_);
      const std::string sealed = libraryKey_->seal(payload, record, true);
      Paths::replaceFile(target, sealed, "an iCloud record’s file");
    }
    record.set("file", CloudAsset{target});
    // Only one placement may remain, because unpack prefers a file over the inline body and the
    // placement is part of the sealing context.
    record.removeEncrypted(CloudLibraryKey::sealedBodyField);
    return target;
  }
  record.setEncrypted(CloudLibraryKey::sealedBodyField,
                      Data{libraryKey_->seal(payload, record, false)});
  record.remove("file");
  return std::nullopt;
}

CloudRecord CloudRecordLayout::sealed(const ReplicaRecord& item) const {
  // The returned path can be dropped because the record's "file" asset names the same file, which
  // stays on disk for the caller.
  CloudRecord record(std::string(CloudLibraryKey::recordType), CloudRecordID{zone_, item.key()});
  (void)encrypt(item, record, item.stamp(), std::nullopt);
  return record;
}

CloudRecordLayout::Unpacked CloudRecordLayout::unpack(const CloudRecord& record, bool migrating,
                                                      const CloudLibraryKey* sourceKey,
                                                      std::optional<std::string> filePayload) {
  const auto formatNumber = cloudNumber(record.field("format"));
  if (record.recordType != CloudLibraryKey::recordType || !formatNumber) {
    throw AppError(std::string(invalidHeader));
  }
  const int format = integral(*formatNumber);
  const bool encrypted = format >= 100;
  if (!encrypted && !migrating) {
    // Set before throwing, so the object remembers that an unencrypted record turned up even if
    // the caller handles the error.
    foundLegacyWrite_ = true;
    throw AppError(std::string(legacyAfterEncryption));
  }
  const int version = encrypted ? format - 100 : format;
  // Sealed formats 104 to 107 give versions 4 to 7, and unsealed ones may be 1 to 7. The key
  // record's 100 gives 0 and is refused here, as is 108.
  if (version < (encrypted ? 4 : 1) || version > 7) throw AppError(std::string(newerVersion));

  const CloudAsset* asset = cloudAsset(record.field("file"));
  // A supplied payload counts only if the record has an asset. An asset with neither payload nor
  // local file falls back to the inline body.
  const bool fromFile = asset && (filePayload || asset->fileURL);
  std::string payload;
  if (fromFile) {
    payload = filePayload ? std::move(*filePayload) : readRecordFile(*asset->fileURL);
  } else {
    // Versions 1 to 3 keep the body in a plain field; from 4 on it is in the encrypted values,
    // even for records without this app's own sealing.
    const Data* body = version < 4 ? cloudBytes(record.field("body"))
                                   : cloudBytes(record.encrypted(CloudLibraryKey::sealedBodyField));
    if (!body) throw AppError(std::string(missingPayload));
    payload = body->bytes;
  }

  std::string plaintext;
  if (!encrypted) {
    plaintext = std::move(payload);
  } else {
    const CloudLibraryKey* key = sourceKey ? sourceKey : (libraryKey_ ? &*libraryKey_ : nullptr);
    if (!key) throw AppError(std::string(keyUnavailable));
    plaintext = key->open(payload, record, fromFile);
  }
  // Taken now because the plaintext may be moved into the item below.
  const std::size_t size = plaintext.size();

  const std::string& name = record.id.recordName;
  const bool assetName = name.starts_with(kAssetPrefix);
  ReplicaRecord item;
  // From version 6 on, a record named "asset-…" without a file asset is read as JSON; up to
  // version 5 the name alone marks raw bytes.
  if (assetName && (asset || version <= 5)) {
    std::string id = name.substr(kAssetPrefix.size());
    const std::string* stamp = cloudText(record.field("stamp"));
    // A version 6 stamp of "compact-ab12" marks a compact asset with digest "ab12"; the id still
    // comes from the record name.
    if (version == 6 && stamp && stamp->starts_with(kCompactPrefix)) {
      item.payload = ReplicaRecord::CompactAsset{
          std::move(id), stamp->substr(kCompactPrefix.size()), Data{std::move(plaintext)}};
    } else {
      item.payload = ReplicaRecord::Asset{std::move(id), Data{std::move(plaintext)}};
    }
  } else {
    item = decodeJSON<ReplicaRecord>(plaintext);
  }

  const int content = item.cloudFormat();
  // Version 4 accepts content formats up to 4, since encrypt raises lower ones to it; later
  // versions must match exactly, so 106 needs content format 6. Assets up to version 4 pass
  // whatever their content format.
  const bool fits =
      (assetName && version <= 4) || (version == 4 && content <= 4) || version == content;
  if (!fits || item.key() != name) throw AppError(std::string(invalidIdentity));
  return Unpacked{std::move(item), size};
}

std::optional<std::filesystem::path> CloudRecordLayout::upgradeLegacyRecord(CloudRecord& record) {
  Unpacked unpacked = unpack(record, true);
  const ReplicaRecord& item = unpacked.item;
  if (const auto* asset = item.get<ReplicaRecord::Asset>()) {
    // Unsealed bytes carry no authentication tag, so they are checked against their digest before
    // being sealed under this key.
    if (Library::digest(asset->bytes.bytes) != asset->id) {
      throw AppError(std::string(invalidLegacyAttachment));
    }
  } else if (const auto* compact = item.get<ReplicaRecord::CompactAsset>()) {
    if (Library::digest(compact->bytes.bytes) != compact->digest) {
      throw AppError(std::string(invalidLegacyAttachment));
    }
  }
  return encrypt(item, record, item.stamp(), std::nullopt);
}

void CloudRecordLayout::migrateCloudRecord(const CloudRecordID& id, CloudDatabase& database,
                                           const std::string& attempt) {
  for (int conflicts = 0;; ++conflicts) {
    try {
      CloudRecord record = database.record(id);
      // The connection may have changed during the fetch, so a stale attempt stops before it seals
      // or saves anything.
      if (connectionID_ != attempt) throw CloudError::cancelled();
      const auto format = cloudNumber(record.field("format"));
      // Already sealed, perhaps by another device, so there is nothing left to upgrade.
      if (format && *format > 99) return;

      const std::optional<std::filesystem::path> staged = upgradeLegacyRecord(record);
      // Removes the staged file on every way out of the try block, including before a retry, which
      // stages a new one.
      struct RemoveStaged {
        const std::optional<std::filesystem::path>& file;
        ~RemoveStaged() {
          std::error_code ignored;
          if (file) std::filesystem::remove(*file, ignored);
        }
      } removeStaged{staged};
      const CloudDatabase::ModifyResult result = database.modifyRecords(
          {record}, {}, CloudDatabase::SavePolicy::ifServerRecordUnchanged, false);
      const auto found = result.saveResults.find(id);
      if (found == result.saveResults.end()) throw AppError(std::string(incompleteMigration));
      // Thrown into the catch below, so a conflict reported for the record is handled like one
      // thrown by the call.
      if (const auto* failed = std::get_if<CloudError>(&found->second)) throw *failed;
      return;
    } catch (const CloudError& error) {
      // The record was deleted before or during the upgrade, which leaves nothing to migrate.
      if (error.code() == CloudError::Code::unknownItem) return;
      // Each retry fetches the server's newer version and starts over. The first two conflicts are
      // retried and the third is thrown, which makes three attempts at most.
      if (error.code() == CloudError::Code::serverRecordChanged && conflicts < 2) continue;
      throw;
    }
  }
}

} // namespace quorl
