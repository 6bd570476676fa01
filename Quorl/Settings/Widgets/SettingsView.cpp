/*
 * Shows a sidebar of pages beside the current page, with the workspace's settings page as the one
 * state both follow. Choosing a row writes its page to the workspace, whose change signal runs
 * showPage(); that sets the title, builds the page if needed and marks the row. Sidebar rows
 * follow the order of settingsPages while built_ and the marked row use the enum's number, so the
 * enum's values must match the positions in that list.
 */
#include "Quorl/Settings/Widgets/SettingsView.hpp"

#include "Quorl/Settings/Widgets/SettingsForm.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Settings/Widgets/AppearancePageView.hpp"
#include "Quorl/Settings/Widgets/ConnectionsPageView.hpp"
#include "Quorl/Settings/Widgets/GeneralPageView.hpp"
#include "Quorl/Settings/Widgets/SettingsSymbols.hpp"
#include "Quorl/Settings/Widgets/StoragePageView.hpp"
#include "Quorl/Settings/Widgets/TypographyPageView.hpp"
#include "Quorl/Workspace/Workspace.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace quorl {

namespace {

QWidget* makePage(SettingsPage page, Workspace& m) {
  switch (page) {
  case SettingsPage::general:
    return new GeneralPageView(m);
  case SettingsPage::appearance:
    return new AppearancePageView(m);
  case SettingsPage::typography:
    return new TypographyPageView(m);
  case SettingsPage::openRouter:
    return new ConnectionsPageView(m);
  case SettingsPage::storage:
    return new StoragePageView(m);
  }
  // Reached only by a value outside the cases above. The switch has no default, so a compiler that
  // checks enum switches can point out a page added without a view.
  return new GeneralPageView(m);
}

// A sidebar row: the page's symbol and title, on a rounded highlight while it is the chosen page.
class SidebarRow : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    // The list uses one painter for its rows, so pen, font and render hints must not carry over to
    // the next one.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF row = QRectF(option.rect).adjusted(8, 1, -8, -1);
    const bool chosen = option.state & QStyle::State_Selected;
    // Selection is tested before hover, so the chosen row keeps its highlight under the mouse.
    if (chosen) {
      QPainterPath shape;
      shape.addRoundedRect(row, 6, 6);
      painter->fillPath(shape, Appearance::color(Palette::Role::selection));
    } else if (option.state & QStyle::State_MouseOver) {
      QPainterPath shape;
      shape.addRoundedRect(row, 6, 6);
      painter->fillPath(shape, Appearance::color(Palette::Role::hover));
    }
    // The row number is used as an index without a check, so this delegate fits only a list filled
    // from settingsPages in order.
    const auto page = settingsPages[static_cast<std::size_t>(index.row())];
    paintSettingsSymbol(*painter, QRectF(row.left() + 8, row.center().y() - 8, 16, 16),
                        settingsPageSymbol(page), Appearance::color(Palette::Role::accent));
    painter->setFont(option.font);
    painter->setPen(Appearance::color(Palette::Role::ink));
    // The text starts at 32: 8 before the symbol, 16 for the symbol and 8 after it.
    painter->drawText(row.adjusted(32, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft,
                      index.data(Qt::DisplayRole).toString());
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    // The smallest sidebar width is given, so rows never ask for more room than the list has; a
    // font height of 16 makes a row 30 high.
    return {SettingsView::sidebarMinimum, QFontMetrics(option.font).height() + 14};
  }
};

} // namespace

SettingsView::SettingsView(Workspace& m, QWidget* parent) : QWidget(parent), m_(m), saving_(m) {
  setObjectName("settingsView");
  setMinimumSize(minimumContent);
  auto* split = new QSplitter(Qt::Horizontal, this);
  // Dragging the handle can narrow the sidebar to its minimum but not fold it away.
  split->setChildrenCollapsible(false);
  split->setHandleWidth(1);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(split);

  sidebarColumn_ = new QWidget(split);
  sidebarColumn_->setAutoFillBackground(true);
  sidebarColumn_->setMinimumWidth(sidebarMinimum);
  sidebarColumn_->setMaximumWidth(sidebarMaximum);
  auto* sideLayout = new QVBoxLayout(sidebarColumn_);
  sideLayout->setContentsMargins(0, 12, 0, 0);
  sidebar_ = new QListWidget(sidebarColumn_);
  sideLayout->addWidget(sidebar_);
  sidebar_->setObjectName("settingsSidebar");
  sidebar_->setMinimumWidth(sidebarMinimum);
  sidebar_->setMaximumWidth(sidebarMaximum);
  sidebar_->setFrameShape(QFrame::NoFrame);
  sidebar_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  sidebar_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  sidebar_->setMouseTracking(true);
  // The view does not own its delegate, so the list is also made its parent to have it deleted.
  sidebar_->setItemDelegate(new SidebarRow(sidebar_));
  sidebar_->setFont(Appearance::interfaceFont(13));
  for (const SettingsPage page : settingsPages) {
    // Constructing the item with the list as parent appends it, and the list then owns it.
    new QListWidgetItem(qText(settingsPageTitle(page)), sidebar_);
  }
  paintSidebar();

  auto* detail = new QWidget(split);
  auto* column = new QVBoxLayout(detail);
  column->setContentsMargins(0, 14, 0, 0);
  column->setSpacing(0);
  title_ = new QLabel(detail);
  title_->setObjectName("settingsTitle");
  title_->setTextFormat(Qt::PlainText);
  title_->setFont(Appearance::interfaceFont(15, FontWeight::bold));
  title_->setContentsMargins(30, 0, 20, 4);
  column->addWidget(title_);
  pages_ = new QStackedWidget(detail);
  column->addWidget(pages_, 1);
  // Extra width goes to the detail side when the window grows; the sidebar keeps its size until
  // the user drags the handle.
  split->setStretchFactor(0, 0);
  split->setStretchFactor(1, 1);
  split->setSizes({sidebarIdeal, 540});

  connect(sidebar_, &QListWidget::currentRowChanged, this, [this](int row) {
    // Row -1, meaning no current row, is ignored and leaves the workspace's page alone.
    if (row >= 0 && row < int(settingsPages.size())) m_.setSettingsPage(settingsPages[row]);
  });
  connect(&ApplicationLook::shared(), &ApplicationLook::changed, this, [this] { paintSidebar(); });
  pageWatch_ =
      m_.settingsPage().changed.connect([this](const std::optional<SettingsPage>&) { showPage(); });
  // The signal only tells of later changes, so the present page is shown once here.
  showPage();
}

SettingsPage SettingsView::shownPage() const {
  return shownSettingsPage(m_.settingsPage().get());
}

QWidget* SettingsView::page(SettingsPage page) {
  const auto index = static_cast<std::size_t>(page);
  // A page is built on its first visit and then kept, so later visits find the same widget with
  // its state. The result is the page itself; built_ holds the scroll area around it.
  if (!built_[index]) {
    auto* scroll = new QScrollArea(pages_);
    scroll->setObjectName(qText(settingsPageTitle(page)));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The page was made without a parent; the scroll area takes ownership of it here.
    scroll->setWidget(makePage(page, m_));
    pages_->addWidget(scroll);
    built_[index] = scroll;
  }
  return built_[index]->widget();
}

void SettingsView::showPage() {
  const SettingsPage shown = shownPage();
  title_->setText(qText(settingsPageTitle(shown)));
  // Called for its effect: it fills the built_ entry that the next line reads.
  page(shown);
  pages_->setCurrentWidget(built_[static_cast<std::size_t>(shown)]);
  // No row is selected until the window chose a page, though General shows.
  const std::optional<SettingsPage> chosen = m_.settingsPage().get();
  // Marking the row would otherwise emit currentRowChanged and write the page back to the
  // workspace that is just reporting it.
  const QSignalBlocker quiet(sidebar_);
  if (chosen) {
    sidebar_->setCurrentRow(int(static_cast<std::size_t>(*chosen)));
  } else {
    sidebar_->setCurrentRow(-1);
    // The highlight is painted from the selected state, so the selection is cleared along with the
    // current row.
    sidebar_->clearSelection();
  }
}

void SettingsView::paintSidebar() {
  QPalette palette = sidebar_->palette();
  palette.setColor(QPalette::Base, Appearance::color(Palette::Role::panel));
  palette.setColor(QPalette::Window, Appearance::color(Palette::Role::panel));
  sidebar_->setPalette(palette);
  sidebarColumn_->setPalette(palette);
  // The delegate looks up its colours while painting, so the rows need a repaint to take on a new
  // look.
  sidebar_->viewport()->update();
}

void SettingsView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // A hide event also comes when the view is hidden but not destroyed, so this can run several
  // times in the view's life.
  Appearance::apply(saving_.closingLook());
}

} // namespace quorl
