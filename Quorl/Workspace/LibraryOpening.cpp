/*
 * Collects the state a window starts from when it shows a library, and writes back some of what
 * the library still lacks. `LibraryOpening::read` picks the chat to show, loads instructions and
 * preferences, brings the preferences in line with the library's shared settings, and then
 * prepares the chat through `prepareShownChat`. The order matters: the preparation needs the
 * chosen chat and the loaded instructions, and the theme step works on preferences already read.
 * `prepareShownChat` decides which draft slots the editor may resume and leaves the rest to
 * `ChatOpening`.
 */
#include "Quorl/Workspace/LibraryOpening.hpp"

#include "QuorlCore/Fields/SharedSettings.hpp"
#include "QuorlCore/Fields/ThemeStore.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Rendering/ThemeSettings.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/LocalDrafts.hpp"
#include "QuorlCore/Store/TagStore.hpp"

#include <algorithm>
#include <set>
#include <utility>

namespace quorl {
namespace {

// The setting decoded as T, or none when it is missing or holds null.
template <class T> std::optional<T> optionalSetting(Library& library, std::string_view key) {
  // A stored null is caught before decoding, so it reads the same as a missing key instead of
  // reaching `decode`.
  const std::optional<std::string> json = library.settingText(key);
  if (!json) return std::nullopt;
  const JSONValue value = parseJSON(*json);
  if (value.isNull()) return std::nullopt;
  return library.decode<T>(*json);
}

// Preferences take the look that travels with the library; settings stored before the reading
// style travelled are completed from the preferences.
void reconcileThemes(Library& library, Preferences& preferences) {
  std::optional<ThemeSettings> stored = optionalSetting<ThemeSettings>(library, "themeSettings");
  if (!stored) {
    ThemeStore(library).saveThemeSettings(preferences.themeSettings());
    return;
  }
  preferences.adoptLook(*stored);
  if (stored->reading) return;
  // Saved once completed, so the next opening finds a reading style and returns above without
  // writing again.
  stored->reading = preferences.themeSettings().reading;
  ThemeStore(library).saveThemeSettings(*stored);
}

} // namespace

OpenedChat prepareShownChat(Library& library, const ChatEditor& editor, bool inTrash,
                            const std::optional<std::string>& discarding,
                            const std::vector<ChatEditor>& others,
                            const std::vector<Instruction>& instructions) {
  // The instructions are captured by reference, so the recipe function is valid only during this
  // call; it does its work only if the preparation calls it.
  return prepareShownChat(library, editor, inTrash, discarding, others,
                          [&] { return SharedSettings(library).defaultRecipe(instructions); });
}

OpenedChat prepareShownChat(Library& library, const ChatEditor& editor, bool inTrash,
                            const std::optional<std::string>& discarding,
                            const std::vector<ChatEditor>& others,
                            const std::function<Recipe()>& defaultRecipe) {
  // An editor in the same scope is no rival, so `editor` itself may appear in `others` without
  // blocking its own slots.
  std::vector<ChatEditor> rivals;
  for (const ChatEditor& other : others) {
    if (other.chat.id == editor.chat.id && other.draftScope != editor.draftScope) {
      rivals.push_back(other);
    }
  }
  return ChatOpening(library).prepareChat(
      editor, inTrash, discarding,
      [&](std::string_view slot) {
        // An editor without a scope skips this test and may take any slot that no rival owns.
        if (editor.draftScope && !editor.ownsDraftSlot(slot)) return false;
        return std::none_of(rivals.begin(), rivals.end(),
                            [&](const ChatEditor& other) { return other.ownsDraftSlot(slot); });
      },
      defaultRecipe);
}

LibraryOpening LibraryOpening::read(Library& library,
                                    std::optional<std::map<std::string, Place>> places,
                                    const std::vector<ChatEditor>& otherEditors) {
  LibraryOpening opening;
  opening.places = places ? std::move(*places) : ChatStore(library).places();

  const std::string last = library.setting<std::string>("last", "");
  const std::set<std::string> discoverable = TagStore(library).discoverableChats({});
  // Read in place from the kept list, which the opened chat hands on to the window.
  const ChatList chats = ChatStore(library).chatList();
  const auto outsideTrash = [&](const Chat& chat) {
    const auto place = opening.places.find(chat.id);
    return place == opening.places.end() || place->second.status != ChatStatus::trash;
  };

  // The last shown chat wins even when it is not discoverable; otherwise the first listed chat
  // that is discoverable and outside the Trash is taken. With "b" as last but in the Trash, and a
  // list of "a" (not discoverable), "b" and "c", the choice is "c".
  std::optional<Chat> chosen;
  if (auto found =
          std::find_if(chats.begin(), chats.end(),
                       [&](const Chat& chat) { return chat.id == last && outsideTrash(chat); });
      found != chats.end()) {
    chosen = *found;
  } else if (auto shown = std::find_if(chats.begin(), chats.end(),
                                       [&](const Chat& chat) {
                                         return outsideTrash(chat) &&
                                                discoverable.contains(chat.id);
                                       });
             shown != chats.end()) {
    chosen = *shown;
  } else {
    // Saved at once, so the chat already exists in the library when its editor is read below.
    chosen = Chat{.id = newID()};
    ChatStore(library).save(*chosen, false, TitleSource::manual);
  }

  opening.instructions = library.setting<std::vector<Instruction>>("instructions", {});
  if (library.setting<bool>("catalogDraws", false)) {
    opening.catalogDate = optionalSetting<Date>(library, "catalogDate");
  }

  opening.preferences = library.setting<Preferences>(Preferences::settingKey, Preferences{});
  // The migration is given the values just read, and its answer replaces them, so the window gets
  // the pair it settled on.
  const SharedSettings::SendingPreferences sending =
      SharedSettings(library).migrateSendingPreferences(
          opening.preferences.autotitle, opening.preferences.voiceModel,
          std::string(Preferences::defaultVoiceModel));
  opening.preferences.autotitle = sending.autoTitle;
  opening.preferences.voiceModel = sending.voiceModel;
  reconcileThemes(library, opening.preferences);

  // Each branch above chose a chat outside the Trash, hence the false.
  opening.selected = prepareShownChat(library, LocalDrafts(library).savedEditor(chosen->id), false,
                                      std::nullopt, otherEditors, opening.instructions);

  opening.favorites = library.setting<std::vector<std::string>>("favorites", {});
  opening.catalog = StoredCatalog::read(library);
  opening.transcribers = library.setting<std::vector<CatalogModel>>("transcribers", {});
  opening.inspector = library.setting<bool>("inspector", true);
  return opening;
}

} // namespace quorl
