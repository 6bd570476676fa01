#pragma once

// Attachment bytes stored once under their digest, their sizes, data URLs and PDF text.

#include "QuorlCore/Platform/Signal.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <chrono>
#include <condition_variable>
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

class AttachmentStore {
 public:
  explicit AttachmentStore(Library& library) : library_(library) {}

  // Stores the bytes once under their digest, which it returns; joins the open transaction.
  std::string store(std::string_view bytes);
  // "Missing attachment " and the identifier when it is not stored.
  [[nodiscard]] std::string bytes(std::string_view id);
  // The stored size, measured without loading the bytes.
  [[nodiscard]] std::int64_t assetByteCount(std::string_view id);
  // The stored size, remembered after the first successful call.
  [[nodiscard]] std::int64_t textBytes(std::string_view id);
  // Bytes that are not a readable PDF give an empty text; the result is cached.
  [[nodiscard]] ExtractedPDF extractedPDF(std::string_view id);
  [[nodiscard]] std::string base64(std::string_view id);
  // Data URLs of a stored picture, prepared for a model request and for an exported page.
  [[nodiscard]] std::string imageURL(std::string_view id);
  [[nodiscard]] std::string exportImageURL(std::string_view id);
  // "data:image/" with the type its Base64 text starts with, ";base64," and the text.
  [[nodiscard]] static std::string dataURL(std::string_view bytes);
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
