#pragma once

// What the iCloud offer in an empty chat shows: the replica's prompt in the offer's wording, the
// status line under the buttons (none for the quiet status) and whether a start is running, which
// disables both buttons and shows progress in the accept button. Nothing while there is no prompt.

#include "Quorl/Workspace/CloudSetup.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quorl {

struct CloudOfferContent {
  // The widest the offer grows, centred in the transcript.
  static constexpr int maximumWidth = 360;
  static constexpr int spacing = 14;

  CloudSnapshot::Offer offer;
  CloudOfferWording wording;
  std::optional<std::string> status;
  bool starting = false;

  static std::optional<CloudOfferContent> of(const CloudSnapshot& cloud,
                                             std::string_view locale = userLocale());
  // An empty chat outside the Trash shows the offer while the replica has a prompt.
  static bool shownInEmptyChat(const CloudSnapshot& cloud, bool emptyPath, bool inTrash,
                               bool preview) {
    return cloud.prompt && emptyPath && !inTrash && !preview;
  }

  friend bool operator==(const CloudOfferContent&, const CloudOfferContent&) = default;
};

} // namespace quorl
