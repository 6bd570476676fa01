/*
 * Turns one replica snapshot into the section's lines and buttons, keeping nothing between calls.
 * The cases are tested in a fixed order and each returns at once, so a linked replica hides an
 * offer, and an offer hides a running check. The plain status is what remains when none of them
 * applies.
 */
#include "Quorl/Settings/CloudSetupContent.hpp"

namespace quorl {

CloudSetupContent CloudSetupContent::of(const CloudSnapshot& cloud, std::string_view locale) {
  CloudSetupContent content;
  const std::string encryption(CloudOfferWording::encryptionNote);
  if (cloud.linked) {
    content.kind = Case::linked;
    content.lines = {{encryption, Style::note}, {cloud.status, Style::plain}};
    // One recovery at most: older records first, then a full storage, a pause, a failure.
    std::optional<Button> recovery;
    // The first match wins: with storageFull and needsRetry both set, a single retry button
    // appears. With wasEnabled false and no earlier match the button is "Resume sync", and no
    // pause button follows it.
    if (cloud.foundLegacyWrite) {
      recovery = Button{Action::importLegacyWrites, "Encrypt older iCloud records"};
    } else if (cloud.storageFull) {
      recovery = Button{Action::refresh, "Retry iCloud sync"};
    } else if (!cloud.wasEnabled) {
      recovery = Button{Action::refresh, "Resume sync"};
    } else if (cloud.needsRetry) {
      recovery = Button{Action::refresh, "Retry iCloud sync"};
    }
    if (recovery) {
      // A running start disables the recovery button only; the pause and key buttons below stay
      // enabled.
      recovery->enabled = !cloud.starting;
      content.buttons.push_back(std::move(*recovery));
    }
    // Never disabled, not even while a start runs.
    if (cloud.wasEnabled) content.buttons.push_back({Action::pause, "Pause on this device", true});
    if (cloud.holdsLibraryKey) {
      content.buttons.push_back({Action::showLibraryKey, std::string(showKeyTitle), true});
    }
    if (cloud.waitsForLibraryKey) {
      content.buttons.push_back({Action::enterLibraryKey, std::string(enterKeyTitle), true});
    }
    return content;
  }
  if (cloud.offer) {
    content.kind = Case::offer;
    content.offer = cloud.offer;
    CloudOfferWording wording = CloudOfferWording::of(*cloud.offer, locale);
    content.lines = {
        {wording.title, Style::plain}, {wording.summary, Style::note}, {encryption, Style::note}};
    if (wording.uploadNote) content.lines.push_back({*wording.uploadNote, Style::note});
    if (!cloud.quiet()) content.lines.push_back({cloud.status, Style::note});
    // While the key is awaited, entering it is what moves on; accepting again would only wait.
    if (cloud.waitsForLibraryKey) {
      content.buttons.push_back({Action::enterLibraryKey, std::string(enterKeyTitle), true});
    }
    // Offered even while the key is awaited, but after the key button; only a running start
    // disables it.
    content.buttons.push_back({Action::accept, wording.accept, !cloud.starting});
    return content;
  }
  // The kind alone carries this case: lines and buttons stay empty.
  if (cloud.checking) {
    content.kind = Case::checking;
    return content;
  }
  content.kind = Case::status;
  content.lines = {{cloud.status, Style::plain}};
  if (cloud.waitsForLibraryKey) {
    content.buttons.push_back({Action::enterLibraryKey, std::string(enterKeyTitle), true});
  }
  // A quiet snapshot gets its status line without a retry; the key button above doesn't depend on
  // that.
  if (!cloud.quiet()) content.buttons.push_back({Action::discover, "Try Again", true});
  return content;
}

} // namespace quorl
