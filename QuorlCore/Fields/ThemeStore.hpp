#pragma once

// Theme settings as the library stores them.

#include "QuorlCore/Rendering/ThemeSettings.hpp"
#include "QuorlCore/Store/Library.hpp"

namespace quorl {

class ThemeStore {
 public:
  explicit ThemeStore(Library& library) : library_(library) {}

  // The setting "themeSettings", or the defaults when it is missing.
  [[nodiscard]] ThemeSettings themeSettings();
  // Stores the settings and records the "theme", "themeChoice" and "appearance" fields of what
  // changed; nothing for settings equal to the stored ones. Identifiers that repeat or are empty
  // fail with "Invalid theme IDs" before anything is written. Joins the open transaction.
  void saveThemeSettings(const ThemeSettings& settings);

 private:
  Library& library_;
};

} // namespace quorl
