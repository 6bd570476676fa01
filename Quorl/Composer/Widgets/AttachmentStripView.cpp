/*
 * Shows a message's attachments as one scrolling row, file chips first and then picture cells,
 * either for the workspace's draft with editing controls or for fixed lists without them. In the
 * editing strip, a button click or a finished drag becomes an edit that `editStripDraft` hands to
 * the workspace; the draft's change signal then leads through `showItems` to `rebuild`, which
 * replaces every item. The widgets therefore never change the lists themselves, and a handler must
 * expect its own widget to be on its way out once the edit has run. Dragging is handled by the
 * strip, which filters the thumbnails' mouse events.
 */
#include "Quorl/Composer/Widgets/AttachmentStripView.hpp"

#include "Quorl/Composer/Widgets/AssetSymbols.hpp"
#include "Quorl/Composer/Widgets/ThumbnailView.hpp"
#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Workspace/DraftAttachments.hpp"
#include "Quorl/Workspace/Forks.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cstdlib>
#include <exception>

namespace quorl {

namespace {

// A refused edit (a chat in the Trash, a failed write) is told in the notice; the draft stays.
void editStripDraft(Workspace& workspace, const DraftAttachments::Edit& edit) {
  // Called from click handlers and a queued call, so an exception has to stop here: Qt doesn't
  // support one passing through its event loop.
  try {
    workspace.attachments().editAttachments(edit);
  } catch (const std::exception& error) {
    workspace.showNotice(error.what());
  }
}

// Measuring, eliding and painting must all use this one font, or the name would not fit the width
// `sizeHint` asks for.
QFont stripChipFont() {
  return Appearance::interfaceFont(AssetStrip::chipTextSize);
}

} // namespace

// ---- The file's button

FilePreviewButtonView::FilePreviewButtonView(std::shared_ptr<Workspace> workspace, Attachment file,
                                             QWidget* parent)
    : HoverButton(QString(), HoverButtonStyle{.horizontal = 0, .vertical = 0, .radius = 7}, parent),
      workspace_(std::move(workspace)),
      model_(workspace_->store().library(), workspace_->store().scheduler()) {
  // The model is built from `workspace_` because the parameter is empty once it has been moved
  // from.
  setFocusPolicy(Qt::NoFocus);
  // Connected before the file is set, so a change reported while setting it isn't missed; the
  // `refresh` at the end covers the case where none is reported.
  watch_ = model_.changed.connect([this](bool) { refresh(); });
  model_.setFile(std::move(file));
  connect(this, &QAbstractButton::clicked, this, [this] { model_.click(*workspace_); });
  refresh();
}

void FilePreviewButtonView::refresh() {
  setEnabled(model_.isAvailable());
  setToolTip(plainToolTip(QString::fromStdString(model_.toolTip())));
  // The symbol can change while the enabled state and tooltip stay the same, so the repaint is
  // asked for explicitly.
  update();
}

// Cuts a long name in the middle, which keeps its beginning and its extension readable. `sizeHint`
// and `paintEvent` both go through here, so they agree on the text.
QString FilePreviewButtonView::shownName() const {
  return QFontMetrics(stripChipFont())
      .elidedText(QString::fromStdString(model_.file().name), Qt::ElideMiddle,
                  static_cast<int>(FilePreviewButton::nameWidth));
}

QSize FilePreviewButtonView::sizeHint() const {
  // Measures the shortened name: a short one gives a narrow button, a long one stops at about
  // `nameWidth`.
  const int name = QFontMetrics(stripChipFont()).horizontalAdvance(shownName());
  return {static_cast<int>(AssetStrip::symbolWidth + FilePreviewButton::spacing) + name,
          static_cast<int>(AssetStrip::chipHeight)};
}

void FilePreviewButtonView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const double symbol = AssetStrip::symbolWidth;
  paintAssetSymbol(painter, QRectF(0, (height() - symbol) / 2, symbol, symbol),
                   model_.shownSymbol(), Appearance::color(Palette::Role::secondary));
  painter.setFont(stripChipFont());
  QColor ink = Appearance::color(Palette::Role::ink);
  if (!isEnabled()) ink = Appearance::color(Palette::Role::secondary);
  painter.setPen(ink);
  // The same offset as in `sizeHint`; change both together, or the name gets cut off or leaves a
  // gap.
  const int left = static_cast<int>(symbol + FilePreviewButton::spacing);
  painter.drawText(QRect(left, 0, width() - left, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   shownName());
}

// ---- A file's chip

FileChipView::FileChipView(std::shared_ptr<Workspace> workspace, AssetStrip::FileChip chip,
                           QWidget* parent)
    : QWidget(parent), workspace_(std::move(workspace)), chip_(std::move(chip)) {
  setAccessibleName(QString::fromStdString(chip_.label));
  auto* layout = new QHBoxLayout(this);
  // The presence of a remove label is what marks a chip as editable; it decides the trailing
  // margin and whether there is a remove button.
  const bool editing = chip_.removeLabel.has_value();
  layout->setContentsMargins(
      static_cast<int>(AssetStrip::chipLeading), 0,
      static_cast<int>(editing ? AssetStrip::chipTrailingEditing : AssetStrip::chipTrailing), 0);
  layout->setSpacing(static_cast<int>(AssetStrip::chipControlSpacing));
  button_ = new FilePreviewButtonView(workspace_, chip_.file, this);
  layout->addWidget(button_);
  if (editing) {
    remove_ = new SymbolButton("xmark",
                               QSize(static_cast<int>(AssetStrip::chipRemoveWidth),
                                     static_cast<int>(AssetStrip::chipRemoveHeight)),
                               this);
    remove_->setAccessibleName(QString::fromStdString(*chip_.removeLabel));
    // The handler holds the workspace and a ready-made edit instead of using the chip, since the
    // edit can make the strip discard this chip.
    connect(remove_, &QAbstractButton::clicked, this,
            [workspace = workspace_, edit = AssetStrip::removing(chip_)] {
              editStripDraft(*workspace, edit);
            });
    layout->addWidget(remove_);
  }
  setFixedHeight(static_cast<int>(AssetStrip::chipHeight));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The colours are looked up while painting, so a repaint is all that a change of look needs.
  // `qOverload<>` picks the `update` without arguments.
  connect(&ApplicationLook::shared(), &ApplicationLook::changed, this,
          qOverload<>(&QWidget::update));
}

void FileChipView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double radius = AssetStrip::cornerRadius;
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), radius, radius);
  painter.fillPath(shape, Appearance::color(Palette::Role::raised));
  QPainterPath border;
  // A 1-wide line is centred on its path, so the path moves in by half a unit; on the edge itself,
  // the outer half would be clipped. The radius shrinks by the same half to keep the curve
  // parallel to the fill.
  border.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
  painter.setPen(QPen(Appearance::color(Palette::Role::rule), 1));
  painter.drawPath(border);
}

// Offered with and without editing, since saving a file doesn't touch the draft. `exec` returns
// once the menu has closed, so the menu can live on the stack.
void FileChipView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  menu.addAction(QStringLiteral("Save file…"), [workspace = workspace_, file = chip_.file] {
    try {
      workspace->forks().saveAttachment(file.id, file.name);
    } catch (const std::exception& error) {
      workspace->showNotice(error.what());
    }
  });
  menu.exec(event->globalPos());
}

// ---- A picture's cell

PictureCellView::PictureCellView(std::shared_ptr<Workspace> workspace, AssetStrip::PictureCell cell,
                                 std::vector<std::string> ids, QWidget* parent)
    : QWidget(parent), cell_(std::move(cell)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(static_cast<int>(AssetStrip::controlGap));
  thumbnail_ = new ThumbnailView(workspace, std::nullopt, this);
  thumbnail_->setPicture(cell_.id, QString::fromStdString(cell_.enlargeLabel));
  // The lightbox gets the ids of the whole strip and this cell's place among them, not just the
  // one picture.
  connect(thumbnail_, &ThumbnailView::enlarge, this,
          [workspace, ids = std::move(ids), index = cell_.index] {
            workspace->setLightbox(AssetStrip::preview(ids, index));
          });
  layout->addWidget(thumbnail_, 0, Qt::AlignVCenter);
  if (cell_.removeLabel) {
    auto* controls = new QVBoxLayout();
    controls->setSpacing(0);
    controls->setContentsMargins(0, 0, 0, 0);
    const QSize side(static_cast<int>(AssetStrip::controlSide),
                     static_cast<int>(AssetStrip::controlSide));
    remove_ = new SymbolButton("xmark", side, this);
    remove_->setAccessibleName(QString::fromStdString(*cell_.removeLabel));
    connect(remove_, &QAbstractButton::clicked, this,
            [workspace, edit = AssetStrip::removing(cell_)] { editStripDraft(*workspace, edit); });
    controls->addWidget(remove_);
    // Lies within the remove branch, so a move label alone adds no button.
    if (cell_.moveLabel) {
      move_ = new SymbolButton("arrow.left", side, this);
      move_->setAccessibleName(QString::fromStdString(*cell_.moveLabel));
      connect(move_, &QAbstractButton::clicked, this,
              [workspace, edit = AssetStrip::movingEarlier(cell_)] {
                editStripDraft(*workspace, edit);
              });
      controls->addWidget(move_);
    }
    // Takes up the spare height, so the buttons stay together at the top.
    controls->addStretch(1);
    layout->addLayout(controls);
  }
  // The width depends on the remove label alone, so a cell without a move button is as wide as its
  // neighbours that have one.
  setFixedSize(static_cast<int>(AssetStrip::pictureCellWidth(cell_.removeLabel.has_value())),
               static_cast<int>(Thumbnail::stripHeight));
}

// ---- The strip

AttachmentStripView::AttachmentStripView(std::shared_ptr<Workspace> workspace, QWidget* parent)
    : QScrollArea(parent), workspace_(std::move(workspace)), editing_(true) {
  // `editing_` is already set here, and `follow` uses it to decide whether to watch the draft.
  follow();
}

AttachmentStripView::AttachmentStripView(std::shared_ptr<Workspace> workspace,
                                         std::vector<std::string> pictures,
                                         std::vector<Attachment> files, QWidget* parent)
    : QScrollArea(parent), workspace_(std::move(workspace)), editing_(false) {
  // Has to come before `showItems`, which needs the row and layout created there.
  follow();
  showItems(std::move(pictures), std::move(files));
}

// Turns vertical wheel movement into sideways scrolling: the axis that moved further counts. Exact
// pixels are preferred where the device reports them; otherwise one notch gives 120 × 2 / 3 = 80
// pixels.
void AttachmentStripView::wheelEvent(QWheelEvent* event) {
  const QPoint pixels = event->pixelDelta();
  const QPoint angle = event->angleDelta();
  int delta = 0;
  if (!pixels.isNull()) {
    delta = std::abs(pixels.x()) >= std::abs(pixels.y()) ? pixels.x() : pixels.y();
  } else {
    // One notch (120) moves about a chip's width.
    delta = (std::abs(angle.x()) >= std::abs(angle.y()) ? angle.x() : angle.y()) * 2 / 3;
  }
  QScrollBar* bar = horizontalScrollBar();
  // With nothing to scroll, the event is left for the parent, so a wheel over a short strip can
  // still move what lies behind it.
  if (delta == 0 || bar->maximum() == 0) {
    event->ignore();
    return;
  }
  // The bar clamps the value to its range. At either end the event is still accepted, so the
  // parent doesn't start scrolling there.
  bar->setValue(bar->value() - delta);
  event->accept();
}

void AttachmentStripView::follow() {
  setObjectName("attachmentStrip");
  setFrameShape(QFrame::NoFrame);
  // A strip wider than the composer scrolls with the wheel or a swipe; a bar under the chips would
  // take a row of the composer for itself.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The row keeps the size its layout demands (`SetFixedSize` below) instead of being squeezed to
  // the viewport; that is what makes a long row scrollable.
  setWidgetResizable(false);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  viewport()->setAutoFillBackground(false);
  row_ = new QWidget();
  row_->setAutoFillBackground(false);
  layout_ = new QHBoxLayout(row_);
  layout_->setContentsMargins(0, static_cast<int>(AssetStrip::verticalPadding), 0,
                              static_cast<int>(AssetStrip::verticalPadding));
  layout_->setSpacing(static_cast<int>(AssetStrip::spacing));
  layout_->setSizeConstraint(QLayout::SetFixedSize);
  // Comes after the layout is in place, as `QScrollArea` requires, and hands the row over to the
  // scroll area.
  setWidget(row_);
  if (editing_) {
    watch_ = workspace_->draft().changed.connect([this](const Draft& draft) {
      showItems(draft.images.value_or(std::vector<std::string>{}),
                draft.files.value_or(std::vector<Attachment>{}));
    });
    // The connection brings later changes; the draft as it stands now is read directly. An absent
    // list counts as empty.
    const Draft& draft = workspace_->draft().get();
    showItems(draft.images.value_or(std::vector<std::string>{}),
              draft.files.value_or(std::vector<Attachment>{}));
    // A draft without attachments at the start rebuilds nothing: the strip hides itself here, or
    // the composer would keep a row for it.
    setVisible(!pictures_.empty() || !files_.empty());
  }
}

void AttachmentStripView::showItems(std::vector<std::string> pictures,
                                    std::vector<Attachment> files) {
  // A draft change that leaves both lists alone must not rebuild: that would replace the widgets
  // under the pointer and drop a drag in progress.
  if (pictures == pictures_ && files == files_ && (layout_->count() > 0 || pictures.empty()))
    return;
  pictures_ = std::move(pictures);
  files_ = std::move(files);
  rebuild();
}

void AttachmentStripView::rebuild() {
  // The strip redraws from what it is given: every item anew, in the stored order.
  while (QLayoutItem* item = layout_->takeAt(0)) {
    // Taking an item out of the layout doesn't delete its widget. The deletion is deferred because
    // the click that caused this rebuild may still be running in one of the widget's buttons.
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
  // The stored index refers to the cells just removed.
  dragging_.reset();
  for (AssetStrip::FileChip& chip : AssetStrip::fileChips(files_, editing_)) {
    layout_->addWidget(new FileChipView(workspace_, std::move(chip), row_), 0, Qt::AlignVCenter);
  }
  for (AssetStrip::PictureCell& cell : AssetStrip::pictureCells(pictures_, editing_)) {
    auto* view = new PictureCellView(workspace_, std::move(cell), pictures_, row_);
    // Without the filter the strip sees no presses on a thumbnail, so a strip that isn't editing
    // offers no dragging.
    if (editing_) view->thumbnail().installEventFilter(this);
    layout_->addWidget(view, 0, Qt::AlignVCenter);
  }
  row_->adjustSize();
  setVisible(!files_.empty() || !pictures_.empty());
  // The size hint follows the row, so the surrounding layout has to ask for it again.
  updateGeometry();
}

std::vector<FileChipView*> AttachmentStripView::chips() const {
  std::vector<FileChipView*> found;
  for (int i = 0; i < layout_->count(); ++i) {
    if (auto* chip = qobject_cast<FileChipView*>(layout_->itemAt(i)->widget()))
      found.push_back(chip);
  }
  return found;
}

// Goes through the layout and not the row's children, because discarded cells remain children
// until their deferred deletion. The result is in strip order, so an index into it is the
// picture's index.
std::vector<PictureCellView*> AttachmentStripView::cells() const {
  std::vector<PictureCellView*> found;
  for (int i = 0; i < layout_->count(); ++i) {
    if (auto* cell = qobject_cast<PictureCellView*>(layout_->itemAt(i)->widget())) {
      found.push_back(cell);
    }
  }
  return found;
}

// In the row's coordinates. File chips come first, so this is more than 0 when there are any;
// without pictures it is 0.
int AttachmentStripView::firstCellX() const {
  const auto shown = cells();
  return shown.empty() ? 0 : shown.front()->x();
}

void AttachmentStripView::dropPicture(std::size_t from, int x) {
  const auto shown = cells();
  // This runs from the event queue, and the strip may have been rebuilt with fewer pictures since
  // the release.
  if (from >= shown.size()) return;
  const auto to = AssetStrip::dropIndex(x, firstCellX(), editing_, shown.size(), from);
  // No target index means the drop changes nothing, and the draft isn't touched.
  if (to) editStripDraft(*workspace_, AssetStrip::moving(shown[from]->cell(), *to));
}

bool AttachmentStripView::eventFilter(QObject* watched, QEvent* event) {
  auto* thumbnail = qobject_cast<ThumbnailView*>(watched);
  if (!thumbnail) return QScrollArea::eventFilter(watched, event);
  const auto shown = cells();
  std::optional<std::size_t> index;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    // A thumbnail whose cell has already been replaced finds no match, and a press on it starts no
    // drag.
    if (&shown[i]->thumbnail() == thumbnail) index = i;
  }
  switch (event->type()) {
  case QEvent::MouseButtonPress: {
    const auto& press = static_cast<const QMouseEvent&>(*event);
    // Only noted here: the press still goes on to the thumbnail, since it may turn out to be a
    // plain click.
    if (press.button() == Qt::LeftButton && index) {
      dragging_ = index;
      pressedAt_ = press.globalPosition().toPoint();
      moved_ = false;
    }
    break;
  }
  case QEvent::MouseMove: {
    const auto& move = static_cast<const QMouseEvent&>(*event);
    // Below the system's drag distance it remains a click. Once passed, `moved_` stays set, so
    // returning to the starting point still ends as a drag.
    if (dragging_ && (move.buttons() & Qt::LeftButton) &&
        (move.globalPosition().toPoint() - pressedAt_).manhattanLength() >=
            QApplication::startDragDistance()) {
      moved_ = true;
      thumbnail->setCursor(Qt::ClosedHandCursor);
    }
    break;
  }
  case QEvent::MouseButtonRelease: {
    const auto& release = static_cast<const QMouseEvent&>(*event);
    // The drag ends with any button release, whether or not the pointer moved.
    const std::optional<std::size_t> from = std::exchange(dragging_, std::nullopt);
    if (from && std::exchange(moved_, false)) {
      thumbnail->setCursor(Qt::PointingHandCursor);
      // The row itself shifts when the strip scrolls, so its coordinates include the scroll: 50
      // into the viewport with 100 scrolled off is 150.
      const QPoint inRow = row_->mapFromGlobal(release.globalPosition().toPoint());
      // The edit rebuilds the strip: run it once this event is done with the thumbnail.
      QMetaObject::invokeMethod(
          this, [this, from = *from, x = inRow.x()] { dropPicture(from, x); },
          Qt::QueuedConnection);
      // Keeps the release from the thumbnail, so the end of a drag isn't taken for a click on the
      // picture.
      return true;
    }
    break;
  }
  default:
    break;
  }
  return QScrollArea::eventFilter(watched, event);
}

QSize AttachmentStripView::sizeHint() const {
  const int height = static_cast<int>(AssetStrip::height(editing_)) +
                     (horizontalScrollBar()->isVisible() ? horizontalScrollBar()->height() : 0);
  return {row_->sizeHint().width(), height};
}

// A minimum width of 0 lets the composer become narrower than the row, which then scrolls; the
// height is not given up.
QSize AttachmentStripView::minimumSizeHint() const {
  return {0, sizeHint().height()};
}

} // namespace quorl
