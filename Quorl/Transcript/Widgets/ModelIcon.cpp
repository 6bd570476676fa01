/*
 * Draws a model's icon in a given colour and exports icons as CSS masks. A model id is resolved to
 * an icon name, the name to a shared SVG renderer, and the renderer to an alpha image that is
 * tinted and cached as a pixmap. When any step yields nothing, painting falls back to a ringed
 * letter. The renderers are shared by all threads, so both lookup and rendering here happen under
 * one lock.
 */
#include "Quorl/Transcript/Widgets/ModelIcon.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Providers/ModelIconName.hpp"

#include <QBuffer>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <cmath>
#include <map>
#include <memory>
#include <mutex>

// Stands outside the namespace because Q_INIT_RESOURCE cannot be used inside one.
static void registerModelIcons() {
  Q_INIT_RESOURCE(ModelIcons);
}

namespace quorl {

namespace {

// The drawings read so far, by icon name; shared by every window and the export.
struct IconFiles {
  // Guards the map and also the drawing done with its renderers in `modelIconImage`.
  std::mutex lock;
  // Holds valid renderers only, and entries are not removed, so a pointer handed out stays good
  // while the map lives.
  std::map<std::string, std::unique_ptr<QSvgRenderer>> loaded;
};

IconFiles& iconFiles() {
  static IconFiles files;
  return files;
}

void paintFallback(QPainter& painter, const QRectF& ring, const std::string& model,
                   const QColor& tint) {
  const double ringSide = ring.width();
  QPen pen(tint);
  // A ring 24 wide gets a pen of 2; small rings keep at least 1 so that the line stays visible.
  pen.setWidthF(std::max(1.0, ringSide / 12));
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  // A stroke straddles its path, so the ellipse is inset by half the pen to keep the line inside
  // the ring.
  painter.drawEllipse(
      ring.adjusted(pen.widthF() / 2, pen.widthF() / 2, -pen.widthF() / 2, -pen.widthF() / 2));
  QFont font = Appearance::interfaceFont(13, FontWeight::bold);
  font.setPixelSize(std::max(1, static_cast<int>(std::round(ringSide * 0.6))));
  painter.setFont(font);
  painter.drawText(ring, Qt::AlignCenter, modelIconLetter(model));
}

} // namespace

// Tries the icon name, then the provider, then the model id itself, so only an empty id with
// neither ends as a question mark.
QString modelIconLetter(const std::string& model) {
  std::optional<std::string> name = ModelID::iconName(model);
  if (!name) name = ModelID::provider(model);
  if (!name || name->empty()) {
    if (model.empty()) return QStringLiteral("?");
    name = model;
  }
  return QString::fromStdString(*name).left(1).toUpper();
}

namespace {

// The drawing of a name, read on first use; the caller holds the files' lock.
QSvgRenderer* loadedRenderer(IconFiles& files, const std::string& name) {
  static std::once_flag registered;
  std::call_once(registered, [] { registerModelIcons(); });
  if (const auto found = files.loaded.find(name); found != files.loaded.end()) {
    return found->second.get();
  }
  auto renderer = std::make_unique<QSvgRenderer>(
      QStringLiteral(":/quorl/ModelIcons/%1.svg").arg(QString::fromStdString(name)));
  // An invalid renderer is dropped instead of stored, which lets a later call try the file again.
  if (!renderer->isValid()) return nullptr;
  return files.loaded.emplace(name, std::move(renderer)).first->second.get();
}

} // namespace

// The lock covers the lookup only and is released on return; the renderer stays owned by the map,
// so callers must not delete it.
QSvgRenderer* modelIconRenderer(const std::string& name) {
  IconFiles& files = iconFiles();
  std::lock_guard held(files.lock);
  return loadedRenderer(files, name);
}

std::optional<QImage> modelIconImage(const std::string& name, int pixels) {
  // One renderer serves every thread, the export's included: it draws under the lock.
  IconFiles& files = iconFiles();
  std::lock_guard held(files.lock);
  QSvgRenderer* renderer = loadedRenderer(files, name);
  if (!renderer || pixels <= 0) return std::nullopt;
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised pixels, and the drawing covers only part of them.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // Kept to the drawing's proportions inside the square.
  QSizeF drawn = renderer->defaultSize();
  if (drawn.isEmpty()) drawn = QSizeF(1, 1);
  // A 24 by 12 drawing in 48 pixels becomes 48 by 24, placed 12 down. An empty default size was
  // replaced by a square, which fills the whole image.
  drawn.scale(pixels, pixels, Qt::KeepAspectRatio);
  renderer->render(&painter, QRectF((pixels - drawn.width()) / 2, (pixels - drawn.height()) / 2,
                                    drawn.width(), drawn.height()));
  painter.end();
  return image;
}

// Must run on the GUI thread, since QPixmap and QPixmapCache belong to it.
void paintModelIcon(QPainter& painter, const QRectF& frame, const std::string& model,
                    const QColor& tint) {
  const double side = std::min(frame.width(), frame.height());
  const QRectF square(frame.center().x() - side / 2, frame.center().y() - side / 2, side, side);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const std::optional<std::string> name = ModelID::iconName(model);
  const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  // Rendered at device resolution: a side of 16 at a ratio of 1.5 gives 24 pixels, which also
  // enters the cache key.
  const int pixels = std::max(1, static_cast<int>(std::round(side * ratio)));
  QPixmap tinted;
  const QString key = name ? QStringLiteral("quorl-model-icon/%1/%2/%3")
                                 .arg(QString::fromStdString(*name))
                                 .arg(pixels)
                                 .arg(tint.rgba(), 8, 16)
                           : QString();
  if (name && !QPixmapCache::find(key, &tinted)) {
    if (std::optional<QImage> mask = modelIconImage(*name, pixels)) {
      QPainter tint_(&*mask);
      // SourceIn keeps the icon's alpha and replaces its colour, so the drawing's own colours do
      // not matter.
      tint_.setCompositionMode(QPainter::CompositionMode_SourceIn);
      tint_.fillRect(mask->rect(), tint);
      tint_.end();
      tinted = QPixmap::fromImage(std::move(*mask));
      tinted.setDevicePixelRatio(ratio);
      QPixmapCache::insert(key, tinted);
    }
  }
  if (!tinted.isNull()) {
    // The source rectangle is in the pixmap's own pixels, while the target is in the painter's
    // units.
    painter.drawPixmap(square, tinted, QRectF(tinted.rect()));
  } else {
    paintFallback(painter, square, model, tint);
  }
  painter.restore();
}

std::string modelIconStyleSheet(const std::set<std::string>& names) {
  std::string sheet;
  for (const std::string& name : names) {
    const std::optional<QImage> image = modelIconImage(name, 32);
    if (!image) continue;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image->save(&buffer, "PNG")) continue;
    // The break goes before a rule, once there is an earlier one, so skipped names leave no blank
    // lines.
    if (!sheet.empty()) sheet += '\n';
    sheet += ".mark.mark-" + name + " { display:inline-block; --mask:url(data:image/png;base64," +
             base64Encode(std::string_view(png.constData(), static_cast<std::size_t>(png.size()))) +
             "); }";
  }
  return sheet;
}

ModelIconView::ModelIconView(std::string model, double size, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), size_(size),
      tint_(Appearance::color(Palette::Role::secondary)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedSize(sizeHint());
}

void ModelIconView::setTint(const QColor& tint) {
  tint_ = tint;
  update();
}

QSize ModelIconView::sizeHint() const {
  // Rounded up so that a fractional size is not clipped: 15.5 gets a 16-pixel widget and still
  // paints at 15.5.
  const int side = static_cast<int>(std::ceil(size_));
  return QSize(side, side);
}

void ModelIconView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintModelIcon(painter, QRectF(0, 0, size_, size_), model_, tint_);
}

} // namespace quorl
