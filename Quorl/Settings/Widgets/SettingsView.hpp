#pragma once

// The settings window's content for one window's workspace: a sidebar of the five pages and the
// chosen page under its title. The sidebar follows and sets the workspace's chosen page, each
// page is built the first time it shows and kept (with what was typed on it) while this view
// lives, and every change of the preferences while it lives is saved once (SettingsSaving).
// Closing the window applies the look again.

#include "Quorl/Settings/SettingsSaving.hpp"
#include "Quorl/Workspace/SettingsPage.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <QWidget>

#include <array>
#include <memory>

class QLabel;
class QListWidget;
class QScrollArea;
class QStackedWidget;

namespace quorl {

class Workspace;

class SettingsView : public QWidget {
 public:
  static constexpr int sidebarMinimum = 150;
  static constexpr int sidebarIdeal = 170;
  static constexpr int sidebarMaximum = 200;
  static constexpr QSize minimumContent{610, 400};

  explicit SettingsView(Workspace& m, QWidget* parent = nullptr);

  Workspace& workspace() const { return m_; }
  // The page on show and its widget (built now if it was not).
  SettingsPage shownPage() const;
  QWidget* page(SettingsPage page);
  QListWidget* sidebar() const { return sidebar_; }
  QLabel* title() const { return title_; }

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  void showPage();
  void paintSidebar();

  Workspace& m_;
  SettingsSaving saving_;
  QWidget* sidebarColumn_ = nullptr;
  QListWidget* sidebar_ = nullptr;
  QLabel* title_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  std::array<QScrollArea*, settingsPages.size()> built_{};
  ScopedConnection pageWatch_;
};

} // namespace quorl
