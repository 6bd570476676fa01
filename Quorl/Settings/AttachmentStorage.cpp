/*
 * Measures what a library's attachments take and words the state of an image optimization. The
 * refresh method stores the figures or a read error in the object, while the text methods read the
 * optimization's current values on each call and so need no refresh. An error of the run takes
 * precedence over a read error.
 */
#include "Quorl/Settings/AttachmentStorage.hpp"

#include "QuorlCore/Archive/ImageOptimization.hpp"
#include "QuorlCore/Archive/Picture.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Replica/CloudAssets.hpp"

#include <algorithm>
#include <exception>

namespace quorl {

void AttachmentStorage::refresh() {
  if (optimization_.running.get()) return;
  try {
    // Each figure is stored as soon as it is read: if the second read throws, the total is new,
    // the recovery bytes are still the old ones, and the error is set.
    total_ = CloudAssets(library_).referencedAttachmentBytes();
    recoveryBytes_ = CloudAssets(library_).cloudRecoveryBytes();
    readError_.reset();
  } catch (const std::exception& e) {
    readError_ = *e.what() ? std::string(e.what()) : std::string("Couldn't measure attachments");
  }
}

std::string AttachmentStorage::explanation(std::string_view locale) {
  return "Replaces images across your chats with smaller HEIC copies, up to " +
         formatInteger(Picture::optimizedLongEdge, locale) +
         " pixels on the long edge. Fine text and detail may soften.";
}

std::string AttachmentStorage::progressLabel() const {
  return "Checked " + std::to_string(optimization_.checked.get()) + " of " +
         std::to_string(optimization_.total.get()) + " images";
}

int AttachmentStorage::progressTotal() const {
  return std::max(optimization_.total.get(), 1);
}

std::optional<std::string> AttachmentStorage::outcome() const {
  if (optimization_.running.get() || !optimization_.hasRun.get()) return std::nullopt;
  // Replaced images win over an error: a run that replaced 3 images and also has an error still
  // reports the 3 here, while errorLine gives the error.
  if (optimization_.replaced.get() >= 1) {
    return "Optimized " + std::to_string(optimization_.replaced.get()) + " · saved " +
           formatByteCount(optimization_.savedBytes.get());
  }
  return optimization_.error.get() ? "No images were changed." : "No images needed optimization.";
}

std::optional<std::string> AttachmentStorage::errorLine() const {
  if (optimization_.error.get()) return optimization_.error.get();
  return readError_;
}

} // namespace quorl
