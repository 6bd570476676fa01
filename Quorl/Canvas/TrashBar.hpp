#pragma once

// What the bottom bar shows in place of the composer while the open chat is in the Trash: the
// unsent draft, collapsed, above a banner that says when the chat goes for good and restores it.

#include "QuorlCore/Model/MessageInfo.hpp"
#include "QuorlCore/Platform/Date.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quorl {

class Workspace;
struct Draft;
struct ChatEditor;
struct Place;

struct TrashBar {
  // The draft left unsent in the chat.
  struct UnsentDraft {
    // "Unsent edit" or "Unsent draft".
    std::string title;
    // Shown selectable when not empty.
    std::string text;
    // The picture and file strip shows when either holds something.
    std::vector<std::string> pictures;
    std::vector<Attachment> files;
    bool showsText() const { return !text.empty(); }
    bool showsAssets() const { return !pictures.empty() || !files.empty(); }
    friend bool operator==(const UnsentDraft&, const UnsentDraft&) = default;
  };

  std::optional<UnsentDraft> unsent;
  // "Deletes Jan 15, 2027"; none for a place without an expiry date.
  std::optional<std::string> expiry;

  // Whether the bar shows: the open chat is in the Trash and the pane is not comparing replies.
  static bool shows(const Workspace& workspace);
  static TrashBar of(const Workspace& workspace);
  static TrashBar of(const ChatEditor& editor, const Draft& draft, const Place& place);
  // The date in the abbreviated style without time ("Jan 15, 2027"), in the local time zone.
  static std::string abbreviatedDate(Date date);
  // Restores the open chat as of `now`; a failure is the window's notice and changes nothing.
  static void restore(Workspace& workspace, Date now);

  friend bool operator==(const TrashBar&, const TrashBar&) = default;
};

} // namespace quorl
