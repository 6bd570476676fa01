/*
 * Ties a file's button to whether the file's bytes are in the library. `setFile` starts a watch on
 * the attachment's identifier, the watch calls `check`, and `check` records the identifier it
 * found and emits `changed`. Symbol, tooltip and click all ask `isAvailable`, so they agree with
 * one another.
 */
#include "Quorl/Composer/FilePreviewButton.hpp"

#include "Quorl/Composer/AttachmentWatch.hpp"
#include "Quorl/Workspace/FilePreviews.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <exception>

namespace quorl {

std::string_view FilePreviewButton::symbol(Attachment::Kind kind) {
  switch (kind) {
  case Attachment::Kind::text:
    return "doc.text";
  case Attachment::Kind::pdf:
    return "doc.richtext";
  case Attachment::Kind::audio:
    return "waveform";
  }
  return "doc.text";
}

FilePreviewButton::FilePreviewButton(Library& library, Scheduler& scheduler)
    : library_(library), scheduler_(scheduler) {}

FilePreviewButton::~FilePreviewButton() = default;

void FilePreviewButton::setFile(Attachment file) {
  // The test of `watch_` lets the first call through even when the new identifier equals that of
  // the default `file_`. With the same identifier the details are replaced, but the running watch
  // and the known availability stay.
  const bool sameID = file.id == file_.id && watch_;
  file_ = std::move(file);
  if (sameID) return;
  watch_ = std::make_unique<AttachmentWatch>(library_, scheduler_, file_.id, [this] { check(); });
  changed.emit(isAvailable());
}

bool FilePreviewButton::isAvailable() const {
  // An empty `available_` equals no string, not even an empty identifier.
  return available_ == file_.id;
}

std::string_view FilePreviewButton::shownSymbol() const {
  return isAvailable() ? symbol(file_.kind) : waitingSymbol;
}

std::string FilePreviewButton::toolTip() const {
  return isAvailable() ? "Preview " + file_.name : "Waiting for download";
}

void FilePreviewButton::click(Workspace& window) const {
  if (isAvailable()) window.filePreviews().preview(file_);
}

void FilePreviewButton::check() {
  bool found = false;
  try {
    found = AttachmentStore(library_).attachmentDigest(file_.id).has_value();
  } catch (const std::exception&) {
    // A check that fails counts as not available; the next change asks again.
  }
  available_ = found ? std::optional<std::string>(file_.id) : std::nullopt;
  changed.emit(isAvailable());
}

} // namespace quorl
