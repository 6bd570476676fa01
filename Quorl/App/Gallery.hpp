#pragma once

// The gallery: named scenes of the running application, each grabbed into a PNG, so a reviewer
// sees the window without running it. A scene is one entry of the table in Gallery.cpp: its name
// (the file's, without ".png"), a setup run inside the application, and what to grab. Every scene
// starts on the current window at a fixed size; scenes leave behind what they change, so each one
// sets everything it depends on (the appearance, the tabs) itself.

#include "QuorlCore/Rendering/Theme.hpp"

#include <QPixmap>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quorl {

class ChatWindow;
class FormulaImages;
class Scheduler;
class WindowShell;

// What a scene's setup reaches of the application.
class GalleryStage {
 public:
  // Every window's grabbed size, so a figure does not depend on the last session's frame.
  static constexpr int width = 1000;
  static constexpr int height = 700;

  GalleryStage(WindowShell& shell, Scheduler& scheduler, FormulaImages* formulas)
      : shell_(shell), scheduler_(scheduler), formulas_(formulas) {}

  WindowShell& shell() const { return shell_; }
  Scheduler& scheduler() const { return scheduler_; }
  // The application's formula images; none typesets nothing.
  FormulaImages* formulas() const { return formulas_; }
  // The current chat window.
  ChatWindow& window() const;
  // Sets the appearance in the preferences and saves them, as the settings window does.
  void setAppearance(ThemeAppearance appearance) const;
  // Runs the event loop until posted work, layouts and paints have settled.
  void settle() const;
  // Opens new tabs in the current window, or closes the last ones, until it holds `count`.
  void setTabCount(std::size_t count) const;
  // Opens the current window's menu of that title, as a click on the menu bar does.
  void openMenu(const std::string& title) const;
  // Closes every open menu.
  void closeMenus() const;
  // Settles until the formula images have answered every formula asked for (at most `limit` ms).
  void settleFormulas(int limit = 30000) const;

 private:
  WindowShell& shell_;
  Scheduler& scheduler_;
  FormulaImages* formulas_;
};

struct GalleryScene {
  enum class Grab {
    // The current window's contents (`QWidget::grab`).
    window,
    // The whole screen (`QScreen::grabWindow(0)`): menus, the tray and windows together.
    screen,
    // What the scene's `picture` draws (an icon, say).
    picture,
  };

  std::string name;
  std::function<void(GalleryStage&)> setup;
  Grab grab = Grab::window;
  // For `Grab::picture`.
  std::function<QPixmap(GalleryStage&)> picture;
};

// The table of scenes, in the order they are taken.
const std::vector<GalleryScene>& galleryScenes();

// Takes the scenes named in `only` (every scene when empty) and writes `<folder>/<name>.png`;
// returns the files written. Fails with an AppError naming an unknown scene or a file that could
// not be written.
std::vector<std::filesystem::path> runGallery(WindowShell& shell, Scheduler& scheduler,
                                              FormulaImages* formulas,
                                              const std::filesystem::path& folder,
                                              const std::vector<std::string>& only);

} // namespace quorl
