#include "Quorl/Settings/Widgets/SettingsView.hpp"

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
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quorl {

namespace QUORL_FILE_SCOPE {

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
  return new GeneralPageView(m);
}

QString qText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace QUORL_FILE_SCOPE

using namespace QUORL_FILE_SCOPE;

SettingsView::SettingsView(Workspace& m, QWidget* parent) : QWidget(parent), m_(m), saving_(m) {
  setObjectName("settingsView");
  setMinimumSize(minimumContent);
  auto* split = new QSplitter(Qt::Horizontal, this);
  split->setChildrenCollapsible(false);
  split->setHandleWidth(1);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(split);

  sidebar_ = new QListWidget(split);
  sidebar_->setObjectName("settingsSidebar");
  sidebar_->setMinimumWidth(sidebarMinimum);
  sidebar_->setMaximumWidth(sidebarMaximum);
  sidebar_->setFrameShape(QFrame::NoFrame);
  sidebar_->setIconSize(QSize(16, 16));
  sidebar_->setSpacing(1);
  sidebar_->setFont(Appearance::interfaceFont(13));
  for (const SettingsPage page : settingsPages) {
    auto* row = new QListWidgetItem(qText(settingsPageTitle(page)), sidebar_);
    row->setSizeHint(QSize(sidebarIdeal, 28));
  }
  paintSidebarIcons();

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
  split->setStretchFactor(0, 0);
  split->setStretchFactor(1, 1);
  split->setSizes({sidebarIdeal, 540});

  connect(sidebar_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (row >= 0 && row < int(settingsPages.size())) m_.setSettingsPage(settingsPages[row]);
  });
  connect(&ApplicationLook::shared(), &ApplicationLook::changed, this,
          [this] { paintSidebarIcons(); });
  pageWatch_ =
      m_.settingsPage().changed.connect([this](const std::optional<SettingsPage>&) { showPage(); });
  showPage();
}

SettingsPage SettingsView::shownPage() const {
  return shownSettingsPage(m_.settingsPage().get());
}

QWidget* SettingsView::page(SettingsPage page) {
  const auto index = static_cast<std::size_t>(page);
  if (!built_[index]) {
    auto* scroll = new QScrollArea(pages_);
    scroll->setObjectName(qText(settingsPageTitle(page)));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(makePage(page, m_));
    pages_->addWidget(scroll);
    built_[index] = scroll;
  }
  return built_[index]->widget();
}

void SettingsView::showPage() {
  const SettingsPage shown = shownPage();
  title_->setText(qText(settingsPageTitle(shown)));
  page(shown);
  pages_->setCurrentWidget(built_[static_cast<std::size_t>(shown)]);
  // No row is selected until the window chose a page, though General shows.
  const std::optional<SettingsPage> chosen = m_.settingsPage().get();
  const QSignalBlocker quiet(sidebar_);
  if (chosen) {
    sidebar_->setCurrentRow(int(static_cast<std::size_t>(*chosen)));
  } else {
    sidebar_->setCurrentRow(-1);
    sidebar_->clearSelection();
  }
}

void SettingsView::paintSidebarIcons() {
  const QColor color = Appearance::color(Palette::Role::accent);
  for (std::size_t i = 0; i < settingsPages.size(); ++i) {
    sidebar_->item(int(i))->setIcon(
        settingsSymbolIcon(settingsPageSymbol(settingsPages[i]), color, 16));
  }
}

void SettingsView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  Appearance::apply(saving_.closingLook());
}

} // namespace quorl
