/*
 * Holds the logic behind theme menus, previews, import and deletion, without widgets. The free
 * functions work on copies of the preferences or build texts and menu entries. AppearanceImport
 * writes to the store: a download and a chosen file both end in install(), and failures end up in
 * status_. Its changed signal goes out after the state is set, so listeners can read the result at
 * once.
 */
#include "Quorl/Settings/AppearanceSettings.hpp"

#include "Quorl/Workspace/Ports.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Rendering/ThemeDownload.hpp"

#include <algorithm>
#include <fstream>

namespace quorl {

std::vector<PreviewMenuItem> themeMenuItems(const Preferences& preferences, bool dark) {
  // The empty id stands for the default theme and comes first.
  std::vector<PreviewMenuItem> items{{"", "Default"}};
  for (const Theme& theme : Theme::choices(dark, preferences.themes)) {
    items.push_back({theme.id, theme.name});
  }
  return items;
}

// No id means nothing is being previewed and the look stays as it is. An empty id is a real
// choice, the default theme. The appearance is switched as well, so that a dark theme can be seen
// while the light one is in use.
Preferences previewedLook(Preferences effective, const std::optional<std::string>& id, bool dark) {
  if (!id) return effective;
  (dark ? effective.darkTheme : effective.lightTheme) = *id;
  effective.appearance = dark ? ThemeAppearance::dark : ThemeAppearance::light;
  return effective;
}

Preferences pickedTheme(Preferences preferences, const std::string& id, bool dark) {
  (dark ? preferences.darkTheme : preferences.lightTheme) = id;
  return preferences;
}

std::vector<DeleteMenuEntry> deleteMenuEntries(const std::vector<Theme>& themes) {
  std::vector<const Theme*> sorted;
  for (const Theme& theme : themes) sorted.push_back(&theme);
  std::stable_sort(sorted.begin(), sorted.end(), [](const Theme* a, const Theme* b) {
    return localizedStandardCompare(a->name, b->name) < 0;
  });
  std::vector<DeleteMenuEntry> entries;
  for (const Theme* theme : sorted) {
    // Themes that share a name get their id added: two called "Dusk" with ids a and b appear as
    // "Dusk (a)" and "Dusk (b)".
    const bool shared = std::any_of(themes.begin(), themes.end(), [theme](const Theme& other) {
      return other.name == theme->name && other.id != theme->id;
    });
    entries.push_back({*theme, shared ? theme->name + " (" + theme->id + ")" : theme->name});
  }
  return entries;
}

std::string deleteConfirmationTitle(const Theme& theme) {
  return "Delete \u201c" + theme.name + "\u201d?";
}

std::string installedStatus(const Theme& theme) {
  return theme.name + " is now the " + (theme.dark ? "dark" : "light") + " theme.";
}

std::string glassPercentText(double glass, std::string_view locale) {
  return formatPercent(glass, 0, locale);
}

AppearanceImport::AppearanceImport(Workspace& m) : m_(m) {}

bool AppearanceImport::canImportAddress() const {
  return !importing_ && !trimmedSpace(address_).empty();
}

void AppearanceImport::importFromAddress() {
  if (importing_ || address_.empty()) return;
  importing_ = true;
  status_.clear();
  changed.emit();
  WorkspaceStore& store = m_.store();
  // Clears importing_ before anything is announced, so listeners already find the import over. The
  // address is emptied on success but kept on failure, ready for another try.
  const auto finish = [this](ThemeImport::DownloadResult result) {
    importing_ = false;
    if (auto* theme = std::get_if<Theme>(&result)) {
      address_.clear();
      install(*theme);
    } else {
      status_ = std::get<AppError>(result).message();
      changed.emit();
    }
  };
  try {
    download_ = ThemeImport::download(store.endpointSession(), store.scheduler(), address_, finish);
  } catch (const AppError& error) {
    // An error thrown while starting the download takes the same way as one reported later;
    // otherwise importing_ would stay true and block further imports.
    finish(error);
  }
}

void AppearanceImport::importFile() {
  const auto panels = m_.hooks().filePanels.lock();
  const auto file = panels ? panels->chooseFile("json") : std::nullopt;
  if (file) importFile(*file);
}

void AppearanceImport::importFile(const std::filesystem::path& file) {
  try {
    // One byte past the largest theme is enough for the conversion to refuse a larger file.
    std::string bytes(ThemeImport::largestThemeFile + 1, '\0');
    std::ifstream in(file, std::ios::binary);
    if (in) in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file shorter than the buffer sets the end-of-file flag along with the failure flag, which
    // is the normal case. Failure without end of file means that opening or reading went wrong.
    if (!in && !in.eof()) {
      throw AppError("The file “" + file.filename().string() + "” couldn’t be read.");
    }
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    install(ThemeImport::themeFromJSON(bytes, file.stem().string()));
  } catch (const AppError& error) {
    status_ = error.message();
    changed.emit();
  }
}

// Changes a copy and stores it whole, so the store sees one finished change. The status is
// announced after that.
void AppearanceImport::install(const Theme& theme) {
  Preferences next = m_.store().prefs().get();
  next.insertTheme(theme);
  m_.store().setPrefs(std::move(next));
  status_ = installedStatus(theme);
  changed.emit();
}

void AppearanceImport::deleteTheme(const Theme& theme) {
  Preferences next = m_.store().prefs().get();
  next.removeTheme(theme);
  m_.store().setPrefs(std::move(next));
  status_.clear();
  changed.emit();
}

} // namespace quorl

namespace quorl {

void AppearanceImport::confirmDelete(const Theme& theme) {
  const std::shared_ptr<Alerts>& alerts = m_.hooks().alerts;
  if (!alerts) return;
  const Alerts::Answer answer =
      alerts->ask(Alert{.message = deleteConfirmationTitle(theme),
                        .buttons = {{.title = "Delete", .destructive = true}, {.title = "Cancel"}},
                        .returnButton = 1});
  // Answers are indexes into the buttons: 0 is Delete. Return is tied to 1, Cancel, so pressing it
  // by habit deletes nothing.
  if (answer.button == 0) deleteTheme(theme);
}

} // namespace quorl
