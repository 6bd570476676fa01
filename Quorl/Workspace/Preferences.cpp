#include "Quorl/Workspace/Preferences.hpp"

#include "QuorlCore/Fields/SharedSettings.hpp"
#include "QuorlCore/Fields/ThemeStore.hpp"
#include "QuorlCore/Rendering/ThemeSettings.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <algorithm>
#include <cmath>
#include <set>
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

// The keys this build knows.
class KnownKeys {
 public:
  template <class T> KnownKeys& field(std::string_view key, T&) {
    keys.insert(key);
    return *this;
  }
  std::set<std::string_view> keys;
};

const std::set<std::string_view>& knownKeys() {
  static const std::set<std::string_view> keys = [] {
    KnownKeys known;
    Preferences sample;
    preferenceFields(known, sample);
    return std::move(known.keys);
  }();
  return keys;
}

} // namespace

void writeJSON(JSONWriter& w, const Preferences& preferences) {
  JSONObjectWriter out(w);
  preferenceFields(out, preferences);
  for (const JSONMember& member : preferences.unknown) {
    if (knownKeys().contains(member.key)) continue;
    w.key(member.key);
    writeJSON(w, member.value);
  }
}

void readJSON(const JSONValue& v, Preferences& preferences) {
  Preferences result;
  const PresentFields present(v);
  preferenceFields(present, result);
  for (const JSONMember& member : *v.object()) {
    if (!knownKeys().contains(member.key)) result.unknown.set(member.key, member.value);
  }
  preferences = std::move(result);
}

ThemeSettings Preferences::themeSettings() const {
  return ThemeSettings{
      .themes = themes,
      .lightTheme = lightTheme,
      .darkTheme = darkTheme,
      .appearance = appearance,
      .reading = ReadingStyle{.family = family, .size = fontSize, .lineHeight = lineHeight}};
}

void Preferences::adoptLook(const ThemeSettings& settings) {
  themes = settings.themes;
  lightTheme = settings.lightTheme;
  darkTheme = settings.darkTheme;
  appearance = settings.appearance;
  if (!settings.reading) return;
  const auto clamped = [](double value, double low, double high) {
    return std::isfinite(value) ? std::clamp(value, low, high) : low;
  };
  family = settings.reading->family;
  fontSize = clamped(settings.reading->size, 9, 30);
  lineHeight = clamped(settings.reading->lineHeight, 1, 2.5);
}

void Preferences::store(Library& library) const {
  const Preferences stored = library.setting<Preferences>(settingKey, Preferences{});
  SharedSettings shared(library);
  if (autotitle != stored.autotitle) shared.saveAutoTitle(autotitle);
  if (voiceModel != stored.voiceModel) shared.saveVoiceModel(voiceModel);
  ThemeStore(library).saveThemeSettings(themeSettings());
  write(library);
}

void Preferences::write(Library& library) const {
  Preferences written = *this;
  written.unknown = library.setting<Preferences>(settingKey, Preferences{}).unknown;
  library.set(settingKey, written);
}

} // namespace quorl
