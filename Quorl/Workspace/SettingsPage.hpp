#pragma once

// The pages of the settings window, in sidebar order. A page is named by its title, which is also
// its sidebar label and the detail column's title; only an exact title names a page.

#include <array>
#include <optional>
#include <string_view>

namespace quorl {

enum class SettingsPage { general, appearance, typography, openRouter, storage };

inline constexpr std::array<SettingsPage, 5> settingsPages{
    SettingsPage::general, SettingsPage::appearance, SettingsPage::typography,
    SettingsPage::openRouter, SettingsPage::storage};

std::string_view settingsPageTitle(SettingsPage page);
// The name of the page's symbol in the application's symbol set.
std::string_view settingsPageSymbol(SettingsPage page);
std::optional<SettingsPage> settingsPage(std::string_view title);
// The page on show: none shows General.
inline SettingsPage shownSettingsPage(std::optional<SettingsPage> chosen) {
  return chosen.value_or(SettingsPage::general);
}

} // namespace quorl
