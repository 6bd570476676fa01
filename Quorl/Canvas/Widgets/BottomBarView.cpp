/*
 * Stacks the parts of the band from top to bottom and reports the height they take at a given
 * width. One routine, place, does both jobs: heightForWidth runs it without touching a widget,
 * while relayout, resizeEvent and the event filter run it with `apply` set, so the measured height
 * and the real layout come from the same sums. The setters store their value and end in relayout.
 * The installed widgets are owned as children and held in slots that clear themselves when a
 * widget dies.
 */
#include "Quorl/Canvas/Widgets/BottomBarView.hpp"

#include "Quorl/Canvas/Canvas.hpp"
#include "Quorl/Canvas/Widgets/TagsButtonView.hpp"
#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Look/Widgets/SharedViews.hpp"
#include "Quorl/Transcript/Widgets/MessageHitRegionView.hpp"
#include "Quorl/Transcript/Widgets/ModeLineView.hpp"
#include "Quorl/Transcript/Widgets/TranscriptView.hpp"

#include <QEvent>
#include <QGraphicsOpacityEffect>

#include <algorithm>
#include <cmath>

namespace quorl {

BottomBarView::BottomBarView(Workspace& workspace, QWidget* parent) : QWidget(parent) {
  setObjectName("bottomBar");
  setAutoFillBackground(true);
  region_ = new MessageHitRegionView(TranscriptView::regions(), this);
  region_->setObjectName("bottomBarHitRegion");
  tags_ = new TagsButtonView(workspace, this);
  tags_->hide();
  // The row height comes from the default decision because setDecision returns early when the
  // first real decision equals that default.
  modeLine_ = new ModeLineView(decision_.modeLineRowHeight, this);
  modeLine_->setObjectName("modeLine");
  modeLine_->setFont(Appearance::interfaceFont(Canvas::modeLineTextSize));
  modeLine_->installEventFilter(this);
  tags_->installEventFilter(this);
  // Runs once now and again on each change of the look, so colours and font follow a new
  // appearance without rebuilding the widgets.
  const auto restyle = [this] {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Appearance::color(Palette::Role::paper));
    setPalette(palette);
    QPalette line = modeLine_->palette();
    line.setColor(QPalette::WindowText, Appearance::color(Palette::Role::secondary));
    modeLine_->setPalette(line);
    modeLine_->setFont(Appearance::interfaceFont(Canvas::modeLineTextSize));
  };
  restyle();
  connect(&ApplicationLook::shared(), &ApplicationLook::changed, this, restyle);
}

void BottomBarView::setColumn(const ReadingColumn& column) {
  if (column_ == column) return;
  column_ = column;
  tags_->setLeading(column.leading);
  relayout();
}

void BottomBarView::setDecision(const BottomBar& decision) {
  if (decision_ == decision) return;
  decision_ = decision;
  modeLine_->setRowHeight(decision.modeLineRowHeight);
  // The line keeps its place while hidden behind an open drawer.
  if (decision.modeLineOpacity < 1) {
    // setGraphicsEffect gives the effect to the line and deletes the one before it, so a new one
    // is made here and nothing else may keep a pointer to it.
    auto* effect = new QGraphicsOpacityEffect(modeLine_);
    effect->setOpacity(decision.modeLineOpacity);
    modeLine_->setGraphicsEffect(effect);
    // Opacity alone does not stop clicks: without this attribute the faded items would still
    // react.
    modeLine_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
  } else {
    modeLine_->setGraphicsEffect(nullptr);
    modeLine_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  }
  relayout();
}

// The band owns what a slot holds. The old widget goes through deleteLater, so it may be replaced
// from within one of its own events. setParent hides the new widget; the relayout at the end shows
// it again if the decision asks for it.
void BottomBarView::adopt(QPointer<QWidget>& slot, QWidget* widget) {
  if (slot == widget) return;
  if (slot) {
    slot->removeEventFilter(this);
    slot->deleteLater();
  }
  slot = widget;
  if (widget) {
    widget->setParent(this);
    widget->installEventFilter(this);
  }
  relayout();
}

void BottomBarView::setTags(const TagsButton& tags) {
  tags_->setTags(tags);
  relayout();
}

void BottomBarView::setComposer(QWidget* composer) {
  adopt(composer_, composer);
}

void BottomBarView::setTrashBar(QWidget* trashBar) {
  adopt(trashBar_, trashBar);
}

void BottomBarView::setCloudNotice(QWidget* notice) {
  adopt(cloudNotice_, notice);
}

// `y` runs down the band and each part shown adds its height. An installed widget that the
// decision leaves out is hidden and takes no room. Both modes must add the same amounts, or the
// parent would reserve a height that the parts do not fill.
int BottomBarView::place(int width, bool apply) const {
  const int leading = static_cast<int>(std::round(column_.leading));
  const int columnWidth = static_cast<int>(std::round(column_.width));
  int y = 0;

  const bool notice = decision_.cloudNotice && cloudNotice_;
  if (notice) {
    const int h = heightAtWidth(cloudNotice_, columnWidth);
    if (apply) cloudNotice_->setGeometry(leading, y, columnWidth, h);
    y += h + static_cast<int>(BottomBar::cloudNoticeBottom);
  }
  if (apply && cloudNotice_) cloudNotice_->setVisible(notice);

  const bool trash = decision_.trashBar && trashBar_;
  if (trash) {
    const int h = heightAtWidth(trashBar_, columnWidth);
    if (apply) trashBar_->setGeometry(leading, y, columnWidth, h);
    y += h;
  }
  if (apply && trashBar_) trashBar_->setVisible(trash);

  if (decision_.composer) {
    // isHidden tells the tags' own state, whereas isVisible would also be false while the whole
    // band is not yet on screen. An empty QSize measures -1 by -1, so hidden tags do not raise the
    // row.
    const QSize tags = tags_->isHidden() ? QSize() : tags_->sizeHint();
    const int composerHeight = heightAtWidth(composer_, columnWidth);
    // The taller of the two sets the row, and the tags are centred in it: tags 40 by 20 beside a
    // composer 36 high, with the column at 100, land at x 58 and 8 below the row's top.
    const int row = std::max(tags.height(), composerHeight);
    if (apply) {
      // The tags sit at the margin's trailing edge, 2 points clear of the column.
      tags_->setGeometry(leading - 2 - tags.width(), y + (row - tags.height()) / 2, tags.width(),
                         tags.height());
      if (composer_) composer_->setGeometry(leading, y, columnWidth, row);
    }
    y += row;
    const int lineX = leading + static_cast<int>(BottomBar::modeLineLeading);
    // A narrow column can be smaller than both insets together; the width then stops at 0.
    const int lineWidth = std::max(columnWidth - static_cast<int>(BottomBar::modeLineLeading) -
                                       static_cast<int>(decision_.modeLineTrailing),
                                   0);
    const int line = modeLine_->heightForWidth(lineWidth);
    if (apply) modeLine_->setGeometry(lineX, y, lineWidth, line);
    y += line;
  }
  if (apply) {
    if (composer_) composer_->setVisible(decision_.composer);
    modeLine_->setVisible(decision_.composer);
    // The click surface spans the full width and the bottom padding, and lies lowest so that the
    // controls get their clicks first.
    region_->setGeometry(0, 0, width, y + static_cast<int>(decision_.bottomPadding));
    region_->lower();
  }
  return y + static_cast<int>(decision_.bottomPadding);
}

int BottomBarView::heightForWidth(int width) const {
  return place(width, false);
}

QSize BottomBarView::sizeHint() const {
  return {static_cast<int>(Canvas::minimumWidth), heightForWidth(width())};
}

void BottomBarView::relayout() {
  // Must come before place, which reads the tags' hidden state to size the row.
  tags_->setVisible(decision_.composer && tags_->hasTags());
  place(width(), true);
  updateGeometry();
}

void BottomBarView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place(width(), true);
}

bool BottomBarView::eventFilter(QObject* watched, QEvent* event) {
  // A LayoutRequest reaches a watched widget when something inside it changes its size hint. The
  // band then announces its new height and places its parts again; the event still goes on to the
  // widget.
  if (event->type() == QEvent::LayoutRequest &&
      (watched == composer_ || watched == trashBar_ || watched == cloudNotice_ ||
       watched == modeLine_ || watched == tags_)) {
    updateGeometry();
    place(width(), true);
  }
  return QWidget::eventFilter(watched, event);
}

} // namespace quorl
