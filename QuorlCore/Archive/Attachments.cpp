// Attachment bytes: stored once under the digest of their content, read back whole, as Base64 or
// as a data URL, measured in SQL, and a PDF's text extracted once per library.

#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Archive/Picture.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/PDFText.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <algorithm>

namespace quorl {

namespace {

AppError missingAttachment(std::string_view id) {
  return AppError("Missing attachment " + std::string(id));
}

// An id is the digest of the original bytes in its one accepted spelling, 64 lower-case hex
// digits. An empty id or one with upper-case letters fails.
bool wellFormedID(std::string_view id) {
  return id.size() == 64 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The forms installEncoding accepts. The cheap prefix test comes first, so the PDF extractor runs
// only on data that claims to be a PDF, and it must also manage to read it.
bool compactForm(std::string_view data) {
  if (Picture::isHEIC(data) || Picture::isLosslessWebP(data)) return true;
  return data.starts_with("%PDF-") && PDFText::pageTexts(data).has_value();
}

// Every entry costs at least this much, so many empty results can't fill the cache for free.
constexpr std::size_t minimumPDFCost = 128;

} // namespace

// The id is the digest of the content, so storing the same bytes twice yields the same id and one
// row.
std::string AttachmentStore::store(std::string_view bytes) {
  std::string id = Library::digest(bytes);
  library_.joiningTransaction([&] {
    library_.writeBlob(bytes, id, "INSERT OR IGNORE INTO asset(bytes,id) VALUES(?,?)");
    // The change count is read before noteStored runs a query of its own, which would overwrite
    // it.
    noteStored(id, library_.changes() > 0);
  });
  return id;
}

// Does not hash: the caller must have checked that the bytes match the id, as stageAsset does. An
// existing row keeps its bytes, which may be a compacted form, and the result is then false.
bool AttachmentStore::insertVerified(std::string_view id, std::string_view bytes) {
  library_.writeBlob(bytes, id, "INSERT OR IGNORE INTO asset(bytes,id) VALUES(?,?)");
  return library_.changes() > 0;
}

void AttachmentStore::noteStored(std::string_view id, bool added) {
  // Only a new row counts as a change; an ignored insert left the stored bytes as they were.
  if (added) library_.changedAttachments().insert(std::string(id));
  // The draft that names it is saved a moment later, in a transaction of its own: until
  // something refers to it, collection leaves it alone (also when the bytes were already there).
  library_.query("INSERT OR IGNORE INTO memory.fresh_asset(id) VALUES(?)", {std::string(id)});
}

std::string AttachmentStore::bytes(std::string_view id) {
  std::optional<std::string> data;
  if (library_.legacyAssets()) {
    SQLRows rows = library_.query("SELECT png FROM asset WHERE id=?", {std::string(id)});
    // The older layout keeps Base64 text. Text that does not decode leaves `data` empty and ends
    // in the same error as an absent row.
    if (!rows.empty() && rows.front().front()) data = base64Decode(*rows.front().front());
  } else {
    data = library_.readBlob("SELECT bytes FROM asset WHERE id=?", id);
  }
  if (!data) throw missingAttachment(id);
  return std::move(*data);
}

std::int64_t AttachmentStore::assetByteCount(std::string_view id) {
  // Base64 spends four letters on three bytes, and each trailing "=" stands for one byte less: 8
  // letters ending in "==" give 8/4*3 - 1 - 1 = 4. For a compacted attachment this is the
  // compacted size.
  SQLRows rows =
      library_.legacyAssets()
          ? library_.query("SELECT length(png)/4*3 - (substr(png,-1)='=') - "
                           "(substr(png,-2,1)='=') FROM asset WHERE id=?",
                           {std::string(id)})
          : library_.query("SELECT length(bytes) FROM asset WHERE id=?", {std::string(id)});
  std::optional<std::int64_t> size;
  if (!rows.empty()) size = sqlInteger(rows.front().front());
  if (!size) throw missingAttachment(id);
  return *size;
}

// Remembers assetByteCount by id. installEncoding must erase the entry when it replaces the bytes;
// a missing attachment throws before anything is remembered.
std::int64_t AttachmentStore::textBytes(std::string_view id) {
  std::string key(id);
  if (auto size = library_.textSizes().find(key)) return *size;
  std::int64_t size = assetByteCount(id);
  library_.textSizes().insert(std::move(key), size);
  return size;
}

// Pages "A", blank and "B" give the words "A\n\nB", missing page 2 and a byte count of 4, cached
// at the minimum cost of 128. Data the extractor can't read gives an empty result, which is cached
// too, so it is not tried again on each call.
std::shared_ptr<const ExtractedPDF> AttachmentStore::extractedPDF(std::string_view id) {
  std::string key(id);
  if (auto cached = library_.pdfTexts().find(key)) return std::move(*cached);
  const std::string data = bytes(id);
  ExtractedPDF result;
  if (auto pages = quorl::PDFText::pageTexts(data)) {
    for (std::size_t index = 0; index < pages->size(); ++index) {
      std::string_view text = (*pages)[index] ? trimmedSpace(*(*pages)[index]) : "";
      if (text.empty()) {
        result.missingPages.push_back(static_cast<std::int64_t>(index) + 1);
        continue;
      }
      if (!result.words.empty()) result.words += "\n\n";
      result.words += text;
    }
  }
  result.byteCount = static_cast<std::int64_t>(result.words.size());
  // Taken before `result` is moved from on the next line.
  const std::size_t cost = std::max(result.words.size(), minimumPDFCost);
  auto shared = std::make_shared<const ExtractedPDF>(std::move(result));
  library_.pdfTexts().insert(std::move(key), shared, cost);
  return shared;
}

std::string AttachmentStore::base64(std::string_view id) {
  return base64Encode(bytes(id));
}

// The type is judged from the opening letters of the Base64 text, which depend only on the opening
// bytes. Whatever matches no prefix, empty data included, is labelled png.
std::string AttachmentStore::dataURL(std::string_view bytes) {
  std::string text = base64Encode(bytes);
  std::string_view type = "png";
  if (text.starts_with("/9j/")) {
    type = "jpeg";
  } else if (text.starts_with("UklGR")) {
    type = "webp";
  } else if (text.starts_with("R0lGOD")) {
    type = "gif";
  }
  std::string url;
  // The fixed parts take 11 and 8 characters and the longest type 4, so 23 in all: 24 spares a
  // second allocation.
  url.reserve(text.size() + 24);
  url.append("data:image/").append(type).append(";base64,").append(text);
  return url;
}

// The conversion comes first, so the URL's type describes the delivered bytes, not the stored
// ones.
std::string AttachmentStore::imageURL(std::string_view id) {
  return dataURL(Picture::forDelivery(bytes(id)));
}

std::string AttachmentStore::exportImageURL(std::string_view id) {
  return dataURL(Picture::forExport(bytes(id)));
}

// ---- Compacted encodings ---------------------------------------------------------------------

void AttachmentStore::installEncoding(std::string_view id, std::string_view digest,
                                      std::string_view data, bool outgoing, bool preserveExisting) {
  // Checked before any query, so refused data changes nothing. `digest` is that of the compacted
  // bytes, while the id remains that of the original.
  if (!wellFormedID(id) || Library::digest(data) != digest || !compactForm(data)) {
    throw AppError("Damaged compacted attachment");
  }
  const std::string key(id);
  if (preserveExisting && !library_.query("SELECT 1 FROM asset WHERE id=?", {key}).empty()) {
    return;
  }
  // Finds a row only when the attachment is already compacted. One that still holds its original
  // bytes falls through and is replaced, whatever the sizes.
  const SQLRows present = library_.query(
      "SELECT e.digest,length(a.bytes) FROM asset_encoding e JOIN asset a USING(id) WHERE id=?",
      {key});
  if (!present.empty()) {
    const std::string stored = present.front()[0].value_or("");
    if (stored == digest) {
      // The cloud already holds what it sent us.
      if (!outgoing) library_.query("UPDATE asset_encoding SET dirty=0 WHERE id=?", {key});
      return;
    }
    const auto storedSize = sqlInteger(present.front()[1]).value_or(0);
    const auto offered = static_cast<std::int64_t>(data.size());
    // The smaller encoding wins, and at equal size the one with the lower digest, so devices
    // settle on the same bytes in whichever order they meet them. With 900 bytes stored, an offer
    // of 1000 is turned down and one of 800 replaces them.
    if (offered > storedSize || (offered == storedSize && stored < digest)) {
      // Ours wins: offer it to the cloud again so the other device converges on it.
      library_.query("UPDATE asset_encoding SET dirty=1 WHERE id=?", {key});
      return;
    }
  }
  library_.writeBlob(
      data, id,
      "INSERT INTO asset(bytes,id) VALUES(?,?) ON CONFLICT(id) DO UPDATE SET bytes=excluded.bytes");
  // Both caches describe the bytes just replaced.
  library_.pdfTexts().erase(key);
  library_.textSizes().erase(key);
  // An encoding made here starts dirty, to be offered to the cloud; a received one starts settled.
  library_.query("INSERT OR REPLACE INTO asset_encoding VALUES(?,?,?)",
                 {key, std::string(digest), outgoing ? "1" : "0"});
  library_.changedAttachments().insert(key);
}

// Without an encoding the id itself is the digest of the stored bytes. None means there is no such
// attachment.
std::optional<std::string> AttachmentStore::attachmentDigest(std::string_view id) {
  const SQLRows rows = library_.query("SELECT coalesce(e.digest,a.id) FROM asset a LEFT JOIN "
                                      "asset_encoding e USING(id) WHERE a.id=?",
                                      {std::string(id)});
  if (rows.empty()) return std::nullopt;
  return rows.front().front();
}

std::vector<StoredImage> AttachmentStore::optimizableImages(std::optional<std::string_view> only) {
  // Yields each picture's id and the digest of its present bytes, from 32768 stored bytes up. An
  // id that is also attached as a file anywhere in these documents is left out, even if another
  // message shows it as a picture.
  static const std::string base =
      // A damaged document names nothing here: it must not stop the shrinking of the rest.
      // Messages are read through the partial indexes of those with pictures, files or tool
      // rounds, so the cost follows the messages that carry attachments, not the whole library;
      // a message in two of them comes twice, which EXCEPT folds away.
      "WITH contents(doc) AS ("
      "SELECT value FROM message_info WHERE json_valid(value) AND"
      " json_array_length(value,'$.images')>0"
      " UNION ALL SELECT value FROM message_info WHERE json_valid(value) AND"
      " json_array_length(value,'$.files')>0"
      " UNION ALL SELECT value FROM message_info WHERE json_valid(value) AND"
      " json_array_length(value,'$.toolRounds')>0"
      " UNION ALL SELECT value FROM draft WHERE json_valid(value)"
      " UNION ALL SELECT json_extract(value,'$.content') FROM draft_head WHERE json_valid(value)"
      " UNION ALL SELECT json_extract(value,'$.message.info') FROM incoming_turn"
      " WHERE json_valid(value)),\n"
      "images(id) AS (SELECT image.value FROM contents,json_each(contents.doc,'$.images') image"
      " UNION ALL SELECT picture.value FROM contents," +
      Library::toolImageRows("contents.doc") +
      " EXCEPT SELECT json_extract(file.value,'$.id') FROM contents,"
      "json_each(contents.doc,'$.files') file)\n"
      "SELECT a.id,coalesce(e.digest,a.id) FROM images JOIN asset a ON a.id=images.id"
      " LEFT JOIN asset_encoding e ON e.id=a.id WHERE length(a.bytes)>=32768";
  static const std::string all = base + " ORDER BY a.id";
  // `base` ends inside its WHERE clause, so a further condition can simply be appended.
  static const std::string one = base + " AND a.id=? ORDER BY a.id";
  const SQLRows rows = only ? library_.query(one, {std::string(*only)}) : library_.query(all);
  std::vector<StoredImage> images;
  images.reserve(rows.size());
  for (const SQLRow& row : rows) {
    images.push_back({row[0].value_or(""), row[1].value_or("")});
  }
  return images;
}

// `image` is what optimizableImages returned before the slow encoding began. Its digest is
// compared again in the same transaction as the write, so newer bytes are not overwritten by a
// copy of older ones.
bool AttachmentStore::replaceImage(const StoredImage& image, std::string_view encoding) {
  return library_.joiningTransaction([&] {
    const auto now = optimizableImages(image.id);
    // Gone, no longer a picture, or other bytes arrived while this copy was made.
    if (now.empty() || now.front().digest != image.digest) return false;
    installEncoding(image.id, Library::digest(encoding), encoding, true, false);
    return true;
  });
}

// ---- Change signals --------------------------------------------------------------------------

std::unique_ptr<AttachmentUpdates> AttachmentStore::attachmentUpdates(std::string_view id) {
  // The subscription keeps a reference to the library and must be destroyed before it.
  return std::make_unique<AttachmentUpdates>(library_, std::string(id));
}

AttachmentUpdates::AttachmentUpdates(Library& library, std::string id) : library_(library) {
  // Notices are posted under the connection lock; connecting under it keeps the two apart.
  std::lock_guard lock(library_.connectionLock());
  connection_ =
      library_.attachmentNotices().connect([this, id = std::move(id)](const std::string& changed) {
        if (changed == id) arrive();
      });
}

AttachmentUpdates::~AttachmentUpdates() {
  // With the connection lock held no notice is being posted, so none can reach arrive() while the
  // object goes away.
  std::lock_guard lock(library_.connectionLock());
  connection_.disconnect();
}

void AttachmentUpdates::arrive() {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    pending_ = true;
    // Copied under the mutex but called after its release, so the callback may itself call poll()
    // or onSignal().
    wake = wake_;
  }
  arrived_.notify_all();
  if (wake) wake();
}

// Reading clears the mark: three notices before one poll give a single true, then false.
bool AttachmentUpdates::poll() {
  std::lock_guard lock(mutex_);
  return std::exchange(pending_, false);
}

bool AttachmentUpdates::wait(std::chrono::nanoseconds timeout) {
  std::unique_lock lock(mutex_);
  // A notice that came before the call ends the wait at once, and a spurious wake-up resumes it.
  // On timeout the result is false.
  arrived_.wait_for(lock, timeout, [&] { return pending_; });
  return std::exchange(pending_, false);
}

// Replaces the earlier callback; an empty one turns it off. A notice already pending does not call
// the new one, but poll() still reports it.
void AttachmentUpdates::onSignal(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

} // namespace quorl
