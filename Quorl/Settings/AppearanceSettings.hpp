#pragma once

// What the Appearance page shows and does, without its widgets: the appearance modes, the theme
// menus and their previews, the list of imported themes to delete, and importing a theme from an
// address or a file. Every change goes to the store's preferences (the settings window saves it);
// a preview only applies a look and stores nothing.
//
// Invariants kept here (`AppearanceImport`):
// - One address import runs at a time; while it runs `importing` is true, and it is false again
//   whether the download succeeded or failed.
// - A failed import leaves the preferences as they were and keeps the typed address; the status
//   line then holds the failure's sentence.

#include "Quorl/Settings/PreviewMenu.hpp"
#include "Quorl/Workspace/Preferences.hpp"
#include "QuorlCore/Platform/HTTP.hpp"
#include "QuorlCore/Platform/Signal.hpp"
#include "QuorlCore/Platform/Text.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorl {

class Workspace;

// The "Appearance" picker's segments, in order.
inline constexpr std::array<std::pair<ThemeAppearance, std::string_view>, 3> appearanceChoices{{
    {ThemeAppearance::system, "System"},
    {ThemeAppearance::light, "Light"},
    {ThemeAppearance::dark, "Dark"},
}};

// "Default" (the empty id), then the themes offered for the slot, imported ones included.
std::vector<PreviewMenuItem> themeMenuItems(const Preferences& preferences, bool dark);
// The look to show while `id` is highlighted in a slot's menu: that theme chosen for the slot and
// the mode forced to the slot's, so a dark theme shows dark. Without an id, `effective` as it is.
Preferences previewedLook(Preferences effective, const std::optional<std::string>& id, bool dark);
// `preferences` with the slot's theme chosen; the mode stays.
Preferences pickedTheme(Preferences preferences, const std::string& id, bool dark);

struct DeleteMenuEntry {
  Theme theme;
  std::string label;
};
// The imported themes by name as a file manager orders them (stable among equal names); a name
// shared with another theme of a different id is labelled "Name (id)".
std::vector<DeleteMenuEntry> deleteMenuEntries(const std::vector<Theme>& themes);
// "Delete “Name”?"
std::string deleteConfirmationTitle(const Theme& theme);

// "Name is now the dark theme." (or light).
std::string installedStatus(const Theme& theme);
// The glass strength as a whole percentage in the user's locale: 0.3 is "30%".
std::string glassPercentText(double glass, std::string_view locale = userLocale());
// The slider's positions: 0…1 in steps of 0.05.
inline constexpr int glassSteps = 20;

// Importing and deleting themes on a window's settings, with the page's state: the typed address,
// whether an address import runs, and the status line.
class AppearanceImport {
 public:
  explicit AppearanceImport(Workspace& m);

  const std::string& address() const { return address_; }
  void setAddress(std::string address) { address_ = std::move(address); }
  bool importing() const { return importing_; }
  const std::string& status() const { return status_; }
  // The "Import URL" button: not while importing, nor for an address of blanks alone.
  bool canImportAddress() const;

  // Return in the field or "Import URL": does nothing while importing or for an empty field
  // (blanks count as text here and end in "Enter a theme URL.").
  void importFromAddress();
  // "Choose JSON file…": the file the window's open panel gives, nothing when it is cancelled.
  void importFile();
  // A chosen file's bytes converted, its name without extension the hint.
  void importFile(const std::filesystem::path& file);
  // Adds the theme, chooses it for its appearance and says so.
  void install(const Theme& theme);
  // Removes the imported theme and clears the status line.
  void deleteTheme(const Theme& theme);
  // A delete menu entry: asks "Delete “Name”?" in the window and deletes on "Delete".
  void confirmDelete(const Theme& theme);

  // The address, `importing` or the status changed.
  Signal<> changed;

 private:
  Workspace& m_;
  std::string address_;
  bool importing_ = false;
  std::string status_;
  HTTPTask download_;
};

} // namespace quorl
