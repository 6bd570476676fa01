#include "QuorlCore/Rendering/ThemeSettings.hpp"

#include "QuorlCore/Store/Library.hpp"

namespace quorl {

namespace {

constexpr auto settingsFields = [](auto&& f, auto& s) {
  f.field("themes", s.themes)
      .field("lightTheme", s.lightTheme)
      .field("darkTheme", s.darkTheme)
      .field("appearance", s.appearance)
      .field("reading", s.reading);
};

} // namespace

void writeJSON(JSONWriter& w, const ThemeSettings& settings) {
  settingsFields(JSONObjectWriter(w), settings);
}

void readJSON(const JSONValue& v, ThemeSettings& settings) {
  settingsFields(JSONObjectReader(v), settings);
}

ThemeSettings Library::themeSettings() {
  return setting(ThemeSettings::settingKey, ThemeSettings{});
}

} // namespace quorl
