/*
 * Derives the heading, the setup button and the fork banner from the input's plain facts, each
 * decided independently of the other two, so equal inputs give equal headers.
 */
#include "Quorl/Transcript/TranscriptHeader.hpp"

namespace quorl {

TranscriptHeader TranscriptHeader::make(const TranscriptHeaderInput& input) {
  TranscriptHeader header;
  if (input.title) {
    header.heading = TranscriptHeading{TranscriptHeading::Kind::title, *input.title,
                                       !input.preview && !input.inTrash};
  } else if (input.emptyPath && !input.preview) {
    // An untitled empty chat in the Trash gets the placeholder even when it offers setup; outside
    // the Trash, offering setup leaves the heading unset.
    if (input.inTrash || !input.offersSetup)
      header.heading = TranscriptHeading{TranscriptHeading::Kind::placeholder, "New chat", false};
  } else if (!input.emptyPath && !input.preview && input.titlePending) {
    header.heading = TranscriptHeading{TranscriptHeading::Kind::pending, " ", false};
  }
  header.setupButton =
      !input.preview && input.emptyPath && !input.hasConnections && !input.serviceReady;
  // A hidden source suppresses the banner altogether, so its title isn't shown here.
  if (input.forked && !input.emptyPath && !input.sourceHidden) {
    header.banner = input.sourceTitle ? ForkBanner{"Forked from " + *input.sourceTitle, true}
                                      : ForkBanner{"Forked from a deleted chat", false};
  }
  return header;
}

} // namespace quorl
