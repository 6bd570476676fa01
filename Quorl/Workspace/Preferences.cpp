/*
 * Converts the preferences record to JSON and back, and applies theme changes to it. One field
 * list drives the writing and also yields the set of known keys, so that reading can set aside the
 * other keys and writing can return them. Reading fills a fresh record in a fixed order, because
 * some defaults come from values read earlier. Storing compares against the record the library
 * still holds, so the replicated values are handled before the new record is written.
 */
#include "Quorl/Workspace/Preferences.hpp"

#include "QuorlCore/Fields/SharedSettings.hpp"
#include "QuorlCore/Fields/ThemeStore.hpp"
#include "QuorlCore/Rendering/ThemeImport.hpp"
#include "QuorlCore/Rendering/ThemeSettings.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>
#include <utility>

namespace quorl {
namespace {

// A preference added here must also be added to `readJSON` and `operator==`, which name the fields
// themselves. Left out of `readJSON`, its key would be written and counted as known, yet its
// stored value would be lost on the next read.
constexpr auto preferenceFields = [](auto&& f, auto& p) {
  f.field("leaderKeys", p.leaderKeys)
      .field("family", p.family)
      .field("uiFamily", p.uiFamily)
      .field("codeFamily", p.codeFamily)
      .field("uiSize", p.uiSize)
      .field("themes", p.themes)
      .field("lightTheme", p.lightTheme)
      .field("darkTheme", p.darkTheme)
      .field("fontSize", p.fontSize)
      .field("lineHeight", p.lineHeight)
      .field("limitReadingWidth", p.limitReadingWidth)
      .field("columns", p.columns)
      .field("inspectorWidth", p.inspectorWidth)
      .field("appearance", p.appearance)
      .field("vim", p.vim)
      .field("returnToSend", p.returnToSend)
      .field("menuBar", p.menuBar)
      .field("solid", p.solid)
      .field("titlebarGlass", p.titlebarGlass)
      .field("autotitle", p.autotitle)
      .field("notify", p.notify)
      .field("voiceModel", p.voiceModel);
};

// The keys this build knows: the record's own, and the older ones it reads and never writes.
class KnownKeys {
 public:
  // Keeps views rather than copies: the keys are string literals from the field list, so they
  // outlive the static set built from them.
  template <class T> KnownKeys& field(std::string_view key, T&) {
    keys.insert(key);
    return *this;
  }
  // Without these three, an older record's "pitch" would be taken for an unknown key and written
  // back beside the current ones.
  std::set<std::string_view> keys{"size", "pitch", "theme"};
};

const std::set<std::string_view>& knownKeys() {
  // Built once, by running the field list over a default record whose values are ignored.
  static const std::set<std::string_view> keys = [] {
    KnownKeys known;
    Preferences sample;
    preferenceFields(known, sample);
    return std::move(known.keys);
  }();
  return keys;
}

// A present, non-null member; null reads as absent, as older builds wrote it for "unset".
const JSONValue* presentValue(const JSONObject& object, std::string_view key) {
  const JSONValue* value = object.find(key);
  return value && !value->isNull() ? value : nullptr;
}

// An absent or null key leaves `out` as it was, so the caller must assign the default before the
// call. An error is thrown on under the key, which tells which preference failed.
template <class T> void readPresent(const JSONObject& object, std::string_view key, T& out) {
  const JSONValue* value = presentValue(object, key);
  if (!value) return;
  try {
    readJSON(*value, out);
  } catch (const JSONError& e) {
    throw e.nested(key);
  }
}

template <class T> T clampedTo(T value, T low, T high) {
  return std::clamp(value, low, high);
}

// An imported theme as older builds stored it: its terminal colour map, converted when read.
struct SavedScheme {
  std::string id;
  std::string name;
  std::map<std::string, std::string> colors;
};
constexpr auto savedSchemeFields = [](auto&& f, auto& s) {
  f.field("id", s.id).field("name", s.name).field("colors", s.colors);
};
void readJSON(const JSONValue& v, SavedScheme& scheme) {
  readJSONFields(v, scheme, savedSchemeFields);
}

ThemeImport::ColorMap colorMapOf(const std::map<std::string, std::string>& colors) {
  return ThemeImport::ColorMap(colors.begin(), colors.end());
}

std::vector<Theme> readThemes(const JSONValue& value) {
  std::vector<Theme> themes;
  try {
    readJSON(value, themes);
    return themes;
  } catch (const JSONError&) {
    // Not the current form: the whole list must then be in the saved-scheme form.
  }
  std::vector<SavedScheme> schemes;
  try {
    readJSON(value, schemes);
  } catch (const JSONError& e) {
    // Neither form fitted. The caller sees the error of the saved-scheme attempt, since the first
    // one was swallowed above.
    throw e.nested("themes");
  }
  for (const SavedScheme& scheme : schemes) {
    try {
      themes.push_back(ThemeImport::theme(colorMapOf(scheme.colors), scheme.id, scheme.name));
    } catch (const AppError&) {
      // A scheme that no longer converts is left out; the others still count.
    }
  }
  return themes;
}

} // namespace

bool operator==(const Preferences& a, const Preferences& b) {
  const auto fields = [](const Preferences& p) {
    return std::tie(p.leaderKeys, p.family, p.uiFamily, p.codeFamily, p.uiSize, p.themes,
                    p.lightTheme, p.darkTheme, p.fontSize, p.lineHeight, p.limitReadingWidth,
                    p.columns, p.inspectorWidth, p.appearance, p.vim, p.returnToSend, p.menuBar,
                    p.solid, p.titlebarGlass, p.autotitle, p.notify, p.voiceModel);
  };
  return fields(a) == fields(b);
}

void writeJSON(JSONWriter& w, const Preferences& preferences) {
  JSONObjectWriter out(w);
  preferenceFields(out, preferences);
  for (const JSONMember& member : preferences.unknown) {
    // Keeps a key from being written twice should `unknown` hold one that the field list has just
    // written.
    if (knownKeys().contains(member.key)) continue;
    w.key(member.key);
    writeJSON(w, member.value);
  }
}

void readJSON(const JSONValue& v, Preferences& preferences) {
  const JSONObject* object = v.object();
  if (!object) throwJSONMismatch(v, "an object");
  // Everything is read into a local record, so an error partway leaves the caller's `preferences`
  // untouched.
  Preferences p;
  readPresent(*object, "leaderKeys", p.leaderKeys);

  ReadingStyle reading;
  // The reading style is read from the whole object, since its keys lie beside the other
  // preferences and not in a member of their own.
  readJSON(v, reading);
  p.family = reading.family;
  p.fontSize = reading.size;
  p.lineHeight = reading.lineHeight;
  // The interface family follows the reading family unless it has its own key, so this line must
  // come after the reading style and before the next read.
  p.uiFamily = p.family;
  readPresent(*object, "uiFamily", p.uiFamily);
  readPresent(*object, "codeFamily", p.codeFamily);
  // Older builds had one size for both; their reading size stands for the interface's.
  p.uiSize = presentValue(*object, "fontSize") ? p.fontSize : 13;
  // A stored size replaces the fallback. With "fontSize" 16 and no "uiSize" the result is 16; with
  // neither key, or only the older "size", it is 13.
  readPresent(*object, "uiSize", p.uiSize);
  p.uiSize = clampedTo(p.uiSize, 9.0, 30.0);

  if (const JSONValue* themes = presentValue(*object, "themes")) p.themes = readThemes(*themes);
  readPresent(*object, "lightTheme", p.lightTheme);
  readPresent(*object, "darkTheme", p.darkTheme);
  readPresent(*object, "limitReadingWidth", p.limitReadingWidth);
  readPresent(*object, "columns", p.columns);
  // The type is spelled out because the `int` limits and the 64-bit value would otherwise deduce
  // different types.
  p.columns = clampedTo<std::int64_t>(p.columns, 40, 180);
  readPresent(*object, "inspectorWidth", p.inspectorWidth);
  p.inspectorWidth = clampedTo(p.inspectorWidth, 200.0, 380.0);
  readPresent(*object, "appearance", p.appearance);
  readPresent(*object, "vim", p.vim);
  readPresent(*object, "returnToSend", p.returnToSend);
  readPresent(*object, "menuBar", p.menuBar);
  readPresent(*object, "solid", p.solid);
  readPresent(*object, "titlebarGlass", p.titlebarGlass);
  p.titlebarGlass = clampedTo(p.titlebarGlass, 0.0, 1.0);
  readPresent(*object, "autotitle", p.autotitle);
  readPresent(*object, "notify", p.notify);
  readPresent(*object, "voiceModel", p.voiceModel);

  // The one imported theme of older libraries becomes the chosen theme of its appearance.
  if (presentValue(*object, "theme")) {
    std::map<std::string, std::string> legacy;
    // This read stands outside the `try`: a value of the wrong shape fails the whole record, while
    // a map that merely does not convert is dropped.
    readPresent(*object, "theme", legacy);
    try {
      // Must come after the theme list and both choices are read, since those reads would
      // overwrite what is inserted and chosen here.
      p.insertTheme(ThemeImport::theme(colorMapOf(legacy), "Imported theme"));
    } catch (const AppError&) {
      // A legacy theme that no longer converts is dropped; the rest of the record stands.
    }
  }

  for (const JSONMember& member : *object) {
    if (!knownKeys().contains(member.key)) p.unknown.set(member.key, member.value);
  }
  preferences = std::move(p);
}

ThemeSettings Preferences::themeSettings() const {
  return ThemeSettings{
      .themes = themes,
      .lightTheme = lightTheme,
      .darkTheme = darkTheme,
      .appearance = appearance,
      .reading = ReadingStyle{.family = family, .size = fontSize, .lineHeight = lineHeight}};
}

void Preferences::insertTheme(const Theme& theme) {
  std::erase_if(themes, [&](const Theme& stored) { return stored.id == theme.id; });
  themes.push_back(theme);
  std::string& own = theme.dark ? darkTheme : lightTheme;
  std::string& other = theme.dark ? lightTheme : darkTheme;
  // One id cannot stay chosen for both appearances. If light "a" is replaced by a dark theme "a",
  // `lightTheme` is emptied and `darkTheme` becomes "a".
  if (other == theme.id) other.clear();
  own = theme.id;
}

void Preferences::removeTheme(const Theme& theme) {
  const auto found = std::ranges::find(themes, theme);
  if (found == themes.end()) return;
  themes.erase(found);
  // Taken after the erase, so the lookups below see only the remaining themes, and before either
  // choice is cleared.
  const ThemeSettings settings = themeSettings();
  if (lightTheme == theme.id && !settings.selectedTheme(false)) lightTheme.clear();
  if (darkTheme == theme.id && !settings.selectedTheme(true)) darkTheme.clear();
}

void Preferences::adoptLook(const ThemeSettings& settings) {
  themes = settings.themes;
  lightTheme = settings.lightTheme;
  darkTheme = settings.darkTheme;
  appearance = settings.appearance;
  // Without a reading style the present family, size and line height stay as they are.
  if (!settings.reading) return;
  const auto clamped = [](double value, double low, double high) {
    // The finite test comes first because `std::clamp` would let a NaN through. A size of 40
    // becomes 30; NaN and either infinity become 9.
    return std::isfinite(value) ? std::clamp(value, low, high) : low;
  };
  family = settings.reading->family;
  fontSize = clamped(settings.reading->size, 9, 30);
  lineHeight = clamped(settings.reading->lineHeight, 1, 2.5);
}

void Preferences::store(Library& library) const {
  // Must be read before `write` replaces the record, or the two comparisons below would find no
  // difference.
  const Preferences stored = library.setting<Preferences>(settingKey, Preferences{});
  SharedSettings shared(library);
  if (autotitle != stored.autotitle) shared.saveAutoTitle(autotitle);
  if (voiceModel != stored.voiceModel) shared.saveVoiceModel(voiceModel);
  ThemeStore(library).saveThemeSettings(themeSettings());
  write(library);
}

void Preferences::write(Library& library) const {
  Preferences written = *this;
  // The library's unknown keys replace those this record carries, so saving a record built from
  // defaults does not drop them.
  written.unknown = library.setting<Preferences>(settingKey, Preferences{}).unknown;
  library.set(settingKey, written);
}

} // namespace quorl
