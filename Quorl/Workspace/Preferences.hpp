#pragma once

// The user's preferences as the library keeps them under the setting "preferences". Every key is
// optional on reading and takes its default when absent, so a library written by an older build
// opens with what it lacks filled in; a key present with a value of the wrong kind still fails.

#include "QuorlCore/Platform/JSON.hpp"
#include "QuorlCore/Rendering/Theme.hpp"
#include "QuorlCore/Rendering/ThemeSettings.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

struct Preferences {
  static constexpr std::string_view settingKey = "preferences";
  static constexpr std::string_view defaultVoiceModel = "assemblyai/universal-3-6-pro";

  // Command identifier to its ⌘K key; an empty key means no key.
  std::map<std::string, std::string> leaderKeys;
  std::string family = "System";
  std::string uiFamily = "System";
  std::string codeFamily = "System Mono";
  double uiSize = 13;
  std::vector<Theme> themes;
  std::string lightTheme;
  std::string darkTheme;
  double fontSize = 14;
  double lineHeight = 1.5;
  bool limitReadingWidth = true;
  std::int64_t columns = 80;
  double inspectorWidth = 260;
  ThemeAppearance appearance = ThemeAppearance::system;
  bool vim = false;
  bool returnToSend = false;
  bool menuBar = false;
  bool solid = false;
  double titlebarGlass = 0.3;
  bool autotitle = true;
  bool notify = true;
  std::string voiceModel{defaultVoiceModel};

  friend bool operator==(const Preferences&, const Preferences&) = default;
};
void writeJSON(JSONWriter& w, const Preferences& preferences);
void readJSON(const JSONValue& v, Preferences& preferences);

// The look the preferences describe, as the library shares it with other devices.
ThemeSettings themeSettingsOf(const Preferences& preferences);

} // namespace quorl
