#pragma once

// What the top of a transcript shows: the chat's heading, the connection setup button of an empty
// chat, and the banner naming the chat this one was forked from.

#include <optional>
#include <string>

namespace quorl {

struct TranscriptHeading {
  enum class Kind {
    // The chat's own title, in ink; a double click renames it outside the Trash.
    title,
    // "New chat" in the tertiary colour.
    placeholder,
    // A blank line of the heading's height while the automatic title is made.
    pending,
  };
  Kind kind = Kind::title;
  std::string text;
  bool renames = false;
  friend bool operator==(const TranscriptHeading&, const TranscriptHeading&) = default;
};

struct ForkBanner {
  std::string text;
  // False for a deleted source chat: the banner is disabled and has no menu.
  bool enabled = false;
  friend bool operator==(const ForkBanner&, const ForkBanner&) = default;
};

struct TranscriptHeaderInput {
  bool preview = false;
  bool emptyPath = true;
  bool inTrash = false;
  // The chat's transcript title, none for a provisional one.
  std::optional<std::string> title;
  bool titlePending = false;
  // An empty chat that offers the sync setup shows no heading.
  bool offersSetup = false;
  bool hasConnections = false;
  bool serviceReady = false;
  // The fork's source: whether the chat has an origin, the source's title when it still exists,
  // and whether it carries a hidden tag.
  bool forked = false;
  std::optional<std::string> sourceTitle;
  bool sourceHidden = false;
};

struct TranscriptHeader {
  std::optional<TranscriptHeading> heading;
  bool setupButton = false;
  std::optional<ForkBanner> banner;
  friend bool operator==(const TranscriptHeader&, const TranscriptHeader&) = default;

  static TranscriptHeader make(const TranscriptHeaderInput& input);
};

} // namespace quorl
