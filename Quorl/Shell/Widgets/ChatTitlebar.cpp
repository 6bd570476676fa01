/*
 * Builds the bar's controls once in the constructor and from then on derives their place,
 * visibility and state in a single pass, refresh(), from the tab strip and the workspaces. Signals
 * of the workspaces and of the store's hub go through refreshLater(), which folds a burst into one
 * pass; a change of the strip or of the bar's width refreshes at once. Each pass matches the title
 * views to the tabs by identifier, lays them out, then writes the resulting frames back to the
 * tabs and the strip. Button presses act on the workspace selected at that moment, directly or
 * through the window shell.
 */
#include "Quorl/Shell/Widgets/ChatTitlebar.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Shell/TitlebarLayout.hpp"
#include "Quorl/Shell/Widgets/ChatTab.hpp"
#include "Quorl/Shell/Widgets/TitlebarTab.hpp"
#include "Quorl/Shell/Widgets/WindowShell.hpp"
#include "Quorl/Shell/Widgets/WindowTabs.hpp"
#include "Quorl/Workspace/ChatOpener.hpp"
#include "Quorl/Workspace/Drawers.hpp"
#include "Quorl/Workspace/Visits.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"

#include <QApplication>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <exception>

namespace quorl {
namespace {

// refresh() steps past the new-tab button by iconWidth, so that step and the fixed size set in
// button() have to stay equal.
constexpr int iconWidth = 22;
constexpr int iconHeight = 24;

// The parent owns the button. Without a focus policy, a click leaves the keyboard focus where it
// was.
QToolButton* button(QWidget* parent, const char* name, const QString& text) {
  auto* made = new QToolButton(parent);
  made->setObjectName(name);
  made->setText(text);
  made->setAutoRaise(true);
  made->setFocusPolicy(Qt::NoFocus);
  made->setFixedSize(iconWidth, iconHeight);
  return made;
}

// The same words serve as the accessible name, since a glyph such as "‹" tells a screen reader
// nothing.
void help(QToolButton* target, const QString& text) {
  target->setToolTip(text);
  target->setAccessibleName(text);
}

// Darkens the bar while the picture viewer covers the window, as if it were multiplied by a grey
// of 40 % white; presses go through to the bar.
class TitlebarShade : public QWidget {
 public:
  explicit TitlebarShade(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // Over an opaque bar a channel of 200 comes out as 80, while black stays black.
    painter.setCompositionMode(QPainter::CompositionMode_Multiply);
    painter.fillRect(rect(), QColor::fromRgbF(0.4f, 0.4f, 0.4f));
  }
};

// One waiting message anywhere in the tree is enough. The scan runs for each tab on every refresh.
bool awaitingTool(const Workspace& w) {
  const Tree& tree = w.tree().get();
  return std::any_of(tree.begin(), tree.end(),
                     [](const Message& m) { return m.state == RunState::awaitingTool; });
}

} // namespace

// The bar keeps a reference to the strip, so the strip has to outlive it.
ChatTitlebar::ChatTitlebar(WindowTabs& tabs, QWidget* parent) : QWidget(parent), tabs_(tabs) {
  setObjectName("chatTitlebar");
  setFixedHeight(static_cast<int>(TitlebarLayout::height));
  titles_ = new QScrollArea(this);
  titles_->setObjectName("titles");
  titles_->setFrameShape(QFrame::NoFrame);
  titles_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  titles_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The row keeps the width refresh() gives it, which may exceed the viewport; a resizable widget
  // would be fitted to the viewport instead.
  titles_->setWidgetResizable(false);
  titles_->viewport()->setAutoFillBackground(false);
  row_ = new QWidget;
  row_->setAutoFillBackground(false);
  // The scroll area takes ownership of the row, which was made without a parent.
  titles_->setWidget(row_);
  // The row scrolls by the wheel only, either way it turns; the frames written back follow it.
  titles_->viewport()->installEventFilter(this);
  QObject::connect(titles_->horizontalScrollBar(), &QScrollBar::valueChanged, this,
                   [this] { refreshLater(); });

  newTab_ = button(this, "newTab", QStringLiteral("+"));
  help(newTab_, QStringLiteral("New Tab"));
  QObject::connect(newTab_, &QToolButton::clicked, this, [this] {
    if (WindowShell* shell = tabs_.delegate()) shell->newTab(shown());
  });
  back_ = button(this, "back", QStringLiteral("‹"));
  help(back_, QStringLiteral("Back"));
  QObject::connect(back_, &QToolButton::clicked, this, [this] { shown().visits().stepVisit(-1); });
  forward_ = button(this, "forward", QStringLiteral("›"));
  help(forward_, QStringLiteral("Forward"));
  QObject::connect(forward_, &QToolButton::clicked, this,
                   [this] { shown().visits().stepVisit(1); });
  newChat_ = button(this, "newChat", QStringLiteral("✎"));
  help(newChat_, QStringLiteral("New Chat · Ctrl-click for a new tab"));
  QObject::connect(newChat_, &QToolButton::clicked, this, [this] { newChat(); });
  chats_ = button(this, "chats", QStringLiteral("Chats"));
  const QFont chatsFont = Appearance::interfaceFont(12, FontWeight::medium);
  chats_->setFont(chatsFont);
  // The text's advance is rounded up and gets 12 points of padding: 33.4 gives 34 + 12 = 46. This
  // replaces the icon width set by button().
  chats_->setFixedWidth(static_cast<int>(std::ceil(
                            QFontMetricsF(chatsFont).horizontalAdvance(QStringLiteral("Chats")))) +
                        12);
  help(chats_, QStringLiteral("Browse and search chats"));
  QObject::connect(chats_, &QToolButton::clicked, this, [this] {
    Workspace& w = shown();
    // A second press closes the chat list; with another kind of drawer open, the press asks for
    // the chat list instead.
    if (w.drawer().get() && w.drawer().get()->isChatList()) {
      w.closeDrawer();
    } else {
      w.drawers().openDrawer(Drawer{.kind = Drawer::Kind::chats});
    }
  });
  // It gets its help text in refresh(), as the words depend on whether the inspector is shown.
  inspector_ = button(this, "inspector", QStringLiteral("◨"));
  QObject::connect(inspector_, &QToolButton::clicked, this, [this] {
    Workspace& w = shown();
    // An open drawer takes the press: it closes, and the inspector is toggled only by a press made
    // while no drawer is open.
    if (w.drawer().get()) {
      w.closeDrawer();
    } else {
      w.drawers().toggleInspector();
    }
  });

  shade_ = new TitlebarShade(this);
  shade_->hide();

  // The strip may have gained or lost a tab, so the watches are rebuilt along with the layout.
  QObject::connect(&tabs_, &WindowTabs::changed, this, [this] {
    watchWorkspaces();
    refresh();
  });
  watchWorkspaces();
  refresh();
}

ChatTitlebar::~ChatTitlebar() = default;

// Looked up anew on each call, so the button handlers follow the selection; don't keep the
// reference past a change of tab.
Workspace& ChatTitlebar::shown() const {
  return tabs_.selected().workspace();
}

QString ChatTitlebar::selectedTitle() const {
  return QString::fromStdString(shown().editor().get().chat.title);
}

// Null for an unknown tab and also for a view that has been destroyed, whose guarded pointer is
// then empty.
TitlebarTab* ChatTitlebar::titleOf(const std::string& tab) const {
  const auto found = titleViews_.find(tab);
  return found == titleViews_.end() ? nullptr : found->second.data();
}

// Drops the old connections first; otherwise each change of the strip would add another full set.
// Background tabs are watched too, because their titles and marks are in the bar as well.
void ChatTitlebar::watchWorkspaces() {
  watches_.clear();
  // Takes whatever arguments a signal carries and ignores them, so one handler fits all of these
  // signals.
  const auto later = [this](const auto&...) { refreshLater(); };
  for (ChatTab* tab : tabs_.items()) {
    Workspace& w = tab->workspace();
    watches_.emplace_back(w.editor().changed.connect(later));
    watches_.emplace_back(w.tree().changed.connect(later));
    watches_.emplace_back(w.drawer().changed.connect(later));
    watches_.emplace_back(w.inspector().changed.connect(later));
    watches_.emplace_back(w.lightbox().changed.connect(later));
    watches_.emplace_back(w.visits().index().changed.connect(later));
    watches_.emplace_back(w.visits().entries().changed.connect(later));
  }
  // Replies start and end in the run queue; the hub tells of both.
  ChangeHub& hub = shown().store().changes();
  watches_.emplace_back(hub.messagesAdded.connect(later));
  watches_.emplace_back(hub.messageChanged.connect(later));
  watches_.emplace_back(hub.runsSettled.connect(later));
}

bool ChatTitlebar::eventFilter(QObject* watched, QEvent* event) {
  // A scroll area gives an upright wheel to its vertical bar, which this row never has: the
  // horizontal bar takes every turn.
  if (watched == titles_->viewport() && event->type() == QEvent::Wheel) {
    QCoreApplication::sendEvent(titles_->horizontalScrollBar(), event);
    // Swallowed here, so the scroll area doesn't handle the same turn a second time.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// Five signals in a row lead to one refresh on the next turn of the event loop. The flag is
// cleared before the refresh, so a change raised during it can queue another pass. The timer is
// bound to the bar and doesn't fire once the bar is gone.
void ChatTitlebar::refreshLater() {
  if (refreshPending_) return;
  refreshPending_ = true;
  QTimer::singleShot(0, this, [this] {
    refreshPending_ = false;
    refresh();
  });
}

void ChatTitlebar::newChat() {
  Workspace& w = shown();
  // The clicked signal carries no modifiers, so the keyboard state is asked for here.
  if (QApplication::keyboardModifiers() & Qt::ControlModifier) {
    if (WindowShell* shell = tabs_.delegate()) shell->newTab(w);
    return;
  }
  // Resolving or opening the chat may throw, and an exception must not pass through Qt's event
  // loop; the user gets its text as a notice.
  try {
    w.opening().openChat(w.opening().resolve(ChatDestination{ChatDestination::Blank{}}));
  } catch (const std::exception& e) {
    w.showNotice(e.what());
  }
}

// Can be run at any time and as often as needed: it reads the current state and keeps little of
// its own. The order matters, since the views must be placed before their frames are written back
// and before the row is scrolled.
void ChatTitlebar::refresh() {
  const std::vector<ChatTab*> tabs = tabs_.items();
  const std::size_t count = tabs.size();
  Workspace& w = shown();

  // Views of tabs that left go; those that stay keep their hover and unseen state.
  for (auto it = titleViews_.begin(); it != titleViews_.end();) {
    const bool kept =
        std::any_of(tabs.begin(), tabs.end(), [&](ChatTab* tab) { return tab->id() == it->first; });
    // An entry whose view was destroyed goes as well, and the loop below then makes a new view if
    // the tab is still there.
    if (kept && it->second) {
      ++it;
    } else {
      if (it->second) {
        // Deletion waits for the event loop, as the view may be in the middle of its own mouse
        // handler; hiding takes it off the bar at once.
        it->second->hide();
        it->second->deleteLater();
      }
      it = titleViews_.erase(it);
    }
  }

  // Both buttons appear as soon as one direction is open, and the closed direction is only
  // disabled further down. This keeps them from shifting as the user steps to either end.
  const bool history = w.visits().nextVisit(-1) || w.visits().nextVisit(1);
  // Measured in semibold, the weight of the selected title, so a title's measured width doesn't
  // change when it is selected.
  const QFontMetricsF metrics(Appearance::interfaceFont(12, FontWeight::semibold));
  std::vector<double> titleWidths;
  for (ChatTab* tab : tabs) {
    titleWidths.push_back(metrics.horizontalAdvance(
        QString::fromStdString(tab->workspace().editor().get().chat.title)));
  }
  const TitlebarLayout::Tabs laid = TitlebarLayout::lay(width(), history, titleWidths);

  const int top = static_cast<int>((TitlebarLayout::height - TitlebarLayout::tabHeight) / 2);
  double x = 0;
  for (std::size_t i = 0; i < count; ++i) {
    ChatTab* tab = tabs[i];
    // Makes an empty entry for a new tab, which the next lines fill.
    QPointer<TitlebarTab>& title = titleViews_[tab->id()];
    if (!title) {
      title = new TitlebarTab(*tab, row_);
      // A child added to a parent that is already visible stays hidden until it is shown.
      title->show();
    }
    const Workspace& tw = tab->workspace();
    const std::string& chat = tw.editor().get().chat.id;
    // Numbers count from 1, and a lone tab gets none.
    title->update(QString::fromStdString(tw.editor().get().chat.title),
                  count >= 2 ? std::optional<std::size_t>(i + 1) : std::nullopt,
                  tab == &tabs_.selected(), tab == tabs_.dropTarget(),
                  tw.store().runQueue().hasReplies(chat), awaitingTool(tw));
    // x stays fractional and is rounded only for the geometry. Summing rounded widths would let
    // the error grow: 1.2 points over three titles 33.4 wide.
    title->setGeometry(static_cast<int>(std::round(x)), 0,
                       static_cast<int>(std::round(laid.widths[i])),
                       static_cast<int>(TitlebarLayout::tabHeight));
    x += laid.widths[i] + TitlebarLayout::spacing;
  }
  // The loop adds a gap after every title, so the last one is taken off again; with no tabs the
  // width is zero.
  const double rowWidth = std::max(0.0, x - (count ? TitlebarLayout::spacing : 0));
  row_->resize(static_cast<int>(std::ceil(rowWidth)), static_cast<int>(TitlebarLayout::tabHeight));

  double left = TitlebarLayout::rowInset;
  titles_->setGeometry(static_cast<int>(left), top, static_cast<int>(std::ceil(laid.titlesWidth)),
                       static_cast<int>(TitlebarLayout::tabHeight));
  left += laid.titlesWidth + TitlebarLayout::spacing;
  newTab_->setVisible(count >= 2);
  if (count >= 2) {
    newTab_->move(static_cast<int>(left), top);
    left += iconWidth + TitlebarLayout::spacing;
  }

  // From the right edge inwards.
  double right = width() - TitlebarLayout::rowInset;
  // Steps by the button's own width, because "Chats" is wider than an icon.
  const auto placeRight = [&](QToolButton* item) {
    right -= item->width();
    item->move(static_cast<int>(right), top);
    right -= TitlebarLayout::spacing;
  };
  // The calls run opposite to the order on screen, which from the left reads back, forward, new
  // chat, Chats, inspector.
  placeRight(inspector_);
  placeRight(chats_);
  placeRight(newChat_);
  back_->setVisible(history);
  forward_->setVisible(history);
  if (history) {
    placeRight(forward_);
    placeRight(back_);
  }
  back_->setEnabled(w.visits().nextVisit(-1).has_value());
  forward_->setEnabled(w.visits().nextVisit(1).has_value());
  inspector_->setEnabled(!w.isInTrash());
  help(inspector_,
       w.inspector().get() ? QStringLiteral("Hide inspector") : QStringLiteral("Show inspector"));

  shade_->setGeometry(rect());
  shade_->setVisible(w.lightbox().get().has_value());
  shade_->raise();

  // The frames hit tests and drags read, in this bar's coordinates.
  for (ChatTab* tab : tabs) {
    if (TitlebarTab* title = titleOf(tab->id())) {
      // The mapping includes the row's scroll offset, so a title scrolled out of sight gets a
      // frame that lies beyond the titles area.
      tab->setTitleFrame(QRectF(title->mapTo(this, QPoint(0, 0)), QSizeF(title->size())));
    }
  }
  tabs_.setTitlesFrame(QRectF(titles_->geometry()));
  if (TitlebarTab* title = titleOf(tabs_.selected().id());
      title && scrolledTo_ != tabs_.selected().id()) {
    // The frames written above predate this scroll. If the bar's value changes, its signal queues
    // another refresh, which writes them again.
    titles_->ensureWidgetVisible(title, 0, 0);
    scrolledTo_ = tabs_.selected().id();
  }

  if (QWidget* window = this->window(); window && window->isWindow()) {
    window->setWindowTitle(selectedTitle());
  }
}

void ChatTitlebar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Not deferred, so the controls keep to the right edge while the window is being resized.
  refresh();
}

void ChatTitlebar::mousePressEvent(QMouseEvent* event) {
  // The empty stretch moves the window, as a title bar does.
  if (event->button() == Qt::LeftButton) {
    if (QWindow* handle = window()->windowHandle()) {
      // Returns false where the platform can't start a move; the press then takes the ordinary
      // way.
      if (handle->startSystemMove()) return;
    }
  }
  QWidget::mousePressEvent(event);
}

} // namespace quorl
