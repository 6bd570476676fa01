/*
 * Keeps the tabs of one chat window and carries out what inserting, closing, moving and selecting
 * them means for the widgets. `strip_` holds the order, the selection and the drop target as ids,
 * while `tabs_` maps the same ids to the tabs it shares ownership of, so the two have to change
 * together. A change of selection ends in `show`, which swaps the visible pane, updates the strip
 * and tells the delegate. `install` has to run once before there is a title bar, and without a
 * window both it and `show` do nothing.
 */
#include "Quorl/Shell/Widgets/WindowTabs.hpp"

#include "Quorl/Shell/TitlebarLayout.hpp"
#include "Quorl/Shell/Widgets/ChatTab.hpp"
#include "Quorl/Shell/Widgets/ChatTitlebar.hpp"
#include "Quorl/Shell/Widgets/ChatWindow.hpp"
#include "Quorl/Shell/Widgets/WindowShell.hpp"
#include "Quorl/Workspace/Workspace.hpp"

#include <QResizeEvent>

namespace quorl {

void WindowTabs::Content::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Only the direct children are panes; a recursive search would also stretch the widgets inside
  // them to the full rectangle.
  for (QWidget* pane : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    pane->setGeometry(rect());
  }
}

WindowTabs::WindowTabs(std::shared_ptr<ChatTab> tab, ChatWindow* window, WindowShell* delegate)
    : strip_(tab->id()), window_(window), delegate_(delegate), content_(new Content) {
  content_->setObjectName("content");
  adopt(*tab);
  // `std::move` is only a cast here: the pointer is emptied inside the assignment, after
  // `tab->id()` has been read for the key.
  tabs_[tab->id()] = std::move(tab);
  const auto announce = [this](const auto&) { Q_EMIT changed(); };
  watches_.emplace_back(strip_.items().changed.connect(announce));
  watches_.emplace_back(strip_.selected().changed.connect(announce));
  watches_.emplace_back(strip_.dropTarget().changed.connect(announce));
}

WindowTabs::~WindowTabs() {
  for (auto& [id, tab] : tabs_) {
    // A tab that another strip has adopted meanwhile points there, and that link must stay.
    if (tab->tabs() == this) tab->setTabs(nullptr);
  }
  // Panes belong to their tabs, which may outlive this strip (the kept workspace's).
  for (auto& [id, tab] : tabs_) {
    // Deleting `content_` deletes its child widgets, so panes still in it are taken out first. A
    // pane already moved to another window has a different parent and is left alone, and
    // `content_` itself is null if the window destroyed it earlier.
    if (QWidget* pane = tab->canvas(); pane && content_ && pane->parent() == content_) {
      pane->hide();
      pane->setParent(nullptr);
    }
  }
  delete content_.data();
}

ChatWindow* WindowTabs::window() const {
  return window_;
}

WindowShell* WindowTabs::delegate() const {
  return delegate_;
}

WindowTabs::Content& WindowTabs::content() const {
  return *content_;
}

ChatTitlebar* WindowTabs::titlebar() const {
  return titlebar_;
}

const std::string& WindowTabs::tabID(const ChatTab& tab) {
  return tab.id();
}

ChatTab* WindowTabs::find(const std::string& id) const {
  const auto found = tabs_.find(id);
  return found == tabs_.end() ? nullptr : found->second.get();
}

void WindowTabs::adopt(ChatTab& tab) {
  tab.setTabs(this);
}

void WindowTabs::install() {
  if (!window_) return;
  titlebar_ = new ChatTitlebar(*this);
  window_->install(titlebar_, content_);
  show(selected());
}

std::vector<ChatTab*> WindowTabs::items() const {
  std::vector<ChatTab*> shown;
  for (const std::string& id : strip_.items().get()) shown.push_back(find(id));
  return shown;
}

ChatTab& WindowTabs::selected() const {
  // Relies on the strip's selected id being a key of `tabs_`.
  return *find(strip_.selected().get());
}

ChatTab* WindowTabs::dropTarget() const {
  const auto& target = strip_.dropTarget().get();
  return target ? find(*target) : nullptr;
}

void WindowTabs::setDropTarget(ChatTab* tab) {
  // Null and a tab of another strip both clear the marker.
  strip_.setDropTarget(tab && contains(*tab) ? std::optional<std::string>(tab->id())
                                             : std::nullopt);
}

void WindowTabs::insert(std::shared_ptr<ChatTab> tab, std::optional<std::size_t> index,
                        bool selecting) {
  ChatTab& inserted = *tab;
  adopt(inserted);
  // Stored before the strip learns the id, so that a listener calling `items()` on the strip's
  // change finds the tab and not null.
  tabs_[inserted.id()] = std::move(tab);
  strip_.insert(inserted.id(), index);
  if (selecting) show(inserted);
}

std::shared_ptr<ChatTab> WindowTabs::close(ChatTab& tab) {
  // The strip decides first; when it refuses, nothing has been touched yet.
  const std::optional<TabStrip::Removal> removal = strip_.close(tab.id());
  if (!removal) return nullptr;
  auto found = tabs_.find(tab.id());
  std::shared_ptr<ChatTab> removed = std::move(found->second);
  tabs_.erase(found);
  if (removal->show) show(*find(*removal->show));
  // `show` cannot hide this pane, as the tab is no longer in `tabs_`. Unparenting lets the pane
  // leave with its tab instead of being destroyed with `content_`.
  if (QWidget* pane = removed->canvas()) {
    pane->hide();
    pane->setParent(nullptr);
  }
  removed->setTabs(nullptr);
  return removed;
}

std::shared_ptr<ChatTab> WindowTabs::share(const ChatTab& tab) const {
  const auto found = tabs_.find(tab.id());
  return found == tabs_.end() ? nullptr : found->second;
}

void WindowTabs::move(ChatTab& tab, std::size_t index) {
  strip_.move(tab.id(), index);
}

void WindowTabs::select(const Workspace& workspace) {
  for (ChatTab* tab : items()) {
    if (&tab->workspace() != &workspace) continue;
    // A tab already shown is not shown again, which spares it the focus change and `bumpFocus`.
    if (tab->id() != strip_.selected().get()) show(*tab);
    return;
  }
}

void WindowTabs::selectAdjacent(int offset) {
  if (const auto next = strip_.adjacent(offset)) show(*find(*next));
}

void WindowTabs::show(ChatTab& tab) {
  if (!window_) return;
  const std::string& previous = strip_.selected().get();
  // Has to precede `strip_.select`, after which the strip no longer names the tab whose pane is to
  // be hidden. Focus is cleared first because Qt hands it to another widget when the focused one
  // is hidden.
  if (previous != tab.id()) {
    if (QWidget* focused = window_->focusWidget()) focused->clearFocus();
    if (ChatTab* shown = find(previous); shown && shown->canvas()) shown->canvas()->hide();
  }
  strip_.select(tab.id());
  window_->setWindowTitle(QString::fromStdString(tab.workspace().editor().get().chat.title));
  QWidget* pane = tab.canvas();
  // Reparenting hides a widget, hence the `show` that follows. The geometry is set by hand because
  // `Content::resizeEvent` would size the pane only at the next resize.
  if (pane->parent() != content_.data()) {
    pane->setParent(content_);
    pane->setGeometry(content_->rect());
  }
  pane->show();
  pane->raise();
  // Showing a tab in a window that is not active leaves the delegate's selection as it is.
  if (window_->isActiveWindow() && delegate_) delegate_->select(tab.workspace());
  if (!tab.workspace().drawer().get()) pane->setFocus(Qt::OtherFocusReason);
  tab.workspace().bumpFocus();
  // Also emitted when the selection stayed the same, as in the call from `install`.
  Q_EMIT changed();
}

ChatTab* WindowTabs::tabAt(QPoint global) const {
  if (!window_ || !titlebar_) return nullptr;
  const double x = titlebar_->mapFromGlobal(global).x();
  std::vector<double> rights;
  const std::vector<ChatTab*> tabs = items();
  // Collected in the order of `tabs`, because the index that comes back is used on that vector.
  for (ChatTab* tab : tabs) rights.push_back(tab->titleFrame().right());
  const auto at = TitlebarLayout::tabAt(x, rights, titlesFrame_.right());
  return at ? tabs[*at] : nullptr;
}

QRect WindowTabs::screenFrame() const {
  if (!window_ || !titlebar_) return {};
  return QRect(titlebar_->mapToGlobal(QPoint(0, 0)), titlebar_->size());
}

} // namespace quorl
