#include "Quorl/App/Gallery.hpp"

#include "Quorl/Shell/Widgets/ChatWindow.hpp"
#include "Quorl/Shell/Widgets/WindowShell.hpp"
#include "Quorl/Workspace/WindowPreferences.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Platform/AppError.hpp"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace quorl {

const std::vector<GalleryScene>& galleryScenes() {
  static const std::vector<GalleryScene> scenes = {
      {"window-light", [](GalleryStage& stage) { stage.setAppearance(ThemeAppearance::light); }},
      {"window-dark", [](GalleryStage& stage) { stage.setAppearance(ThemeAppearance::dark); }},
      {"screen-light", [](GalleryStage& stage) { stage.setAppearance(ThemeAppearance::light); },
       GalleryScene::Grab::screen},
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
  }
  return written;
}

} // namespace quorl
