#pragma once

// What the application wears around its windows: the look made the application's, each window's
// menu bar, the key filter through which every key is routed, the status item (a tray icon
// while the desktop has a tray and the preference asks for it) and the icon in the chosen
// theme's colours. Set up when the first chat window opens; it follows every save of the
// preferences and the desktop's light or dark.

#include "Quorl/Look/DockIcon.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QSystemTrayIcon;
class QMenu;

namespace quorl {

class ChatWindow;
struct CommandWindow;
class KeyMonitor;
struct KeyFocus;
class LeaderDrawer;
class MainMenu;
class UserDefaults;
class WindowShell;
class Workspace;

class AppChrome : public QObject {
  Q_OBJECT

 public:
  struct Hooks {
    // Quits through the delegate's question about unsaved edits.
    std::function<void()> quit;
    // The application's defaults, where the icon's colours are remembered; none remembers none.
    std::shared_ptr<UserDefaults> defaults;
  };

  AppChrome(WindowShell& shell, Hooks hooks);
  ~AppChrome() override;

  // The first chat window of the process opened: the look, the observers, the key filter, the
  // status item and the icon.
  void firstWindow(ChatWindow& window);
  // Every chat window gets a menu bar of its own (the desktop has no global one).
  void windowOpened(ChatWindow& window);

  // The preferences were saved or replaced: the look, the status item and the icon follow.
  void applyPreferences();
  void updateStatusItem();
  void updateDockIcon();

  // What the window shell holds around the current workspace, as commands read it.
  CommandWindow commandWindow();

  QSystemTrayIcon* statusItem() const { return statusItem_.get(); }

 Q_SIGNALS:
  // The icon drawn in the newest colours became the windows' icon.
  void iconApplied();

 public:
  const std::optional<DockIcon::Variants>& appliedIcon() const { return icon_; }

 private:
  // What the key chain must know of the view the key is aimed at.
  static KeyFocus keyFocus(QObject* receiver);
  Workspace* current() const;
  LeaderDrawer& leaderDrawer(const Workspace& workspace);
  void runCommandFromStatusItem(const char* identifier);

  WindowShell& shell_;
  Hooks hooks_;
  std::unique_ptr<KeyMonitor> keys_;
  std::vector<std::unique_ptr<MainMenu>> menus_;
  std::unique_ptr<QSystemTrayIcon> statusItem_;
  std::unique_ptr<QMenu> statusMenu_;
  std::map<const Workspace*, std::unique_ptr<LeaderDrawer>> leaderDrawers_;
  // The icon colours last applied, light and dark; none before the first.
  std::optional<DockIcon::Variants> icon_;
  std::optional<bool> iconDark_;
  std::uint64_t iconGeneration_ = 0;
  // The first window's workspace, current only once its window shows.
  std::weak_ptr<Workspace> first_;
  ScopedConnection preferencesWatch_;
  bool setUp_ = false;
};

} // namespace quorl
