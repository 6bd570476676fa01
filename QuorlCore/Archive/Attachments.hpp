#pragma once

// Attachment bytes stored once under their digest, their sizes, data URLs and PDF text, and the
// compacted encodings that may later replace a picture's bytes.
//
// Invariants kept here:
// - An identifier is the digest of the bytes first stored under it and never changes. When an
//   encoding replaces the bytes (`installEncoding`), `asset_encoding` records the digest of the
//   bytes now stored; without a row there, the bytes are the first ones.
// - An installed encoding is HEIC, lossless still WebP or a readable PDF, and its digest matches.
// - Between two encodings of one attachment every device keeps the smaller, and at equal size the
//   one whose digest sorts first, whatever order they arrive in.

#include "QuorlCore/Platform/Signal.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace quorl {

// The text of a PDF attachment: the trimmed texts of the pages that have any, a blank line
// between pages, and the 1-based numbers of the pages without text.
struct ExtractedPDF {
  std::string words;
  std::vector<std::int64_t> missingPages;
  std::int64_t byteCount = 0;
  friend bool operator==(const ExtractedPDF&, const ExtractedPDF&) = default;
};

class AttachmentUpdates;

// A stored picture the optimisation may shrink: its identifier and the digest of its bytes now.
struct StoredImage {
  std::string id;
  std::string digest;
  friend bool operator==(const StoredImage&, const StoredImage&) = default;
};

class AttachmentStore {
 public:
  explicit AttachmentStore(Library& library) : library_(library) {}

  // Stores the bytes once under their digest, which it returns; joins the open transaction.
  std::string store(std::string_view bytes);
  // Writes bytes the caller has checked to hash to `id`, unless the library holds the id; whether
  // it added the row. Nothing is noted yet (`noteStored`): a restore installs while it reads, and
  // removes again what no chat of the backup refers to. Inside the caller's transaction.
  bool insertVerified(std::string_view id, std::string_view bytes);
  // Notes a stored attachment: a change notice after commit when `added`, and fresh until
  // something refers to it.
  void noteStored(std::string_view id, bool added);
  // "Missing attachment " and the identifier when it is not stored.
  [[nodiscard]] std::string bytes(std::string_view id);
  // The stored size, measured without loading the bytes.
  [[nodiscard]] std::int64_t assetByteCount(std::string_view id);
  // The stored size, remembered after the first successful call.
  [[nodiscard]] std::int64_t textBytes(std::string_view id);
  // Bytes that are not a readable PDF give an empty text; the result is cached and shared, so a
  // cached read copies nothing however long the text.
  [[nodiscard]] std::shared_ptr<const ExtractedPDF> extractedPDF(std::string_view id);
  [[nodiscard]] std::string base64(std::string_view id);
  // Data URLs of a stored picture, prepared for a model request and for an exported page.
  [[nodiscard]] std::string imageURL(std::string_view id);
  [[nodiscard]] std::string exportImageURL(std::string_view id);
  // "data:image/" with the type its Base64 text starts with, ";base64," and the text.
  [[nodiscard]] static std::string dataURL(std::string_view bytes);

  // Replaces the bytes under `id` with an encoding whose digest is `digest`, inside the caller's
  // transaction, unless the stored encoding wins the tie-break. `outgoing`: this device must
  // upload it. `preserveExisting`: bytes the library already holds stay as they are. A malformed
  // identifier, a digest that doesn't match or a format that isn't compact fail with "Damaged
  // compacted attachment", writing nothing.
  void installEncoding(std::string_view id, std::string_view digest, std::string_view data,
                       bool outgoing, bool preserveExisting);
  // The digest of the bytes the attachment holds now (its identifier when they are the first
  // ones); none when there is no such attachment.
  [[nodiscard]] std::optional<std::string> attachmentDigest(std::string_view id);
  // Pictures of at least 32768 bytes that something refers to as a picture (and nothing as a
  // file), by identifier; with `only`, that one when it qualifies.
  [[nodiscard]] std::vector<StoredImage>
  optimizableImages(std::optional<std::string_view> only = std::nullopt);
  // Installs `encoding` for the picture when it is still a candidate with the same bytes; false
  // when it changed meanwhile. Joins the open transaction.
  bool replaceImage(const StoredImage& image, std::string_view encoding);

  // Signals at once, then after each commit that stored, replaced or deleted the attachment.
  std::unique_ptr<AttachmentUpdates> attachmentUpdates(std::string_view id);

 private:
  Library& library_;
};

// A stream of empty signals for one attachment. It holds at most one signal, the newest: signals
// that arrive while one waits merge into it. It starts with one, so a consumer begins with a read.
// Signals are posted on the committing thread; the consumer takes them from its own. The library
// must outlive the stream; ending the stream (destroying it) removes its observer.
class AttachmentUpdates {
 public:
  AttachmentUpdates(Library& library, std::string id);
  ~AttachmentUpdates();
  AttachmentUpdates(const AttachmentUpdates&) = delete;
  AttachmentUpdates& operator=(const AttachmentUpdates&) = delete;

  // Takes the waiting signal; false when none waits.
  bool poll();
  // Waits up to `timeout` for a signal and takes it; false when none came.
  bool wait(std::chrono::nanoseconds timeout);
  // Called on the posting thread whenever a signal arrives, so a consumer can schedule its read.
  void onSignal(std::function<void()> wake);

 private:
  void arrive();

  Library& library_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  bool pending_ = true;
  std::function<void()> wake_;
  Connection connection_;
};

} // namespace quorl
