#include "Quorl/Workspace/Preferences.hpp"

#include <utility>

namespace quorl {
namespace {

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

// Reads the keys that are present and leaves the defaults of the others.
class PresentFields {
 public:
  explicit PresentFields(const JSONValue& v) : reader_(v) {}
  template <class T> const PresentFields& field(std::string_view key, T& out) const {
    if (reader_.find(key)) reader_.field(key, out);
    return *this;
  }

 private:
  JSONObjectReader reader_;
};

} // namespace

void writeJSON(JSONWriter& w, const Preferences& preferences) {
  writeJSONFields(w, preferences, preferenceFields);
}

void readJSON(const JSONValue& v, Preferences& preferences) {
  Preferences result;
  preferenceFields(PresentFields(v), result);
  preferences = std::move(result);
}

ThemeSettings themeSettingsOf(const Preferences& preferences) {
  return ThemeSettings{.themes = preferences.themes,
                       .lightTheme = preferences.lightTheme,
                       .darkTheme = preferences.darkTheme,
                       .appearance = preferences.appearance,
                       .reading = ReadingStyle{.family = preferences.family,
                                               .size = preferences.fontSize,
                                               .lineHeight = preferences.lineHeight}};
}

} // namespace quorl
