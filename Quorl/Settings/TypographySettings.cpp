/*
 * Turns a stored font name into an installed family, builds the picker's items from that result,
 * and resets the typography fields. resolvedFamily() tries exact names first and compares
 * compacted names only after that. fontPickerItems() expects its result, since a name not found in
 * the installed list is marked as missing.
 */
#include "Quorl/Settings/TypographySettings.hpp"

#include <algorithm>

namespace quorl {

namespace {

// Letters and digits only, lower case: "DejaVu Sans Mono" and "DejaVuSansMono" meet.
std::string compactFamilyName(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == ' ' || c == '-' || c == '_') continue;
    // Only ASCII letters are lowered; bytes of other UTF-8 characters pass unchanged.
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

} // namespace

std::string resolvedFamily(const std::string& stored, const std::vector<std::string>& installed) {
  if (stored == systemFamilyName || stored == systemMonoFamilyName) return stored;
  if (std::find(installed.begin(), installed.end(), stored) != installed.end()) return stored;
  // A face name is its family's name without spaces, then "-" and the style.
  const std::size_t dash = stored.rfind('-');
  // "DejaVuSansMono-Bold" is cut at index 14 and compacts to "dejavusansmono", as "DejaVu Sans
  // Mono" does. Without a dash rfind gives npos and the whole name is used.
  const std::string family = compactFamilyName(stored.substr(0, dash));
  if (family.empty()) return stored;
  for (const std::string& candidate : installed) {
    if (compactFamilyName(candidate) == family) return candidate;
  }
  return stored;
}

std::vector<FontPickerItem> fontPickerItems(const std::string& resolved,
                                            const FontFamilyLists& families) {
  std::vector<FontPickerItem> items;
  const bool builtIn = resolved == systemFamilyName || resolved == systemMonoFamilyName;
  // An empty name gets no entry, because an item with an empty family counts as a divider.
  if (!builtIn && !resolved.empty() &&
      std::find(families.installed.begin(), families.installed.end(), resolved) ==
          families.installed.end()) {
    items.push_back({resolved, resolved + " (not installed)"});
  }
  items.push_back({std::string(systemFamilyName), std::string(systemFamilyName)});
  items.push_back({std::string(systemMonoFamilyName), std::string(systemMonoFamilyName)});
  items.push_back({});
  for (const std::string& family : families.monospaced) items.push_back({family, family});
  items.push_back({});
  for (const std::string& family : families.other) items.push_back({family, family});
  return items;
}

Preferences resetTypography(Preferences preferences) {
  const Preferences defaults;
  preferences.family = defaults.family;
  preferences.uiFamily = defaults.uiFamily;
  preferences.codeFamily = defaults.codeFamily;
  preferences.uiSize = defaults.uiSize;
  preferences.fontSize = defaults.fontSize;
  preferences.lineHeight = defaults.lineHeight;
  preferences.limitReadingWidth = defaults.limitReadingWidth;
  preferences.columns = defaults.columns;
  return preferences;
}

} // namespace quorl
