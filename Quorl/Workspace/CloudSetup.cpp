/*
 * Chooses an offer's title, summary and button labels by its action and adds a note on the upload
 * size where one applies.
 */
#include "Quorl/Workspace/CloudSetup.hpp"

namespace quorl {

CloudOfferWording CloudOfferWording::of(const CloudSnapshot::Offer& offer,
                                        std::string_view locale) {
  using Action = CloudSnapshot::Offer::Action;
  CloudOfferWording wording;
  // Each case assigns the whole wording and leaves the note empty, so the note has to be added
  // after the switch.
  switch (offer.action) {
  case Action::create:
    wording = {"Sync with iCloud",
               "Keep chats, drafts, attachments and themes on all your devices.", "Turn On Sync",
               "No Thanks", std::nullopt};
    break;
  case Action::restore:
    wording = {"Your library is in iCloud",
               "Open your chats here and keep them in sync with your other devices.",
               "Open My Library", "Not on This Mac", std::nullopt};
    break;
  case Action::merge:
    wording = {"You have a library in iCloud too",
               std::string("Merge it with the chats on this ") + "Mac" +
                   " so every device has both.",
               "Merge Libraries", "Keep Separate", std::nullopt};
    break;
  }
  // A restore uploads nothing of this library.
  if (offer.action != Action::restore && offer.attachmentBytes >= 1) {
    // Reached from one byte upwards: a create or merge offer with 0 attachment bytes gets no note.
    wording.uploadNote = "Uploads " + formatByteCount(offer.attachmentBytes, locale) +
                         " of attachments to your iCloud storage.";
  }
  return wording;
}

} // namespace quorl
