/*
 * Shows one attachment picture and turns clicks into enlarging or retrying it. `setPicture` stores
 * the id and asks the `Thumbnail` model to load it; each state change comes back through
 * `stateChanged`, which refreshes the image, labels, cursor and size. Painting, clicks and the
 * context menu then read the model's phase. Whether `edge_` is set chooses between the fixed,
 * cropped strip cell and the picture that sizes itself through `sizeHint`.
 */
#include "Quorl/Composer/Widgets/ThumbnailView.hpp"

#include "Quorl/Composer/AssetStrip.hpp"
#include "Quorl/Composer/Widgets/AssetSymbols.hpp"
#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Look/Widgets/SharedViews.hpp"
#include "Quorl/Workspace/Forks.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <exception>

namespace quorl {

ThumbnailView::ThumbnailView(std::shared_ptr<Workspace> workspace, std::optional<double> edge,
                             QWidget* parent)
    : QWidget(parent), workspace_(std::move(workspace)), edge_(edge) {
  WorkspaceStore& store = workspace_->store();
  model_ = std::make_unique<Thumbnail>(store.library(), store.thumbnails(), store.scheduler());
  // `watch_` is the last member declared and so the first destroyed, which ends the subscription
  // before the model and image it touches are gone.
  watch_ = model_->state().changed.connect([this](const Thumbnail::State&) { stateChanged(); });
  if (!edge_)
    setFixedSize(static_cast<int>(Thumbnail::stripWidth), static_cast<int>(Thumbnail::stripHeight));
  connect(&ApplicationLook::shared(), &ApplicationLook::changed, this,
          qOverload<>(&QWidget::update));
}

ThumbnailView::~ThumbnailView() = default;

void ThumbnailView::setPicture(std::string id, QString enlargeLabel) {
  id_ = std::move(id);
  enlargeLabel_ = std::move(enlargeLabel);
  load();
  // Called directly as well, because the new label has to be applied even when `load` brings no
  // state change.
  stateChanged();
}

void ThumbnailView::load() {
  // Without an id there is nothing to ask for, as when a screen change arrives before the first
  // `setPicture`. The pixel ratio goes along so that the model can choose pixels for this display.
  if (!id_.empty()) model_->show(id_, edge_, devicePixelRatioF());
}

void ThumbnailView::stateChanged() {
  const Thumbnail::State& state = model_->state().get();
  // `picture_` has to stay alive as long as `image_`: the `QImage` built below wraps its pixel
  // buffer without copying it. Both are therefore replaced together here.
  picture_ = state.phase == Thumbnail::Phase::ready ? state.picture : nullptr;
  image_ = picture_
               ? QImage(picture_->rgba.data(), picture_->width, picture_->height,
                        static_cast<qsizetype>(picture_->bytesPerRow()), QImage::Format_RGBA8888)
               : QImage();
  // The placeholder's label is both the accessible name and the tooltip. Without a placeholder the
  // name becomes the enlarge label and the tooltip is cleared, so that no earlier phase's text
  // lingers.
  if (const auto placeholder = Thumbnail::placeholder(state.phase)) {
    const QString label = QString::fromUtf8(placeholder->label.data(),
                                            static_cast<qsizetype>(placeholder->label.size()));
    setAccessibleName(label);
    setToolTip(label);
  } else {
    setAccessibleName(enlargeLabel_);
    setToolTip(QString());
  }
  // While loading or waiting a click does nothing, so the cursor stays an arrow.
  setCursor(state.phase == Thumbnail::Phase::loading || state.phase == Thumbnail::Phase::waiting
                ? Qt::ArrowCursor
                : Qt::PointingHandCursor);
  // With an edge the size hint follows the image, so the layout has to ask for it again.
  if (edge_) updateGeometry();
  update();
}

QSize ThumbnailView::sizeHint() const {
  if (!edge_)
    return {static_cast<int>(Thumbnail::stripWidth), static_cast<int>(Thumbnail::stripHeight)};
  // Until there is an image, a square of the edge's size holds the place.
  if (image_.isNull()) return {static_cast<int>(*edge_), static_cast<int>(*edge_)};
  // The decoded picture is drawn at scale 1: one of its pixels to a point.
  const AssetStrip::Size size = AssetStrip::madePictureSize(image_.width(), image_.height());
  return QSizeF(size.width, size.height).toSize();
}

void ThumbnailView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const double radius = edge_ ? AssetStrip::madePictureRadius : AssetStrip::cornerRadius;
  const QRectF frame = QRectF(rect());
  QPainterPath shape;
  shape.addRoundedRect(frame, radius, radius);
  const Thumbnail::Phase phase = model_->state().get().phase;
  if (const auto placeholder = Thumbnail::placeholder(phase)) {
    painter.fillPath(shape, Appearance::color(Palette::Role::well));
    // The symbol is at most 18 points and at most half the shorter side: a 72 by 48 frame gives
    // 18, a 20 by 20 frame gives 10.
    const double side = std::min(18.0, std::min(frame.width(), frame.height()) / 2);
    paintAssetSymbol(
        painter, QRectF(frame.center().x() - side / 2, frame.center().y() - side / 2, side, side),
        placeholder->symbol, Appearance::color(Palette::Role::secondary));
    return;
  }
  painter.save();
  painter.setClipPath(shape);
  QRectF source(image_.rect());
  if (!edge_) {
    // Fill the frame, cropping what overhangs around the centre.
    const double scale = std::max(frame.width() / source.width(), frame.height() / source.height());
    // `shown` is the part of the image that fits, in image pixels. For a 200 by 100 image in a 72
    // by 48 frame the scale is max(0.36, 0.48) = 0.48, so 150 by 100 pixels are shown, from x = 25
    // to x = 175.
    const QSizeF shown(frame.width() / scale, frame.height() / scale);
    source = QRectF(source.center().x() - shown.width() / 2,
                    source.center().y() - shown.height() / 2, shown.width(), shown.height());
  }
  painter.drawImage(frame, image_, source);
  painter.restore();
  // The border, a point wide inside the shape.
  QPainterPath inner;
  // The pen is centred on its path, so insetting by half its width keeps the whole line within the
  // frame; the radius shrinks by the same half to stay concentric.
  inner.addRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
  painter.setPen(QPen(Appearance::color(Palette::Role::rule), 1));
  painter.drawPath(inner);
}

void ThumbnailView::mousePressEvent(QMouseEvent* event) {
  // Taken, so that the release comes here.
  if (event->button() == Qt::LeftButton) {
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void ThumbnailView::mouseReleaseEvent(QMouseEvent* event) {
  // Dragging off the widget before letting go abandons the click.
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  switch (model_->state().get().phase) {
  case Thumbnail::Phase::ready:
    Q_EMIT enlarge();
    break;
  case Thumbnail::Phase::failed:
    model_->retry();
    break;
  default:
    break;
  }
  event->accept();
}

void ThumbnailView::contextMenuEvent(QContextMenuEvent* event) {
  if (model_->state().get().phase != Thumbnail::Phase::ready) return;
  QMenu menu(this);
  // `exec` runs its own event loop, during which `setPicture` may change `id_`. The copies tie the
  // actions to the picture the menu was opened on and keep the workspace alive.
  const std::string id = id_;
  std::shared_ptr<Workspace> workspace = workspace_;
  menu.addAction(QStringLiteral("Copy image"), [workspace, id] {
    // The copy reports its own notice.
    workspace->forks().copyImage(id);
  });
  menu.addAction(QStringLiteral("Save image…"), [workspace, id] {
    // Qt doesn't support exceptions leaving a slot, so a failed save is caught here and becomes a
    // notice.
    try {
      workspace->forks().saveImage(id);
    } catch (const std::exception& error) {
      workspace->showNotice(error.what());
    }
  });
  menu.exec(event->globalPos());
}

bool ThumbnailView::event(QEvent* event) {
  // Another display scale asks for the pixels drawn there.
  if (event->type() == QEvent::ScreenChangeInternal) {
    load();
  }
  return QWidget::event(event);
}

} // namespace quorl
