#pragma once

// The context menu of a branch tab. It watches the tab and takes part only in a secondary press
// or a primary press with Meta held (the Control-click of one-button mice), so every other press
// reaches the tab. The menu is built afresh at each opening from the latest menu value.

#include "Quorl/Transcript/BranchTabMenu.hpp"

#include <QObject>

#include <optional>

class QMenu;
class QMouseEvent;
class QWidget;

namespace quorl {

class BranchTabMenuTarget : public QObject {
  Q_OBJECT

 public:
  // Watches `tab`; lives as long as it.
  explicit BranchTabMenuTarget(QWidget* tab);

  void setMenu(std::optional<BranchTabMenu> menu) { menu_ = std::move(menu); }
  const std::optional<BranchTabMenu>& menu() const { return menu_; }
  // Whether a press opens the menu rather than reaching the tab.
  static bool claims(const QMouseEvent& event);
  // The menu as it stands now; none while there is no menu value.
  QMenu* buildMenu(QWidget* parent) const;

 Q_SIGNALS:
  // A menu was built and is about to show (tests read it here).
  void menuBuilt(QMenu* menu);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* tab_;
  std::optional<BranchTabMenu> menu_;
};

} // namespace quorl
