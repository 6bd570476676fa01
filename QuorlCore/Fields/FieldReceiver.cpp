// The receiving side of shared fields: checking a field from another device before it is merged,
// and projecting a stored field onto the rows and settings the application reads, so that a
// change from another device shows up like a local one.

#include "QuorlCore/Fields/FieldReceiver.hpp"
#include "QuorlCore/Fields/SharedSettings.hpp"
#include "QuorlCore/Fields/ThemeStore.hpp"
#include "QuorlCore/Model/BranchMemory.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/Overloaded.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Rendering/ThemeSettings.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/FieldStore.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Store/SharedValue.hpp"
#include "QuorlCore/Store/TagStore.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>

namespace quorl {

namespace {

// The merge of a received field may add one to its revision, and a local change one more after
// it; both stay within 64 bits.
constexpr std::int64_t largestReceivedRevision = std::numeric_limits<std::int64_t>::max() - 2;

// Gives the address inside a model route, or nothing when there is no field, the value is of
// another kind, or the route has no hint. apply compares two of these results, so two routes
// without a hint count as the same address.
std::optional<std::string> routeAddress(const std::optional<SharedField>& field) {
  if (!field) return std::nullopt;
  const auto* route = field->value.get<SharedValue::ModelRoute>();
  if (!route || !route->hint) return std::nullopt;
  return route->hint->address;
}

} // namespace

// ---- Checking a received field ---------------------------------------------------------------

bool FieldReceiver::canReceive(const SharedField& field) {
  // These conditions hold for every kind and come before any look at the value. The upper bound
  // keeps room for two increments: a revision of the 64-bit maximum less 2 passes, and one of the
  // maximum less 1 is refused.
  if (field.version != 1 || field.revision < 1 || field.revision > largestReceivedRevision ||
      field.subject.empty() || field.author.empty()) {
    throw AppError("Unsupported shared field");
  }
  const std::string& subject = field.subject;
  // A setting that exists once per library uses its own kind as subject, so one row holds it.
  // Readers such as SharedSettings::sendingPreferences look it up under exactly that pair, and a
  // field with another subject would never be found by them.
  auto sharedSetting = [&](std::string_view kind) {
    if (subject != kind) throw AppError("Invalid shared setting");
    return true;
  };
  // The subject of a route is the UUID of the connection. A hint has to name that same connection
  // and be portable; a route without a hint passes on its subject alone.
  auto route = [&](const std::optional<RouteHint>& hint) {
    if (!isUUID(subject) || (hint && (hint->id != subject || !hint->isPortable()))) {
      throw AppError("Invalid shared connection");
    }
    return true;
  };
  // Each handler ends in one of three ways: true to merge, false when the chat concerned was
  // purged, or a throw when subject and value contradict each other. std::visit needs a handler
  // for each alternative of the payload, so a new kind has to be given its rule here.
  return std::visit(
      Overloaded{
          [&](const SharedValue::Title&) { return !FieldStore(library_).isPurged(subject); },
          [&](const SharedValue::Pin&) { return !FieldStore(library_).isPurged(subject); },
          [&](const SharedValue::Filing&) { return !FieldStore(library_).isPurged(subject); },
          [&](const SharedValue::Origin&) { return !FieldStore(library_).isPurged(subject); },
          [&](const SharedValue::Activity&) { return !FieldStore(library_).isPurged(subject); },
          [&](const SharedValue::Tag& v) {
            // A value without a tag is a deletion and has no inner ID to compare. Otherwise the
            // two must agree, because apply deletes by subject but hands the tag with its own ID
            // to the store.
            if (v.tag && v.tag->id != subject) throw AppError("Invalid tag ID");
            return true;
          },
          [&](const SharedValue::TagVisibility&) { return true; },
          [&](const SharedValue::Membership& v) {
            // The subject is the chat and tag IDs joined by a colon: chat "a" with tag "b" gives
            // "a:b". It is therefore no chat ID, and the purge check has to use v.chat.
            if (subject != v.chat + ":" + v.tag) throw AppError("Invalid chat membership");
            return !FieldStore(library_).isPurged(v.chat);
          },
          [&](const SharedValue::Branch& v) { return !FieldStore(library_).isPurged(v.chat); },
          [&](const SharedValue::Favorite&) { return true; },
          [&](const SharedValue::Instruction& v) {
            // No instruction means removal here too. With one, apply finds the entry by subject
            // and overwrites it whole, so a different inner ID would change which instruction the
            // entry is.
            if (v.instruction && v.instruction->id != subject) {
              throw AppError("Invalid instruction ID");
            }
            return true;
          },
          [&](const SharedValue::Theme& v) {
            // apply erases by subject and then appends the received theme. If the IDs differed,
            // the list could end up with two themes under one ID.
            if (v.theme && v.theme->id != subject) throw AppError("Invalid theme ID");
            return true;
          },
          [&](const SharedValue::ThemeChoice&) {
            // apply takes "dark" for the dark slot and anything else for the light one, so other
            // subjects have to be stopped here.
            if (subject != "light" && subject != "dark") throw AppError("Invalid theme slot");
            return true;
          },
          [&](const SharedValue::Appearance&) {
            if (subject != "appearance") throw AppError("Invalid appearance setting");
            return true;
          },
          [&](const SharedValue::ListOrder& v) {
            // The set drops repeats, so it is smaller than the list when an ID occurs twice: a, b,
            // a gives 2 against 3 and is refused. An empty list passes. The views point into
            // v.ids, which outlives the set.
            std::set<std::string_view> seen(v.ids.begin(), v.ids.end());
            if ((subject != "favorites" && subject != "instructions") ||
                seen.size() != v.ids.size()) {
              throw AppError("Invalid picker order");
            }
            return true;
          },
          [&](const SharedValue::RecipeSeed&) {
            return sharedSetting(SharedValue::RecipeSeed::kind);
          },
          [&](const SharedValue::AutoTitle&) {
            return sharedSetting(SharedValue::AutoTitle::kind);
          },
          [&](const SharedValue::VoiceModel&) {
            return sharedSetting(SharedValue::VoiceModel::kind);
          },
          [&](const SharedValue::DesktopPlace&) {
            return sharedSetting(SharedValue::DesktopPlace::kind);
          },
          [&](const SharedValue::ModelRoute& v) { return route(v.hint); },
          [&](const SharedValue::ToolRoute& v) { return route(v.hint); },
          [&](const SharedValue::Purge&) { return true; },
      },
      field.value.payload);
}

// ---- Projecting a stored field ---------------------------------------------------------------

void FieldReceiver::apply(const SharedField& field, const std::optional<SharedField>& replacing) {
  // Most handlers read a list, a place or the theme settings, change it and write it back. Holding
  // the lock throughout keeps another holder from writing in between and having its change
  // overwritten.
  std::lock_guard lock(library_.connectionLock());
  const std::string& subject = field.subject;
  // A field may arrive before any turn of its chat; the chat row comes first, titled as an
  // untitled chat so that making it records no field of its own.
  auto ensureChat = [&](const std::string& id) {
    if (!ChatStore(library_).chat(id))
      ChatStore(library_).save(Chat{.id = id}, false, TitleSource::manual);
  };
  // The list is put into the shared order whenever it is written. A favorite and the order that
  // places it may thus arrive either way round: the ListOrder handler sends the stored list
  // through here again.
  auto storeFavorites = [&](std::vector<std::string> favorites) {
    favorites = SharedSettings(library_).ordered(favorites, "favorites",
                                                 [](const std::string& id) { return id; });
    library_.storeSetting("favorites", library_.encode(favorites));
  };
  auto storeInstructions = [&](std::vector<Instruction> instructions) {
    instructions = SharedSettings(library_).ordered(instructions, "instructions",
                                                    [](const Instruction& i) { return i.id; });
    library_.storeSetting("instructions", library_.encode(instructions));
  };
  // Themes, both slots and the appearance live in one setting. Each handler that ends here loads
  // the whole of it first and changes its own part, or the other parts would be lost.
  auto storeThemes = [&](const ThemeSettings& settings) {
    library_.storeSetting(ThemeSettings::settingKey, library_.encode(settings));
  };

  std::visit(
      Overloaded{
          [&](const SharedValue::Title& v) {
            // An UPDATE for an unknown chat matches no row and reports nothing, so the row has to
            // exist first. The write is plain SQL because the field itself is already stored; only
            // the row has to catch up.
            ensureChat(subject);
            library_.query("UPDATE chat SET title=? WHERE id=?", {v.text, subject});
          },
          [&](const SharedValue::Pin& v) {
            ensureChat(subject);
            // A pin without a number binds null, which clears the column.
            library_.query("UPDATE chat SET pin=? WHERE id=?",
                           {v.number ? SQLValue(std::to_string(*v.number)) : SQLValue(), subject});
          },
          [&](const SharedValue::Filing& v) {
            ensureChat(subject);
            // Filing and origin are separate fields over one stored place. Reading it, changing
            // two members and writing it back keeps the origin and the reading state.
            Place place = ChatStore(library_).storedPlace(subject);
            place.status = v.status;
            place.trashedAt = v.trashed;
            ChatStore(library_).storePlace(place, subject);
          },
          [&](const SharedValue::Origin& v) {
            ensureChat(subject);
            // The counterpart of the filing handler: status and trash time stay as stored and only
            // the origin changes.
            Place place = ChatStore(library_).storedPlace(subject);
            place.origin = v.origin;
            ChatStore(library_).storePlace(place, subject);
          },
          [&](const SharedValue::Tag& v) {
            if (!v.tag) {
              // A value without a tag deletes the row. The return is needed because the code below
              // dereferences v.tag.
              library_.query("DELETE FROM tag WHERE id=?", {subject});
              FieldStore(library_).renewTrashRevision();
              return;
            }
            // A copy, since the field is const and the flag may be replaced. Without a visibility
            // field the tag keeps the flag it came with.
            ChatTag tag = *v.tag;
            // Visibility travels on its own; the tag's copy of the flag may be older.
            std::optional<SharedField> visibility =
                FieldStore(library_).field(SharedValue::TagVisibility::kind, subject);
            if (const auto* shown =
                    visibility ? visibility->value.get<SharedValue::TagVisibility>() : nullptr) {
              tag.hidden = shown->hidden;
            }
            TagStore(library_).storeTag(tag);
          },
          [&](const SharedValue::TagVisibility& v) {
            // If the tag has not arrived yet, this changes no row. The Tag handler later takes the
            // flag from the stored visibility field, so both orders of arrival end with the same
            // flag.
            library_.query("UPDATE tag SET hidden=? WHERE id=?", {v.hidden ? "1" : "0", subject});
            FieldStore(library_).renewTrashRevision();
          },
          [&](const SharedValue::Membership& v) {
            // Only an added membership needs the chat row; a removal must not create a chat.
            if (v.present) ensureChat(v.chat);
            TagStore(library_).storeMembership(v.present, v.chat, v.tag);
          },
          // Pruned branches take effect through the view that reads the branch rows.
          [&](const SharedValue::Branch&) {},
          [&](const SharedValue::Favorite& v) {
            // Erasing before appending keeps the ID in the list at most once, also when the same
            // field is applied twice. From a, b a favorite a gives b, a, which storeFavorites then
            // puts in order.
            auto favorites = library_.setting("favorites", std::vector<std::string>{});
            std::erase(favorites, subject);
            if (v.favorite) favorites.push_back(subject);
            storeFavorites(std::move(favorites));
          },
          [&](const SharedValue::Instruction& v) {
            auto instructions = library_.setting("instructions", std::vector<Instruction>{});
            auto found = std::find_if(instructions.begin(), instructions.end(),
                                      [&](const Instruction& i) { return i.id == subject; });
            // An unknown ID is appended, a known one is replaced where it stands, and a removal
            // erases it. A removal of an unknown ID leaves the entries as they are.
            if (found == instructions.end()) {
              if (v.instruction) instructions.push_back(*v.instruction);
            } else if (v.instruction) {
              *found = *v.instruction;
            } else {
              instructions.erase(found);
            }
            storeInstructions(std::move(instructions));
          },
          [&](const SharedValue::Activity& v) {
            ensureChat(subject);
            // The time is not compared with the row's old one: the field passed in is the one now
            // stored, so the row simply follows it.
            library_.query("UPDATE chat SET modified=? WHERE id=?", {sqlText(v.time), subject});
          },
          [&](const SharedValue::Theme& v) {
            ThemeSettings settings = ThemeStore(library_).themeSettings();
            // Erasing first covers new, changed and deleted themes alike. A changed theme moves to
            // the end of the list; for a deletion nothing is appended.
            std::erase_if(settings.themes, [&](const Theme& t) { return t.id == subject; });
            if (v.theme) settings.themes.push_back(*v.theme);
            storeThemes(settings);
          },
          [&](const SharedValue::ThemeChoice& v) {
            // Each slot has a field of its own, so the other slot is written back as loaded.
            ThemeSettings settings = ThemeStore(library_).themeSettings();
            (subject == "dark" ? settings.darkTheme : settings.lightTheme) = v.theme;
            storeThemes(settings);
          },
          [&](const SharedValue::Appearance& v) {
            ThemeSettings settings = ThemeStore(library_).themeSettings();
            settings.appearance = v.mode;
            // No reading and no stamp says nothing of it; a stamp without one removed it.
            if (v.reading || v.readingRevision) settings.reading = v.reading;
            storeThemes(settings);
          },
          [&](const SharedValue::ListOrder&) {
            // An order brings no entries. The stored list is written again through its helper,
            // which sorts it, and IDs that only the order knows add nothing.
            if (subject == "favorites") {
              storeFavorites(library_.setting("favorites", std::vector<std::string>{}));
            } else {
              storeInstructions(library_.setting("instructions", std::vector<Instruction>{}));
            }
          },
          [&](const SharedValue::RecipeSeed& v) {
            // A device keeps its own last recipe; the seed only starts one that has none.
            if (!library_.settingText("lastRecipe"))
              library_.storeSetting("lastRecipe", library_.encode(v.recipe.forNewChat()));
          },
          [&](const SharedValue::AutoTitle& v) {
            // Written directly, because SharedSettings::saveAutoTitle would also record a field,
            // as if the change had been made on this device. The voice model below is handled the
            // same way.
            library_.storeSetting("phoneAutoTitle", library_.encode(v.enabled));
          },
          [&](const SharedValue::VoiceModel& v) {
            library_.storeSetting("phoneVoiceModel", library_.encode(v.model));
          },
          [&](const SharedValue::ModelRoute&) {
            // A connection's catalogue came from its old address; only a moved address
            // clears it, and never for a connection configured on this device.
            if (!replacing || !replacing->value.is<SharedValue::ModelRoute>()) return;
            // An update that leaves the address alone keeps the catalogue, and so does one where
            // neither route has a hint.
            if (routeAddress(replacing) == routeAddress(field)) return;
            auto connections = library_.setting("connections", std::vector<ChatConnection>{});
            if (std::any_of(connections.begin(), connections.end(),
                            [&](const ChatConnection& c) { return c.id == subject; })) {
              return;
            }
            // storeSetting takes text that is already encoded, hence the literal JSON: an empty
            // list for the catalogue and null for its date.
            library_.storeSetting("catalog." + subject, "[]");
            library_.storeSetting("catalogDate." + subject, "null");
          },
          [&](const SharedValue::ToolRoute&) {},
          // Read from the field itself.
          [&](const SharedValue::DesktopPlace&) {},
          // This device's unsent drafts of the chat survive in chats of their own.
          [&](const SharedValue::Purge&) { ChatStore(library_).removeConversation(subject, true); },
      },
      field.value.payload);
}

} // namespace quorl
