#include "Quorl/App/Gallery.hpp"

#include "Quorl/Look/DockIcon.hpp"
#include "Quorl/Look/Widgets/DockIconArt.hpp"
#include "Quorl/Shell/TabModel.hpp"
#include "Quorl/Shell/Widgets/ChatTab.hpp"
#include "Quorl/Shell/Widgets/ChatWindow.hpp"
#include "Quorl/Shell/Widgets/WindowShell.hpp"
#include "Quorl/Shell/Widgets/WindowTabs.hpp"
#include "Quorl/Workspace/WindowPreferences.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Platform/AppError.hpp"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace quorl {

namespace {

// One window with `count` tabs, the last one selected.
GalleryScene tabs(std::string name, std::size_t count, ThemeAppearance appearance) {
  return {std::move(name), [count, appearance](GalleryStage& stage) {
            stage.setAppearance(appearance);
            stage.setTabCount(count);
          }};
}

// One menu of the menu bar, open over its window.
GalleryScene menu(std::string name, std::string title, ThemeAppearance appearance) {
  return {std::move(name),
          [title = std::move(title), appearance](GalleryStage& stage) {
            stage.setTabCount(1);
            stage.setAppearance(appearance);
            stage.openMenu(title);
          },
          GalleryScene::Grab::screen};
}

// The application icon at 256 pixels: the stock colours, or the colours of the theme the
// preferences choose for one appearance.
GalleryScene icon(std::string name, std::optional<bool> dark) {
  return {std::move(name), [](GalleryStage& stage) { stage.closeMenus(); },
          GalleryScene::Grab::picture,
          [dark](GalleryStage& stage) {
            const Preferences& prefs = stage.window().tab().workspace().store().prefs().get();
            const DockIcon::Variants variants =
                dark ? DockIcon::Variants::of(prefs) : DockIcon::Variants::stock();
            const DockIcon colors = variants.forAppearance(dark.value_or(false));
            return DockIconArt::icon(colors).pixmap(256, 256);
          }};
}

} // namespace

const std::vector<GalleryScene>& galleryScenes() {
  static const std::vector<GalleryScene> scenes = {
      {"window-light", [](GalleryStage& stage) { stage.setAppearance(ThemeAppearance::light); }},
      {"window-dark", [](GalleryStage& stage) { stage.setAppearance(ThemeAppearance::dark); }},
      {"screen-light", [](GalleryStage& stage) { stage.setAppearance(ThemeAppearance::light); },
       GalleryScene::Grab::screen},
      tabs("tabs-1-light", 1, ThemeAppearance::light),
      tabs("tabs-3-light", 3, ThemeAppearance::light),
      tabs("tabs-12-light", 12, ThemeAppearance::light),
      tabs("tabs-1-dark", 1, ThemeAppearance::dark),
      tabs("tabs-3-dark", 3, ThemeAppearance::dark),
      tabs("tabs-12-dark", 12, ThemeAppearance::dark),
      menu("menu-chat-light", "Chat", ThemeAppearance::light),
      menu("menu-message-dark", "Message", ThemeAppearance::dark),
      menu("menu-view-light", "View", ThemeAppearance::light),
      icon("icon-stock", std::nullopt),
      icon("icon-theme-light", false),
      icon("icon-theme-dark", true),
  };
  return scenes;
}

ChatWindow& GalleryStage::window() const {
  ChatWindow* window = shell_.currentWindow();
  if (!window) throw AppError("The gallery has no window to show.");
  return *window;
}

void GalleryStage::setAppearance(ThemeAppearance appearance) const {
  Workspace& workspace = window().tab().workspace();
  WorkspaceStore& store = workspace.store();
  Preferences preferences = store.prefs().get();
  preferences.appearance = appearance;
  store.setPrefs(std::move(preferences));
  workspace.preferences().savePreferences();
}

void GalleryStage::setTabCount(std::size_t count) const {
  WindowTabs& strip = window().tabs();
  while (strip.count() < count) shell_.newTab(window().tab().workspace());
  while (strip.count() > count) {
    ChatTab* last = strip.items().back();
    shell_.closeTab(*last);
  }
  settle();
}

void GalleryStage::openMenu(const std::string& title) const {
  auto* bar = window().findChild<QMenuBar*>();
  if (!bar) throw AppError("The gallery’s window has no menu bar.");
  for (QAction* action : bar->actions()) {
    if (action->text().remove(QLatin1Char('&')).toStdString() != title) continue;
    bar->setActiveAction(action);
    settle();
    return;
  }
  throw AppError("The menu bar has no menu “" + title + "”.");
}

void GalleryStage::closeMenus() const {
  while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  settle();
}

void GalleryStage::settle() const {
  // Posted work can post more (a layout, then its paint); a quiet stretch of the loop ends it.
  QElapsedTimer quiet;
  quiet.start();
  QElapsedTimer total;
  total.start();
  while (quiet.elapsed() < 150 && total.elapsed() < 5000) {
    if (QCoreApplication::instance()->eventDispatcher()->processEvents(QEventLoop::AllEvents)) {
      quiet.restart();
    }
    QApplication::sendPostedEvents();
  }
}

std::vector<std::filesystem::path> runGallery(WindowShell& shell,
                                              const std::filesystem::path& folder,
                                              const std::vector<std::string>& only) {
  const auto& scenes = galleryScenes();
  for (const std::string& name : only) {
    if (std::none_of(scenes.begin(), scenes.end(),
                     [&](const GalleryScene& scene) { return scene.name == name; })) {
      throw AppError("The gallery has no scene “" + name + "”.");
    }
  }
  std::filesystem::create_directories(folder);
  GalleryStage stage(shell);
  std::vector<std::filesystem::path> written;
  for (const GalleryScene& scene : scenes) {
    if (!only.empty() && std::find(only.begin(), only.end(), scene.name) == only.end()) continue;
    ChatWindow& window = stage.window();
    window.resize(GalleryStage::width, GalleryStage::height);
    window.move(40, 40);
    window.show();
    window.raise();
    window.activateWindow();
    stage.settle();
    scene.setup(stage);
    stage.settle();
    QPixmap picture;
    if (scene.grab == GalleryScene::Grab::window) {
      picture = stage.window().grab();
    } else if (scene.grab == GalleryScene::Grab::picture) {
      picture = scene.picture(stage);
    } else {
      QScreen* screen = QGuiApplication::primaryScreen();
      if (!screen) throw AppError("The gallery has no screen to grab.");
      picture = screen->grabWindow(0);
    }
    const std::filesystem::path file = folder / (scene.name + ".png");
    if (picture.isNull() || !picture.save(QString::fromStdString(file.string()), "PNG")) {
      throw AppError("The gallery couldn’t write " + file.string() + ".");
    }
    written.push_back(file);
    stage.closeMenus();
  }
  return written;
}

} // namespace quorl
