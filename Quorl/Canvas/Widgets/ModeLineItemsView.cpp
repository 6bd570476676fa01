/*
 * Keeps the controls of a mode line in step with the workspace. The constructor makes them all
 * once; `refresh` then reads a `ModeLineState`, derives the list of items from it and fills, shows
 * or hides each control to match. Clicks act on the workspace or open the requests menu, and the
 * workspace's signals lead back here. Changes to the window's data are gathered in `later_` into
 * one refresh, while the flag for shown warnings goes straight to `showPopover`. That flag and the
 * popover follow each other both ways, since a popup can also close by itself.
 */
#include "Quorl/Canvas/Widgets/ModeLineItemsView.hpp"

#include "Quorl/Canvas/Widgets/ChipButton.hpp"
#include "Quorl/Canvas/Widgets/SpendItemsView.hpp"
#include "Quorl/Canvas/Widgets/TargetBannerView.hpp"
#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Transcript/Widgets/CautionListView.hpp"
#include "Quorl/Transcript/Widgets/ModeLineView.hpp"
#include "Quorl/Workspace/BranchNavigation.hpp"
#include "Quorl/Workspace/Cautions.hpp"
#include "Quorl/Workspace/DraftRecipe.hpp"
#include "Quorl/Workspace/DraftTargets.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Tools/MCPRegistry.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

#include <utility>

namespace quorl {

namespace {

using ChipKind = ModeLineChip::Kind;

// The popover's frame: it tells the window when it closes, whoever closed it.
class CautionPopover : public QFrame {
 public:
  // `Qt::Popup` makes it a window of its own that Qt closes on a click outside, without any call
  // from this code.
  CautionPopover(std::function<void()> closed, QWidget* parent)
      : QFrame(parent, Qt::Popup), closed_(std::move(closed)) {
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
  }

 protected:
  // Runs for a close by Qt as well as for a `hide()` from this code, which makes it the one place
  // to report from.
  void hideEvent(QHideEvent* event) override {
    QFrame::hideEvent(event);
    if (closed_) closed_();
  }

 private:
  std::function<void()> closed_;
};

QFont badgeFont() {
  QFont font = Appearance::interfaceFont(10, FontWeight::semibold);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
  return font;
}

} // namespace

ModeLineItemsView::ModeLineItemsView(std::shared_ptr<Workspace> workspace, ModeLineView* line)
    : QObject(line), workspace_(std::move(workspace)), line_(line) {
  badge_ = new QLabel;
  badge_->setTextFormat(Qt::PlainText);
  badge_->setFont(badgeFont());
  badge_->setAccessibleName(QStringLiteral("Mode"));
  badge_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  line->addControl(badge_, true);

  spend_ = new SpendItemsView;
  line->addControl(spend_, true, 2);

  auto* jump = new ChipButton;
  chips_[ChipKind::jumpToLatest] = jump;
  line->addControl(jump, true);
  connect(jump, &QAbstractButton::clicked, this,
          [this] { workspace_->navigation().scrollToEdge(true); });

  banner_ = new TargetBannerView;
  line->addControl(banner_, true, 1);
  banner_->setJump([this] {
    // The target is looked up at the click, not when the banner was filled, and may be gone by
    // then.
    if (const Message* target = workspace_->navigation().visibleTargetMessage())
      workspace_->navigation().showBranch(*target, true);
  });
  banner_->setDismiss([this] { workspace_->draftTargets().retargetToLatest(); });

  for (ChipKind kind :
       {ChipKind::models, ChipKind::instructions, ChipKind::effort, ChipKind::mcp, ChipKind::web}) {
    auto* chip = new ChipButton;
    chips_[kind] = chip;
    line->addControl(chip);
    connect(chip, &QAbstractButton::clicked, this, [this, chip] {
      // The chip's item is read at the click, so the handler goes by what the last refresh put
      // there. A drawer comes first; without one, the web chip toggles web search and the others
      // do nothing.
      const ModeLineChip& shown = chip->chip();
      if (shown.drawer)
        openChipDrawer(*workspace_, *shown.drawer);
      else if (shown.kind == ChipKind::web)
        DraftRecipe(*workspace_).toggleWebSearch();
    });
  }
  chips_[ChipKind::instructions]->setIconSize(9);
  chips_[ChipKind::effort]->setIconSize(9);
  chips_[ChipKind::mcp]->setIconSize(9);
  chips_[ChipKind::web]->setIconSize(10);
  chips_[ChipKind::jumpToLatest]->setIconSize(9);

  // The warnings chip and the requests menu stay together at the trailing edge.
  trailing_ = new QWidget;
  auto* group = new QHBoxLayout(trailing_);
  group->setContentsMargins(0, 0, 0, 0);
  group->setSpacing(2);
  // This chip and the next are children of `trailing_`, not of the line; `refresh` tests for that
  // before it sets a priority.
  auto* warnings = new ChipButton(trailing_);
  warnings->setIconSize(9);
  chips_[ChipKind::warnings] = warnings;
  group->addWidget(warnings, 0, Qt::AlignVCenter);
  auto* requests = new ChipButton(trailing_);
  requests->setIconSize(7);
  requests->setIconTrailing(true);
  chips_[ChipKind::requests] = requests;
  group->addWidget(requests, 0, Qt::AlignVCenter);
  trailing_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  line->addControl(trailing_);
  connect(warnings, &QAbstractButton::clicked, this, [this] {
    Cautions& cautions = workspace_->cautions();
    // Only the flag is flipped here; the popover opens or closes through the watch on it below.
    cautions.showWarnings(!cautions.warningsShown().get());
  });
  connect(requests, &QAbstractButton::clicked, this, [this, requests] {
    // Built anew for each click, so it lists the narrowings of the present draft. It is a child of
    // the button and would pile up there if it weren't deleted on closing.
    QMenu* menu = buildRequestsMenu(requests);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(requests->mapToGlobal(QPoint(0, requests->height())));
  });

  // A popup that closed by itself clears the flag here. The test ends the circle in the other
  // direction: a flag turned off hides the popover, whose report then finds nothing left to
  // change.
  popover_ = new CautionPopover(
      [this] {
        if (workspace_->cautions().warningsShown().get())
          workspace_->cautions().showWarnings(false);
      },
      line);
  auto* popoverLayout = new QVBoxLayout(popover_);
  popoverLayout->setContentsMargins(0, 0, 0, 0);
  cautionList_ = new CautionListView(popover_);
  cautionList_->setAccessibleName(QStringLiteral("Warnings"));
  cautionList_->setApply(
      [this](const Caution::Remedy& remedy) { workspace_->cautions().applyRemedy(remedy); });
  popoverLayout->addWidget(cautionList_);

  Workspace& w = *workspace_;
  WorkspaceStore& store = w.store();
  // Takes whatever arguments a signal carries, so one handler serves signals of different types.
  // One action may set off several of them, and a request for each still ends in a single refresh.
  const auto later = [this](const auto&...) { later_.request(); };
  watches_.push_back(w.draft().changed.connect(later));
  watches_.push_back(w.inspector().changed.connect(later));
  watches_.push_back(w.mode().changed.connect(later));
  watches_.push_back(w.editor().changed.connect(later));
  watches_.push_back(w.tree().changed.connect(later));
  watches_.push_back(w.branches().changed.connect(later));
  watches_.push_back(store.prefs().changed.connect(later));
  watches_.push_back(store.connections().changed.connect(later));
  watches_.push_back(store.catalog().changed.connect(later));
  watches_.push_back(store.mcp().changed.connect(later));
  // Not gathered like the others: the popover answers the flag at once, and `showPopover` does its
  // own refresh.
  watches_.push_back(
      w.cautions().warningsShown().changed.connect([this](bool shown) { showPopover(shown); }));
  // Stands last because it touches the badge, the banner, the chips, the trailing group and the
  // popover, which must all exist by now.
  refresh();
}

ModeLineItemsView::~ModeLineItemsView() = default;

void ModeLineItemsView::setLatestBelow(bool below) {
  if (below == latestBelow_) return;
  latestBelow_ = below;
  refresh();
}

void ModeLineItemsView::setPreviewOpen(bool open) {
  if (open == previewOpen_) return;
  previewOpen_ = open;
  refresh();
}

void ModeLineItemsView::setRequests(std::optional<std::size_t> requests) {
  requests_ = requests;
  refresh();
}

// The badge, the spend figures and the banner have members of their own; other kinds are looked up
// among the chips, with null for a kind that has none.
QWidget* ModeLineItemsView::control(ModeLineChip::Kind kind) const {
  switch (kind) {
  case ChipKind::modeBadge:
    return badge_;
  case ChipKind::spend:
    return spend_;
  case ChipKind::targetBanner:
    return banner_;
  default:
    return chip(kind);
  }
}

ChipButton* ModeLineItemsView::chip(ModeLineChip::Kind kind) const {
  const auto found = chips_.find(kind);
  return found == chips_.end() ? nullptr : found->second;
}

void ModeLineItemsView::refresh() {
  // This pass covers whatever a waiting request was for, so that request is dropped rather than
  // run a second time.
  later_.cancel();
  Workspace& w = *workspace_;
  ModeLineState state = ModeLineState::of(w, latestBelow_, previewOpen_);
  // The pane's count replaces the draft's before the items are derived, so the requests item is
  // made from it.
  if (requests_) state.requests = *requests_;
  const std::vector<ModeLineChip> items = modeLineItems(state);

  // The map points into `items`, which must stay alive and unchanged for the rest of the pass.
  std::map<ChipKind, const ModeLineChip*> present;
  for (const ModeLineChip& item : items) present[item.kind] = &item;

  if (const auto found = present.find(ChipKind::modeBadge); found != present.end()) {
    const ModeLineChip& badge = *found->second;
    badge_->setText(QString::fromStdString(badge.labels.front()));
    badge_->setAccessibleDescription(QString::fromStdString(badge.accessibilityValue));
    QPalette colors = badge_->palette();
    colors.setColor(QPalette::WindowText, Appearance::color(modeBadgeColor(state.mode)));
    badge_->setPalette(colors);
    badge_->show();
  } else {
    badge_->hide();
  }

  // The spend figures are handed over in each pass, whether or not the list has an item for them;
  // showing or hiding is not done here.
  spend_->setFigures(SpendFigures::of(w), state.vim);

  if (present.contains(ChipKind::targetBanner)) {
    const Message* target = w.navigation().visibleTargetMessage();
    const bool editing = w.editor().get().target.kind() == DraftTarget::Kind::edit;
    if (auto banner = TargetBanner::of(target, editing)) banner_->setBanner(*banner, state.vim);
    banner_->show();
  } else {
    banner_->hide();
  }

  for (auto& [kind, chip] : chips_) {
    const auto found = present.find(kind);
    if (found == present.end()) {
      chip->hide();
      continue;
    }
    const ModeLineChip& item = *found->second;
    chip->setChip(item);
    // The line ranks its own controls, and the warnings and requests chips sit inside `trailing_`,
    // so a priority on their items is not passed on.
    if (item.priority && chip->parentWidget() == line_) line_->setPriority(chip, *item.priority);
    chip->show();
  }
  const auto warnings = WarningsChip::of(state.cautions);
  // The chip takes the trouble colour when the warnings block, and goes back to secondary
  // otherwise, also when there are none.
  chips_[ChipKind::warnings]->setColor(warnings && warnings->blocks ? Palette::Role::trouble
                                                                    : Palette::Role::secondary);
  cautionList_->setCautions(state.cautions, static_cast<std::int64_t>(state.recipe.models.size()));
  // The group shows while at least one of its two chips does. Its size is fixed to its hint, so it
  // has to be measured again after a chip comes or goes.
  trailing_->setVisible(present.contains(ChipKind::warnings) ||
                        present.contains(ChipKind::requests));
  trailing_->adjustSize();
  trailing_->updateGeometry();
  // Without its chip the popover has nothing to stand on. Hiding it also clears the shown flag,
  // through the popover's own report.
  if (!present.contains(ChipKind::warnings) && popover_->isVisible()) popover_->hide();
  // Posted rather than sent, so the line lays itself out from the event loop, after this pass has
  // finished with the controls.
  QCoreApplication::postEvent(line_, new QEvent(QEvent::LayoutRequest));
}

void ModeLineItemsView::showPopover(bool shown) {
  if (!shown) {
    if (popover_->isVisible()) popover_->hide();
    return;
  }
  // A gathered change may still be waiting. Refreshing first brings the list up to date before the
  // popover is measured, and settles whether the chip is there to hang it on.
  refresh();
  ChipButton* chip = chips_[ChipKind::warnings];
  if (!chip->isVisible() || !chip->window()->isVisible()) return;
  popover_->adjustSize();
  // The chip's top left corner on the screen. With the chip's top at 700 and a popover 200 high,
  // the popover starts at 700 - 200 - 4 = 496 and ends 4 above the chip.
  const QPoint below = chip->mapToGlobal(QPoint(0, 0));
  // Above the chip: the mode line sits at the window's foot.
  popover_->move(below.x(), below.y() - popover_->sizeHint().height() - 4);
  popover_->show();
}

QMenu* ModeLineItemsView::buildRequestsMenu(QWidget* parent) const {
  auto* menu = new QMenu(parent);
  const std::vector<Narrowing> list = DraftRecipe(*workspace_).narrowings();
  std::shared_ptr<Workspace> window = workspace_;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The first narrowing stands alone under the heading, and a separator sets off the rest. An
    // empty list gives an empty menu.
    if (i == 0) menu->addSection(QStringLiteral("Use only"));
    if (i == 1) menu->addSeparator();
    QAction* action = menu->addAction(QString::fromStdString(list[i].title));
    action->setData(QString::fromStdString(list[i].id));
    // Each action carries its own copy of the recipe, so it applies what was listed when the menu
    // was built, even if the draft has changed since. The shared pointer keeps the workspace alive
    // for it.
    connect(action, &QAction::triggered, menu,
            [window, recipe = list[i].recipe] { DraftRecipe(*window).setDraftRecipe(recipe); });
  }
  return menu;
}

} // namespace quorl
