// Theme settings as the library stores them, and the shared fields a change of them records.

#include "QuorlCore/Fields/ThemeStore.hpp"

#include "QuorlCore/Store/FieldStore.hpp"

#include <algorithm>
#include <unordered_set>

namespace quorl {

namespace {

// The appearance field of a save: the mode and the reading style, each stamped with the revision
// at which it last changed, so that devices merge a mode change and a reading change independently.
// Removing the reading style is a change like any other and is stamped, or every device that still
// had one would bring it back; an absent style that nobody removed carries no stamp, so it never
// beats a style set elsewhere.
SharedValue::Appearance appearanceValue(const ThemeSettings& stored, const ThemeSettings& next,
                                        const std::optional<SharedField>& existing,
                                        const std::string& replica) {
  const AppearanceRevision fresh{existing ? SharedField::nextRevision(existing->revision) : 1,
                                 replica};
  SharedValue::Appearance value{.mode = next.appearance, .reading = next.reading};
  const auto* previous = existing ? existing->value.get<SharedValue::Appearance>() : nullptr;
  if (previous) {
    const AppearanceRevision own{existing->revision, existing->author};
    value.modeRevision =
        previous->mode != next.appearance ? fresh : previous->modeRevision.value_or(own);
    if (previous->reading != next.reading) {
      value.readingRevision = fresh;
    } else if (next.reading) {
      value.readingRevision = previous->readingRevision.value_or(own);
    } else {
      value.readingRevision = previous->readingRevision;
    }
  } else {
    value.modeRevision =
        stored.appearance != next.appearance ? fresh : AppearanceRevision{0, std::string()};
    if (next.reading || stored.reading) value.readingRevision = fresh;
  }
  return value;
}

bool validIDs(const std::vector<Theme>& themes) {
  std::unordered_set<std::string_view> seen;
  for (const Theme& theme : themes) {
    if (theme.id.empty() || !seen.insert(theme.id).second) return false;
  }
  return true;
}

} // namespace

ThemeSettings ThemeStore::themeSettings() {
  return library_.setting(ThemeSettings::settingKey, ThemeSettings{});
}

void ThemeStore::saveThemeSettings(const ThemeSettings& settings) {
  library_.joiningTransaction([&] {
    const ThemeSettings stored = themeSettings();
    if (settings == stored) return;
    if (!validIDs(settings.themes)) throw AppError("Invalid theme IDs");

    std::unordered_set<std::string_view> kept;
    for (const Theme& theme : settings.themes) kept.insert(theme.id);
    for (const Theme& theme : stored.themes) {
      if (!kept.contains(theme.id))
        FieldStore(library_).record(SharedValue::Theme{std::nullopt}, theme.id);
    }
    // A theme that only moved in the list is not sent again.
    for (const Theme& theme : settings.themes) {
      if (std::find(stored.themes.begin(), stored.themes.end(), theme) == stored.themes.end()) {
        FieldStore(library_).record(SharedValue::Theme{theme}, theme.id);
      }
    }
    if (settings.lightTheme != stored.lightTheme) {
      FieldStore(library_).record(SharedValue::ThemeChoice{settings.lightTheme}, "light");
    }
    if (settings.darkTheme != stored.darkTheme) {
      FieldStore(library_).record(SharedValue::ThemeChoice{settings.darkTheme}, "dark");
    }
    if (settings.appearance != stored.appearance || settings.reading != stored.reading) {
      constexpr std::string_view subject = SharedValue::Appearance::kind;
      FieldStore(library_).record(
          appearanceValue(stored, settings,
                          FieldStore(library_).field(SharedValue::Appearance::kind, subject),
                          library_.replicaID()),
          subject);
    }
    library_.storeSetting(ThemeSettings::settingKey, library_.encode(settings));
  });
}

} // namespace quorl
