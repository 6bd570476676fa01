/*
 * Maps each settings page to its title and symbol, and finds a page by comparing text with those
 * same titles, so changing a title also changes what the lookup accepts.
 */
#include "Quorl/Workspace/SettingsPage.hpp"

namespace quorl {

std::string_view settingsPageTitle(SettingsPage page) {
  switch (page) {
  case SettingsPage::general:
    return "General";
  case SettingsPage::appearance:
    return "Appearance";
  case SettingsPage::typography:
    return "Typography";
  case SettingsPage::openRouter:
    return "Connections";
  case SettingsPage::storage:
    return "Storage";
  }
  // Reached only by a value outside the enumeration, such as a cast integer.
  return "General";
}

std::string_view settingsPageSymbol(SettingsPage page) {
  switch (page) {
  case SettingsPage::general:
    return "gearshape";
  case SettingsPage::appearance:
    return "circle.lefthalf.filled";
  case SettingsPage::typography:
    return "textformat.size";
  case SettingsPage::openRouter:
    return "key";
  case SettingsPage::storage:
    return "internaldrive";
  }
  return "gearshape";
}

std::optional<SettingsPage> settingsPage(std::string_view title) {
  // "Connections" yields `openRouter`, while "connections" or "OpenRouter" matches nothing; a page
  // missing from `settingsPages` could not be found.
  for (const SettingsPage page : settingsPages)
    if (settingsPageTitle(page) == title) return page;
  return std::nullopt;
}

} // namespace quorl
