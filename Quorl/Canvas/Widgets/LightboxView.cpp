#include "Quorl/Canvas/Widgets/LightboxView.hpp"

#include "Quorl/Canvas/Canvas.hpp"
#include "Quorl/Canvas/Lightbox.hpp"
#include "Quorl/Canvas/Widgets/LayerMotion.hpp"
#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Archive/Attachments.hpp"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <exception>

namespace quorl {

LightboxView::LightboxView(std::shared_ptr<Workspace> workspace, QWidget* parent)
    : QWidget(parent), workspace_(std::move(workspace)) {
  setObjectName("lightbox");
  setFocusPolicy(Qt::StrongFocus);
  area_ = new QWidget(this);
  area_->setObjectName(pictureName);
  // The picture is painted by the layer; the area only tells where it lies.
  area_->setAttribute(Qt::WA_TransparentForMouseEvents);
  motion_ = new LayerMotion(this);
  watch_ = workspace_->lightbox().changed.connect([this](const auto&) { refresh(); });
  refresh();
}

QRect LightboxView::pictureFrame() const {
  const Lightbox::Rect r = Lightbox::fit(picture_.width(), picture_.height(), width(), height());
  return QRectF(r.x, r.y, r.width, r.height).toAlignedRect();
}

void LightboxView::refresh() {
  const std::optional<PicturePreview>& preview = workspace_->lightbox().get();
  if (preview && preview->index < preview->pictures.size()) {
    const std::string& id = preview->pictures[preview->index];
    if (id != shownID_) {
      shownID_ = id;
      picture_ = {};
      problem_.clear();
      try {
        const std::string bytes = AttachmentStore(workspace_->store().library()).bytes(id);
        picture_ = QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()),
                                    static_cast<int>(bytes.size()));
        if (picture_.isNull()) problem_ = "This picture can’t be shown.";
      } catch (const std::exception& error) {
        problem_ = QString::fromUtf8(error.what());
      }
    }
  }
  area_->setGeometry(pictureFrame());
  motion_->setShown(preview.has_value());
  if (preview && isVisible()) setFocus(Qt::OtherFocusReason);
  update();
}

void LightboxView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  area_->setGeometry(pictureFrame());
}

void LightboxView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QColor veil = Appearance::color(Palette::Role::paper);
  veil.setAlphaF(0.94f);
  painter.fillRect(rect(), veil);
  if (!picture_.isNull()) {
    painter.drawImage(pictureFrame(), picture_);
  } else if (!problem_.isEmpty()) {
    painter.setFont(Appearance::interfaceFont(Canvas::textSize));
    painter.setPen(Appearance::color(Palette::Role::secondary));
    painter.drawText(rect().adjusted(24, 24, -24, -24), Qt::AlignCenter | Qt::TextWordWrap,
                     problem_);
  }
}

void LightboxView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) workspace_->setLightbox(std::nullopt);
  event->accept();
}

void LightboxView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    workspace_->setLightbox(std::nullopt);
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

} // namespace quorl
