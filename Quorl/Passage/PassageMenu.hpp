#pragma once

// The context menu of a passage: which items a right press offers over the group's selected text,
// and the addresses its look-up and web search open. The view builds the menu from this list and
// runs the chosen item's action.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

struct PassageMenuItem {
  enum Action { lookUp, searchWeb, separator, copy, quote, message };
  Action action = separator;
  std::string title;
  // The key shown beside the title ("c" for Copy); empty for none.
  std::string key;
  friend bool operator==(const PassageMenuItem&, const PassageMenuItem&) = default;
};

namespace PassageMenu {

// What a right press decides before there is any text to offer.
enum class Press {
  // The toolkit's own menu (no workspace or group, or a link outside the selection).
  platform,
  // No menu at all (no character under the press, or an empty word).
  none,
  // The menu over the group's selection as it is.
  selection,
  // The word at the press becomes the selection first, the group's shares cleared.
  word,
};

struct PressFacts {
  bool hasWorkspace = false;
  bool hasGroup = false;
  bool onCharacter = false;
  bool insideSelection = false;
  bool onLink = false;
  bool wordEmpty = false;
};
Press decide(const PressFacts& facts);

// The items over `text` (the group's selected text): none when it is empty. "Quote" needs a
// workspace outside the Trash and a character that is not white space; the "Message" submenu
// needs a press outside the selection on a message the workspace's tree holds.
std::vector<PassageMenuItem> items(std::string_view text, bool inTrash, bool pressOutside,
                                   bool treeHoldsMessage);

// The web search engine's query page for `text`: every character that is not a letter, mark or
// digit of any script percent-encoded. None when the text is not valid UTF-8.
std::optional<std::string> webSearchURL(std::string_view text);
// The dictionary page that stands in for the desktop's definition panel.
std::optional<std::string> lookUpURL(std::string_view text);

} // namespace PassageMenu

} // namespace quorl
