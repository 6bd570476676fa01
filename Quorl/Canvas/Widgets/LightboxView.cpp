/*
 * Paints the lightbox's current picture over a dimmed backdrop and turns mouse, wheel, gesture and
 * key input into one of two things. Zooming and scrolling change `viewer_` and are followed by
 * `relayout`, which places the picture's area and repaints. Paging and closing hand the workspace
 * a new lightbox value, and the view follows through the signal it watches, by way of `refresh`
 * and, for another picture, `load`. `viewer_` counts from the corner of the free space and the
 * widget from its own, so positions pass through `inSpace` and frames come back through
 * `pictureFrame`.
 */
#include "Quorl/Canvas/Widgets/LightboxView.hpp"

#include "Quorl/Canvas/Canvas.hpp"
#include "Quorl/Canvas/Widgets/LayerMotion.hpp"
#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Workspace/Forks.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Archive/Attachments.hpp"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <exception>

namespace quorl {

namespace {

constexpr double lightboxBarHeight = 22;
constexpr double lightboxBarPadding = 9;
constexpr double lightboxBarBottom = 10;
constexpr double lightboxBarSpacing = 8;

// Momentum and the absence of a phase both come out as `other`; `wheelEvent` hands momentum to the
// viewer as a flag of its own.
ZoomableImage::Phase lightboxScrollPhase(Qt::ScrollPhase phase) {
  switch (phase) {
  case Qt::ScrollBegin:
    return ZoomableImage::Phase::began;
  case Qt::ScrollUpdate:
    return ZoomableImage::Phase::changed;
  case Qt::ScrollEnd:
    return ZoomableImage::Phase::ended;
  default:
    return ZoomableImage::Phase::other;
  }
}

} // namespace

LightboxView::LightboxView(std::shared_ptr<Workspace> workspace, QWidget* parent)
    : QWidget(parent), workspace_(std::move(workspace)) {
  setObjectName("lightbox");
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(QStringLiteral("Image"));
  area_ = new QWidget(this);
  area_->setObjectName(pictureName);
  area_->setAccessibleName(QStringLiteral("Image"));
  // The picture is painted by the layer; the area only tells where it lies.
  area_->setAttribute(Qt::WA_TransparentForMouseEvents);
  motion_ = new LayerMotion(this);
  watch_ = workspace_->lightbox().changed.connect([this](const auto&) { refresh(); });
  // The store's refresh after a sync: a picture whose stored bytes changed is read again.
  revisionWatch_ =
      workspace_->store().assetRevision().changed.connect([this](std::int64_t) { refresh(); });
  // The signals tell of later changes, so a lightbox that already holds pictures is picked up
  // here.
  refresh();
}

QRectF LightboxView::space() const {
  return QRectF(rect()).adjusted(ZoomableImage::insetLeft, ZoomableImage::insetTop,
                                 -ZoomableImage::insetRight, -ZoomableImage::insetBottom);
}

// Moves the viewer's frame by the corner of the free space and widens it to whole pixels: a span
// from 10.4 to 15.6 becomes 10 to 16. The result can be larger than the space when zoomed in, so
// callers clip or intersect it.
QRect LightboxView::pictureFrame() const {
  const QRectF room = space();
  const ZoomableImage::Rect r = viewer_.frame();
  return QRectF(room.x() + r.x, room.y() + r.y, r.width, r.height).toAlignedRect();
}

ZoomableImage::Point LightboxView::inSpace(QPointF point) const {
  const QRectF room = space();
  return {point.x() - room.x(), point.y() - room.y()};
}

// Counts the visible part alone: a point in the margin around the free space is off the picture
// even when the zoomed frame reaches under it. Without a picture no point is on it, so a left
// click anywhere closes the viewer.
bool LightboxView::onPicture(QPointF point) const {
  return !picture_.isNull() &&
         pictureFrame().intersected(space().toAlignedRect()).contains(point.toPoint());
}

// Empty once the lightbox is closed, so a bar painted while the layer fades out holds the zoom
// alone.
QString LightboxView::positionText() const {
  const auto& preview = workspace_->lightbox().get();
  if (!preview) return {};
  const auto text = ZoomableImage::positionText(preview->index, preview->pictures.size());
  return text ? QString::fromStdString(*text) : QString();
}

QString LightboxView::zoomText() const {
  return QString::fromStdString(ZoomableImage::zoomText(viewer_.magnification()));
}

void LightboxView::refresh() {
  const std::optional<PicturePreview>& preview = workspace_->lightbox().get();
  if (preview && preview->index < preview->pictures.size()) {
    const std::string& id = preview->pictures[preview->index];
    const std::int64_t revision = workspace_->store().assetRevision().get();
    // The revision is compared as well as the id, since a sync can put other bytes under the same
    // id. It starts at -1.
    if (id != shownID_ || revision != revision_) {
      shownID_ = id;
      revision_ = revision;
      load(id);
    }
  } else if (!preview) {
    // The picture itself stays, so the layer still has something to paint while it fades out.
    // Clearing the id makes the next opening go through `load` even for the same picture, and
    // clearing the digest keeps `load` from returning early, so the zoom starts afresh.
    shownID_.clear();
    digest_.reset();
  }
  relayout();
  motion_->setShown(preview.has_value());
  // The arrow keys and Escape arrive here only with the focus, so each refresh of a visible, open
  // viewer takes it.
  if (preview && isVisible()) setFocus(Qt::OtherFocusReason);
  update();
}

void LightboxView::load(const std::string& id) {
  AttachmentStore attachments(workspace_->store().library());
  std::optional<std::string> digest;
  try {
    digest = attachments.attachmentDigest(id);
  } catch (const std::exception&) {
    // A digest that can't be had doesn't end the load: reading the bytes below gives the sentence
    // to show. The empty digest matches nothing, so the next load reads the picture again.
    digest.reset();
  }
  // The same stored bytes under another picture or revision: the zoom and place stay.
  if (digest && digest == digest_ && !picture_.isNull()) return;
  digest_ = digest;
  // All that belongs to the former picture goes before the read, so a failure leaves a null
  // picture with its sentence and no old zoom.
  picture_ = {};
  problem_.clear();
  viewer_.clear();
  try {
    const std::string bytes = attachments.bytes(id);
    picture_ = QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()),
                                static_cast<int>(bytes.size()));
    // Undecodable bytes give a null image and throw nothing, hence a test apart from the catch
    // below.
    if (picture_.isNull()) problem_ = "This picture can’t be shown.";
  } catch (const std::exception& error) {
    problem_ = QString::fromUtf8(error.what());
  }
  if (!picture_.isNull()) viewer_.show(picture_.width(), picture_.height(), devicePixelRatioF());
}

// Has to follow each change of `viewer_` or of the widget's size, because the area's geometry is
// set nowhere else. The area covers the visible part of the picture and is empty when there is
// none.
void LightboxView::relayout() {
  const QRectF room = space();
  viewer_.layout(room.width(), room.height());
  area_->setGeometry(picture_.isNull() ? QRect()
                                       : pictureFrame().intersected(room.toAlignedRect()));
  update();
}

// Changes the index in a copy of the preview and hands the whole back to the workspace; nothing is
// loaded here. When `stepped` gives no index, the lightbox stays as it is.
void LightboxView::step(int delta) {
  std::optional<PicturePreview> preview = workspace_->lightbox().get();
  if (!preview) return;
  const auto next = ZoomableImage::stepped(preview->index, preview->pictures.size(), delta);
  if (!next) return;
  preview->index = *next;
  workspace_->setLightbox(std::move(preview));
}

void LightboxView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

void LightboxView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(rect(), QColor(0, 0, 0, 153));
  if (!picture_.isNull()) {
    painter.save();
    // A zoomed picture may be larger than the free space. The clip keeps it out of the margins,
    // and the restore lifts it again before the bar is drawn.
    painter.setClipRect(space());
    painter.drawImage(QRectF(pictureFrame()), picture_);
    painter.restore();
  } else if (!problem_.isEmpty()) {
    painter.setFont(Appearance::interfaceFont(Canvas::textSize));
    painter.setPen(QColor(255, 255, 255, 191));
    painter.drawText(space().adjusted(24, 24, -24, -24), Qt::AlignCenter | Qt::TextWordWrap,
                     problem_);
  }
  // The bar: the position with two or more pictures, then the zoom.
  const QString position = positionText();
  QFont font = Appearance::interfaceFont(11);
  font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
  const QFontMetricsF metrics(font);
  double width = metrics.horizontalAdvance(zoomText());
  if (!position.isEmpty()) width += lightboxBarSpacing + metrics.horizontalAdvance(position);
  // Centres the capsule around the texts. With a position 30 wide and a zoom 40 wide, the content
  // is 30 + 8 + 40 = 78 and the capsule 96; in a layer 400 wide it starts at 161 - 9 = 152 and
  // leaves 152 on the right.
  const QRectF bar((this->width() - width) / 2 - lightboxBarPadding,
                   height() - lightboxBarBottom - lightboxBarHeight, width + 2 * lightboxBarPadding,
                   lightboxBarHeight);
  QPainterPath capsule;
  capsule.addRoundedRect(bar, lightboxBarHeight / 2, lightboxBarHeight / 2);
  painter.fillPath(capsule, QColor(0, 0, 0, 89));
  painter.setFont(font);
  painter.setPen(QColor(255, 255, 255, 191));
  const QRectF inner = bar.adjusted(lightboxBarPadding, 0, -lightboxBarPadding, 0);
  if (!position.isEmpty()) {
    painter.drawText(inner, Qt::AlignVCenter | Qt::AlignLeft, position);
    painter.drawText(inner, Qt::AlignVCenter | Qt::AlignRight, zoomText());
  } else {
    painter.drawText(inner, Qt::AlignCenter, zoomText());
  }
}

void LightboxView::mousePressEvent(QMouseEvent* event) {
  // A picture at fit has nowhere to scroll, so no drag begins. `dragFrom_` holds a point exactly
  // while a drag runs, and the move and release handlers go by it.
  if (event->button() == Qt::LeftButton && onPicture(event->position()) && !viewer_.atFit()) {
    dragFrom_ = event->position();
    setCursor(Qt::ClosedHandCursor);
  }
  event->accept();
}

void LightboxView::mouseMoveEvent(QMouseEvent* event) {
  if (!dragFrom_) return;
  // The distance is from the last event, not from the press, so `dragFrom_` moves along. The sign
  // turns because scrolling moves the view: dragging 10 to the right scrolls by -10.
  const QPointF moved = event->position() - *dragFrom_;
  dragFrom_ = event->position();
  viewer_.scrollBy(-moved.x(), -moved.y());
  relayout();
}

void LightboxView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    // Read before the reset: a drag that ends outside the picture must not count as a click there
    // and close the viewer.
    const bool dragged = dragFrom_.has_value();
    dragFrom_.reset();
    unsetCursor();
    if (!dragged && !onPicture(event->position())) workspace_->setLightbox(std::nullopt);
  }
  event->accept();
}

// Qt sends the second press of a double click here instead of to `mousePressEvent`, so it starts
// no drag.
void LightboxView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && onPicture(event->position())) {
    viewer_.toggleZoom(inSpace(event->position()));
    relayout();
  }
  event->accept();
}

void LightboxView::wheelEvent(QWheelEvent* event) {
  event->accept();
  if (picture_.isNull()) return;
  // A plain mouse wheel reports neither a scroll phase nor pixel distances; either one marks a
  // touchpad. A wheel notch is 120 units of angle, so a fine wheel that reports 30 zooms by a
  // quarter notch.
  const bool touchpad = event->phase() != Qt::NoScrollPhase || !event->pixelDelta().isNull();
  if ((event->modifiers() & Qt::ControlModifier) || !touchpad) {
    // A mouse wheel (or Control with any scroll) zooms at the pointer, a notch at a time.
    viewer_.zoomBy(event->angleDelta().y() / 120.0, inSpace(event->position()));
    relayout();
    return;
  }
  const QPointF delta = event->pixelDelta();
  const ZoomableImage::Swipe swipe =
      viewer_.scroll(lightboxScrollPhase(event->phase()), delta.x(), delta.y(),
                     event->phase() == Qt::ScrollMomentum);
  // The viewer sees the scroll first, as it may be part of a paging swipe. A consumed event never
  // scrolls the picture, even when its step is 0 and no page turns.
  if (swipe.consumed) {
    if (swipe.step != 0) step(swipe.step);
    return;
  }
  viewer_.scrollBy(-delta.x(), -delta.y());
  relayout();
}

bool LightboxView::event(QEvent* event) {
  if (event->type() == QEvent::NativeGesture) {
    const auto& gesture = static_cast<const QNativeGestureEvent&>(*event);
    // The gesture's value is a relative change: 0.05 at a magnification of 2 gives 2 × 1.05 = 2.1.
    if (gesture.gestureType() == Qt::ZoomNativeGesture) {
      viewer_.zoom(viewer_.magnification() * (1 + gesture.value()), inSpace(gesture.position()));
      relayout();
      return true;
    }
    if (gesture.gestureType() == Qt::SmartZoomNativeGesture) {
      viewer_.toggleZoom(inSpace(gesture.position()));
      relayout();
      return true;
    }
  }
  return QWidget::event(event);
}

void LightboxView::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
  case Qt::Key_Escape:
  case Qt::Key_Space:
  case Qt::Key_Return:
  case Qt::Key_Enter:
    workspace_->setLightbox(std::nullopt);
    break;
  case Qt::Key_Left:
    step(-1);
    break;
  case Qt::Key_Right:
    step(1);
    break;
  default:
    // The base class leaves the key unaccepted, so it can go on to the parent; the accept below is
    // for the keys handled here.
    QWidget::keyPressEvent(event);
    return;
  }
  event->accept();
}

void LightboxView::contextMenuEvent(QContextMenuEvent* event) {
  // While a closed viewer fades out its picture is still there but the id is empty, and then there
  // is nothing to copy or save.
  if (!onPicture(event->pos()) || shownID_.empty()) return;
  QMenu menu(this);
  // The menu runs its own event loop, in which a refresh can change `shownID_`. The copy keeps the
  // actions on the picture that was clicked.
  const std::string id = shownID_;
  std::shared_ptr<Workspace> workspace = workspace_;
  menu.addAction(QStringLiteral("Copy image"),
                 [workspace, id] { workspace->forks().copyImage(id); });
  menu.addAction(QStringLiteral("Save image…"), [workspace, id] {
    // An exception must not travel through Qt's signal delivery, so a failed save becomes a
    // notice.
    try {
      workspace->forks().saveImage(id);
    } catch (const std::exception& error) {
      workspace->showNotice(error.what());
    }
  });
  menu.exec(event->globalPos());
}

} // namespace quorl
