#pragma once

// Everything a window needs of a library that has just become the one it shows, read in one pass
// inside the caller's transaction: the chat to show first (prepared), the places, the shared
// lists, the stored catalogues and the preferences completed from the theme settings.

#include "Quorl/Workspace/Preferences.hpp"
#include "QuorlCore/Model/BranchMemory.hpp"
#include "QuorlCore/Model/Generation.hpp"
#include "QuorlCore/Platform/Date.hpp"
#include "QuorlCore/Providers/CatalogDiscovery.hpp"
#include "QuorlCore/Providers/CatalogModel.hpp"
#include "QuorlCore/Store/OpenedChat.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

class Library;

struct LibraryOpening {
  OpenedChat selected;
  std::map<std::string, Place> places;
  std::vector<std::string> favorites;
  std::vector<Instruction> instructions;
  StoredCatalog catalog;
  // None: the catalogue counts as never fetched.
  std::optional<Date> catalogDate;
  std::vector<CatalogModel> transcribers;
  bool inspector = true;
  Preferences preferences;

  // Must run inside the caller's transaction: its writes (a first chat, the sending-preference
  // migration, the theme settings) commit or roll back with the caller's work. Without `places`
  // the library's are read. A stored value that does not decode fails the whole reading.
  static LibraryOpening read(Library& library,
                             std::optional<std::map<std::string, Place>> places = std::nullopt,
                             const std::vector<ChatEditor>& otherEditors = {});

  friend bool operator==(const LibraryOpening&, const LibraryOpening&) = default;
};

// Prepares the chat of `editor` as a window opens it: a composer with nothing to send resumes a
// draft slot only when the editor's own scope allows it and no editor of `others` on the same chat
// in another scope owns it; without a stored draft it takes the default recipe of `instructions`.
OpenedChat prepareShownChat(Library& library, const ChatEditor& editor, bool inTrash,
                            const std::optional<std::string>& discarding,
                            const std::vector<ChatEditor>& others,
                            const std::vector<Instruction>& instructions);
// The same, with the default recipe given.
OpenedChat prepareShownChat(Library& library, const ChatEditor& editor, bool inTrash,
                            const std::optional<std::string>& discarding,
                            const std::vector<ChatEditor>& others,
                            const std::function<Recipe()>& defaultRecipe);

} // namespace quorl
