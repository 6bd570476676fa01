#pragma once

// The user's preferences as the library keeps them under the setting "preferences".
//
// Invariants kept here (by `readJSON`):
// - Every key is optional on reading: absent or null, it takes its default, so a library written
//   by an older build opens with what it lacks filled in. A present value of the wrong kind, an
//   unknown appearance, a theme list of neither form and a legacy "theme" that is no object of
//   texts still fail: the reader decides what to do then.
// - What is read lies within its limits: `uiSize` and `fontSize` 9…30, `lineHeight` 1…2.5,
//   `columns` 40…180, `inspectorWidth` 200…380, `titlebarGlass` 0…1. A record built in memory is
//   not held to them; they apply when it is read back.
// - Older forms are read and never written: themes saved as colour maps ({id, name, colors}), the
//   single legacy "theme" map, and the reading style's "size" and "pitch". A saved theme that no
//   longer converts is dropped; the others keep their order.
// - Keys this build does not know (a newer build's settings) are kept and written back as stored.

#include "QuorlCore/Platform/JSON.hpp"
#include "QuorlCore/Rendering/Theme.hpp"
#include "QuorlCore/Rendering/ThemeSettings.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

class Library;
struct ThemeSettings;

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
  // The stored keys this build does not know, as they were read.
  JSONObject unknown;

  // The look that travels with the library: themes, appearance and the unzoomed reading style.
  ThemeSettings themeSettings() const;
  // Replaces every imported theme of the same id with `theme`, at the end, and chooses it for its
  // appearance (clearing the other appearance's choice when it named that id).
  void insertTheme(const Theme& theme);
  // Removes the first imported theme equal to `theme` in every field; nothing else when there is
  // none. A choice that named it is cleared unless a theme of that id and appearance remains
  // (another imported one, or a built-in one).
  void removeTheme(const Theme& theme);
  // Takes the themes and appearance of `settings`, and its reading style when it has one, with
  // the size kept within 9…30 and the line height within 1…2.5 (anything but a number becomes
  // the lower bound).
  void adoptLook(const ThemeSettings& settings);
  // Writes these preferences and the replicated values that follow them (automatic titles and
  // the voice model when they differ from the stored preferences, the theme settings always).
  // Joins the caller's transaction; the first failure propagates. The stored unknown keys are
  // written back as the library holds them now, since this build never changes them.
  void store(Library& library) const;
  // Stores these preferences under "preferences" alone, with the unknown keys the library holds.
  void write(Library& library) const;

  // The twenty-two preferences; the kept unknown keys are not among them.
  friend bool operator==(const Preferences& a, const Preferences& b);
};
void writeJSON(JSONWriter& w, const Preferences& preferences);
void readJSON(const JSONValue& v, Preferences& preferences);

} // namespace quorl
