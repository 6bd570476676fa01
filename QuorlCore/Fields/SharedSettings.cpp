// Library settings and chat attributes kept twice: as the setting or row the application reads,
// and as the shared field that carries each change to the user's other devices.

#include "QuorlCore/Fields/SharedSettings.hpp"
#include "QuorlCore/Store/BranchPruning.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/FieldStore.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace quorl {

namespace {

// Each key names both a setting and the subject of the ListOrder field for that list.
// FieldReceiver accepts and applies orders under these same two names, so a changed key would part
// a list from its order.
constexpr std::string_view favoritesKey = "favorites";
constexpr std::string_view instructionsKey = "instructions";

} // namespace

// Records the difference between the stored list and the new one. From a, b to b, c it records the
// new order, false for a and true for c; b gets no field of its own.
void SharedSettings::saveFavorites(const std::vector<std::string>& favorites) {
  library_.joiningTransaction([&] {
    auto stored = library_.setting<std::vector<std::string>>(favoritesKey, {});
    // Any difference counts, so merely moving a favorite records an order and no Favorite field.
    if (stored != favorites) recordOrder(favorites, favoritesKey);
    // The sets hold views into stored and favorites, which must stay unchanged while the loops
    // below use them.
    std::unordered_set<std::string_view> before(stored.begin(), stored.end());
    std::unordered_set<std::string_view> after(favorites.begin(), favorites.end());
    for (const std::string& model : stored) {
      if (!after.contains(model)) FieldStore(library_).record(SharedValue::Favorite{false}, model);
    }
    for (const std::string& model : favorites) {
      if (!before.contains(model)) FieldStore(library_).record(SharedValue::Favorite{true}, model);
    }
    library_.set(favoritesKey, favorites);
  });
}

void SharedSettings::saveInstructions(const std::vector<Instruction>& instructions) {
  library_.joiningTransaction([&] {
    auto stored = library_.setting<std::vector<Instruction>>(instructionsKey, {});
    auto ids = [](const std::vector<Instruction>& list) {
      std::vector<std::string> result;
      result.reserve(list.size());
      for (const Instruction& instruction : list) result.push_back(instruction.id);
      return result;
    };
    const std::vector<std::string> newIDs = ids(instructions);
    // Only the IDs are compared, unlike with favorites: editing an instruction's text sends that
    // instruction but no new order.
    if (ids(stored) != newIDs) recordOrder(newIDs, instructionsKey);
    std::unordered_set<std::string_view> kept(newIDs.begin(), newIDs.end());
    // A deleted instruction is recorded as a value without content under its old ID, which the
    // receiving side takes as the removal.
    for (const Instruction& old : stored) {
      if (!kept.contains(old.id))
        FieldStore(library_).record(SharedValue::Instruction{std::nullopt}, old.id);
    }
    // Only new and changed instructions go out.
    for (const Instruction& instruction : instructions) {
      // The comparison covers the whole instruction. One that only moved is skipped, while one
      // with a known ID and new content is recorded.
      if (std::find(stored.begin(), stored.end(), instruction) != stored.end()) continue;
      FieldStore(library_).record(SharedValue::Instruction{instruction}, instruction.id);
    }
    library_.set(instructionsKey, instructions);
  });
}

void SharedSettings::saveLastRecipe(const Recipe& recipe) {
  library_.joiningTransaction([&] {
    // The field carries only what forNewChat keeps, while the setting stores the recipe as given.
    // defaultRecipe makes the same reduction when it reads the setting.
    FieldStore(library_).record(SharedValue::RecipeSeed{recipe.forNewChat()},
                                SharedValue::RecipeSeed::kind);
    library_.set("lastRecipe", recipe);
  });
}

void SharedSettings::saveAutoTitle(bool enabled) {
  library_.joiningTransaction([&] {
    // The kind serves as the subject too, which canReceive demands of a setting that exists once
    // per library.
    FieldStore(library_).record(SharedValue::AutoTitle{enabled}, SharedValue::AutoTitle::kind);
    library_.set("phoneAutoTitle", enabled);
  });
}

void SharedSettings::saveVoiceModel(const std::string& model) {
  library_.joiningTransaction([&] {
    FieldStore(library_).record(SharedValue::VoiceModel{model}, SharedValue::VoiceModel::kind);
    library_.set("phoneVoiceModel", model);
  });
}

// Returns indices into keys instead of sorted keys, so that a list of any type can be rearranged
// by them. Without a stored order the indices run from 0 up and the list keeps its sequence.
std::vector<std::size_t> SharedSettings::orderedPositions(const std::vector<std::string>& keys,
                                                          std::string_view key) {
  std::vector<std::size_t> permutation(keys.size());
  for (std::size_t i = 0; i < permutation.size(); ++i) permutation[i] = i;
  std::optional<SharedField> order = FieldStore(library_).field(SharedValue::ListOrder::kind, key);
  const auto* list = order ? order->value.get<SharedValue::ListOrder>() : nullptr;
  if (!list) return permutation;

  std::unordered_map<std::string_view, std::size_t> positions;
  // emplace does not overwrite, so an ID listed twice keeps its first position.
  for (std::size_t i = 0; i < list->ids.size(); ++i) positions.emplace(list->ids[i], i);
  auto place = [&](std::size_t index) {
    auto found = positions.find(keys[index]);
    // A key the order does not name gets the largest possible place and sorts behind every named
    // one.
    return found == positions.end() ? std::numeric_limits<std::size_t>::max() : found->second;
  };
  // Unnamed keys tie on place and are sorted by the key itself, so the result does not depend on
  // the sequence they came in. Keys c, a, b with an order naming only b give the indices 2, 1, 0.
  std::stable_sort(permutation.begin(), permutation.end(), [&](std::size_t a, std::size_t b) {
    const std::size_t placeA = place(a), placeB = place(b);
    if (placeA != placeB) return placeA < placeB;
    return keys[a] < keys[b];
  });
  return permutation;
}

Recipe SharedSettings::defaultRecipe(const std::optional<std::vector<Instruction>>& instructions) {
  // A list passed in is used even when it is empty, and then the recipe ends up without
  // instructions. Only a missing argument leads to the stored setting.
  const std::vector<Instruction> saved =
      instructions ? *instructions
                   : library_.setting<std::vector<Instruction>>(instructionsKey, {});
  Recipe recipe = library_.setting<Recipe>("lastRecipe", Recipe{}).forNewChat();
  // The recipe keeps copies; a new chat starts from each one's current version, and from none
  // that was deleted since.
  std::vector<Instruction> current;
  // Looping over the recipe's own choice keeps its order. If x and y were chosen and y has been
  // deleted, only x remains, with its present content.
  for (const Instruction& chosen : recipe.instructions) {
    auto found = std::find_if(saved.begin(), saved.end(),
                              [&](const Instruction& s) { return s.id == chosen.id; });
    if (found != saved.end()) current.push_back(*found);
  }
  recipe.instructions = std::move(current);
  return recipe;
}

SharedSettings::SendingPreferences
SharedSettings::sendingPreferences(bool autoTitle, const std::string& voiceModel) {
  // The arguments are fallbacks. Each is replaced on its own when a field for it exists, so one
  // preference may come from the field and the other from the caller.
  SendingPreferences preferences{autoTitle, voiceModel};
  std::optional<SharedField> title =
      FieldStore(library_).field(SharedValue::AutoTitle::kind, SharedValue::AutoTitle::kind);
  if (const auto* shared = title ? title->value.get<SharedValue::AutoTitle>() : nullptr) {
    preferences.autoTitle = shared->enabled;
  }
  std::optional<SharedField> voice =
      FieldStore(library_).field(SharedValue::VoiceModel::kind, SharedValue::VoiceModel::kind);
  if (const auto* shared = voice ? voice->value.get<SharedValue::VoiceModel>() : nullptr) {
    preferences.voiceModel = shared->model;
  }
  return preferences;
}

SharedSettings::SendingPreferences
SharedSettings::migrateSendingPreferences(bool autoTitle, const std::string& voiceModel,
                                          const std::string& defaultVoice) {
  return library_.joiningTransaction([&] {
    // Only a value that departs from the default is recorded, and only while no field exists, so a
    // choice already shared is not overwritten by this device's old setting.
    if (!autoTitle &&
        !FieldStore(library_).field(SharedValue::AutoTitle::kind, SharedValue::AutoTitle::kind)) {
      saveAutoTitle(false);
    }
    if (voiceModel != defaultVoice &&
        !FieldStore(library_).field(SharedValue::VoiceModel::kind, SharedValue::VoiceModel::kind)) {
      saveVoiceModel(voiceModel);
    }
    // Read back after the recording, so the result follows the fields: with autoTitle false and a
    // stored field saying true, it says true.
    return sendingPreferences(autoTitle, voiceModel);
  });
}

void SharedSettings::rememberDesktopPlace(std::string_view chat,
                                          const std::optional<std::string>& turn) {
  library_.joiningTransaction([&] {
    // There is one such field for the whole library, so each place replaces the last. Chat and
    // turn are not checked here; desktopPlace does that when it reads them.
    FieldStore(library_).record(SharedValue::DesktopPlace{std::string(chat), turn},
                                SharedValue::DesktopPlace::kind);
  });
}

std::optional<SharedValue::DesktopPlace> SharedSettings::desktopPlace() {
  // The remembered chat or turn may have gone since, or may not be on this device. Each check
  // below gives nothing rather than a place that cannot be opened, and the lock keeps other
  // holders from changing the rows between checks.
  std::lock_guard lock(library_.connectionLock());
  std::optional<SharedField> stored =
      FieldStore(library_).field(SharedValue::DesktopPlace::kind, SharedValue::DesktopPlace::kind);
  const auto* place = stored ? stored->value.get<SharedValue::DesktopPlace>() : nullptr;
  if (!place || !ChatStore(library_).chat(place->chat)) return std::nullopt;
  if (!library_.query("SELECT 1 FROM hidden_chat WHERE chat=?", {place->chat}).empty())
    return std::nullopt;
  if (ChatStore(library_).storedPlace(place->chat).status == ChatStatus::trash) return std::nullopt;
  // A place without a turn is valid once its chat has passed. With one, the turn must not be
  // pruned and must be a message of this very chat; the same ID in another chat does not count.
  if (place->turn) {
    if (PrunedBranches(library_).isPruned(*place->turn)) return std::nullopt;
    if (library_.query("SELECT 1 FROM message WHERE id=? AND chat=?", {*place->turn, place->chat})
            .empty()) {
      return std::nullopt;
    }
  }
  return *place;
}

void SharedSettings::setPin(std::optional<std::int64_t> pin, std::string_view chat) {
  library_.joiningTransaction([&] {
    // No pin binds null and clears the column. Removing a pin is recorded as well, as a Pin value
    // without a number.
    library_.query("UPDATE chat SET pin=? WHERE id=?",
                   {pin ? SQLValue(std::to_string(*pin)) : std::nullopt, std::string(chat)});
    FieldStore(library_).record(SharedValue::Pin{pin}, chat);
  });
}

std::optional<TitleSource> SharedSettings::titleSource(std::string_view chat) {
  std::optional<SharedField> stored = FieldStore(library_).field(SharedValue::Title::kind, chat);
  const auto* title = stored ? stored->value.get<SharedValue::Title>() : nullptr;
  // A chat without a title field has no known source, and the caller gets nothing instead of an
  // assumed one.
  if (!title) return std::nullopt;
  return title->source;
}

namespace {

// The reading state of a place: what a window last showed, not where the chat is filed.
void takeReading(Place& into, const Place& from) {
  // Status, trash time and origin are left out on purpose: a window may hold an older copy of the
  // place, and taking them over would file the chat back to where it was.
  into.remembered = from.remembered;
  into.runs = from.runs;
  into.mode = from.mode;
}

} // namespace

Place SharedSettings::file(std::string_view chat, ChatStatus status, Date at,
                           const std::optional<Place>& reading) {
  return library_.joiningTransaction([&] {
    // Starting from the stored place keeps the origin, and the reading state too when the caller
    // passes none.
    Place place = ChatStore(library_).storedPlace(chat);
    if (reading) takeReading(place, *reading);
    place.status = status;
    // The trash time exists only along with the trash status. Moving a chat out clears it, and
    // filing it there again sets it to the new time.
    place.trashedAt = status == ChatStatus::trash ? std::optional<Date>(at) : std::nullopt;
    ChatStore(library_).save(place, chat);
    return place;
  });
}

void SharedSettings::saveReadingPlace(const Place& reading, std::string_view chat) {
  library_.joiningTransaction([&] {
    // Reads the place afresh inside the transaction, so that a filing made since the window loaded
    // its copy is kept.
    Place place = ChatStore(library_).storedPlace(chat);
    takeReading(place, reading);
    ChatStore(library_).storePlace(place, chat);
  });
}

void SharedSettings::recordOrder(const std::vector<std::string>& ids, std::string_view subject) {
  std::vector<std::string> order;
  order.reserve(ids.size());
  std::unordered_set<std::string_view> seen;
  // The first occurrence wins: c, a, c is recorded as c, a. An order with repeats would be refused
  // by the devices that receive it.
  for (const std::string& id : ids) {
    if (seen.insert(id).second) order.push_back(id);
  }
  FieldStore(library_).record(SharedValue::ListOrder{std::move(order)}, subject);
}

} // namespace quorl
