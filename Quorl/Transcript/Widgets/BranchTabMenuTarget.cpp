/*
 * Turns a secondary press on a branch tab into a popup menu. The constructor puts an event filter
 * on the tab; the filter tests a press with `claims`, has `buildMenu` turn the current menu value
 * into a `QMenu`, announces it with `menuBuilt` and pops it up at the pointer. The `QMenu` is a
 * child of the tab and goes once it hides.
 */
#include "Quorl/Transcript/Widgets/BranchTabMenuTarget.hpp"

#include "Quorl/Workspace/Forks.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "QuorlCore/Model/ChatLink.hpp"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>

namespace quorl {

BranchTabMenuTarget::BranchTabMenuTarget(QWidget* tab) : QObject(tab), tab_(tab) {
  tab->installEventFilter(this);
  // The menu opens on the press; the platform's context-menu event would open a second one.
  tab->setContextMenuPolicy(Qt::PreventContextMenu);
}

bool BranchTabMenuTarget::claims(const QMouseEvent& event) {
  if (event.type() != QEvent::MouseButtonPress) return false;
  return event.button() == Qt::RightButton ||
         (event.button() == Qt::LeftButton && event.modifiers().testFlag(Qt::MetaModifier));
}

QMenu* BranchTabMenuTarget::buildMenu(QWidget* parent) const {
  if (!menu_) return nullptr;
  auto* menu = new QMenu(parent);
  // The value is copied into each action: the target may get a new value while the menu shows.
  const BranchTabMenu value = *menu_;
  for (const BranchTabMenu::Item& item : value.items()) {
    if (item.separator()) {
      menu->addSeparator();
      continue;
    }
    QAction* action = menu->addAction(QString::fromStdString(item.title));
    action->setEnabled(item.enabled);
    if (item.action == BranchTabMenu::Action::chooseRun) {
      action->setCheckable(true);
      action->setChecked(item.checked);
    }
    action->setData(QString::fromStdString(item.message));
    const BranchTabMenu::Action kind = *item.action;
    // A message coming back from `perform` is one whose public link is to be copied; an empty
    // result needs nothing more here.
    QObject::connect(action, &QAction::triggered, menu, [value, kind, id = item.message] {
      if (const std::optional<Message> link = value.perform(kind, id))
        value.workspace().forks().copyPublicLink(link->id);
    });
  }
  return menu;
}

bool BranchTabMenuTarget::eventFilter(QObject* watched, QEvent* event) {
  if (watched != tab_ || event->type() != QEvent::MouseButtonPress) return false;
  auto* press = static_cast<QMouseEvent*>(event);
  if (!claims(*press)) return false;
  QMenu* menu = buildMenu(tab_);
  // A claimed press is swallowed even when there is no menu, so it does not reach the tab as a
  // click.
  if (!menu) return true;
  // Deletion is deferred because Qt hides a menu before it emits the chosen action's `triggered`;
  // deleting it at once would lose the choice.
  QObject::connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
  Q_EMIT menuBuilt(menu);
  menu->popup(press->globalPosition().toPoint());
  return true;
}

} // namespace quorl
