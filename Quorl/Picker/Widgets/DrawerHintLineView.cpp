/*
 * Draws and runs the small controls at the drawer's head and foot. The hint line takes its
 * contents from `DrawerHints`, rebuilds its buttons only when the line differs from the one shown,
 * and sends a click either to the `special` callback or back to `DrawerHints::perform`. The
 * buttons and the two-way switch paint themselves, so what they measure for their size must use
 * the same fonts and paddings as what they draw.
 */
#include "Quorl/Picker/Widgets/DrawerHintLineView.hpp"

#include "Quorl/Look/ViewStyles.hpp"
#include "Quorl/Look/Widgets/ApplicationLook.hpp"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace quorl {

namespace {

constexpr int capGap = 5;

// Rounds up so that the key never gets less room than it measures. Zero for an empty key lets
// `sizeHint` drop the cap together with the gap after it.
int capWidth(const QString& key) {
  if (key.isEmpty()) return 0;
  const QFontMetrics metrics(Appearance::interfaceFont(KeyCap::fontSize, FontWeight::medium));
  return static_cast<int>(std::ceil(KeyCap::width(metrics.horizontalAdvance(key))));
}

} // namespace

KeyedButton::KeyedButton(std::string key, std::string title, double fontSize, QWidget* parent)
    : HoverButton(QString::fromStdString(title),
                  HoverButtonStyle{.horizontal = 4, .vertical = 2, .raised = true, .radius = 6},
                  parent),
      key_(QString::fromStdString(key)), title_(QString::fromStdString(title)),
      fontSize_(fontSize) {
  setAccessibleName(key_.isEmpty() ? title_ : key_ + " " + title_);
}

QSize KeyedButton::sizeHint() const {
  const QFontMetrics metrics(Appearance::interfaceFont(fontSize_));
  const int cap = capWidth(key_);
  // The 4 and 2 repeat the padding given to the style in the constructor, and painting starts at
  // the same 4. With a cap of 14 and a title of 30 the width is 14 + 5 + 30 + 8 = 57; without a
  // key it is 38.
  const int width = (cap ? cap + capGap : 0) + metrics.horizontalAdvance(title_) + 2 * 4;
  return {width, std::max(metrics.height(), 16) + 2 * 2};
}

void KeyedButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Set before anything is drawn, so the background, cap and title of a disabled button fade
  // together.
  painter.setOpacity(style().opacity(isEnabled()));
  paintBackground(painter);
  int x = 4;
  if (!key_.isEmpty()) {
    const QFont capFont = Appearance::interfaceFont(KeyCap::fontSize, FontWeight::medium);
    const int width = capWidth(key_);
    const int height = QFontMetrics(capFont).height() + 2;
    const QRectF cap(x, (this->height() - height) / 2.0, width, height);
    QPainterPath shape;
    shape.addRoundedRect(cap, KeyCap::radius, KeyCap::radius);
    painter.fillPath(shape, Appearance::color(Palette::Role::selection));
    painter.setFont(capFont);
    painter.setPen(Appearance::color(Palette::Role::secondary));
    painter.drawText(cap, Qt::AlignCenter, key_);
    x += width + capGap;
  }
  painter.setFont(Appearance::interfaceFont(fontSize_));
  painter.setPen(Appearance::color(Palette::Role::secondary));
  painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, title_);
}

DrawerHintLineView::DrawerHintLineView(const std::shared_ptr<Workspace>& workspace,
                                       std::function<void(DrawerHint::Action)> special,
                                       QWidget* parent)
    : QWidget(parent), workspace_(workspace), special_(std::move(special)) {
  setFixedHeight(34);
  setAccessibleName(QStringLiteral("Keys"));
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(8, 0, 8, 0);
  row_->setSpacing(4);
  refresh();
}

void DrawerHintLineView::refresh() {
  DrawerHintLine next = DrawerHints(*workspace_).line();
  // `built_` makes the first call build the row even if the line equals a default one, which
  // `line_` holds until then.
  if (built_ && next == line_) return;
  built_ = true;
  line_ = std::move(next);
  // Deleting a layout item leaves its widget alone, so the widget is deleted first. The closing
  // stretch has no widget, and deleting null does nothing.
  while (QLayoutItem* item = row_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const DrawerHint& hint : line_.hints) {
    auto* button = new KeyedButton(hint.keys, hint.label, 11, this);
    button->setEnabled(hint.enabled);
    const DrawerHint::Action action = hint.action;
    // The connection holds the workspace weakly and so adds no owner; the locked pointer then
    // keeps it alive until the action has finished.
    std::weak_ptr<Workspace> window = workspace_;
    connect(button, &QAbstractButton::clicked, this, [this, window, action] {
      const std::shared_ptr<Workspace> held = window.lock();
      if (!held) return;
      if (action == DrawerHint::Action::deleteNow || action == DrawerHint::Action::assignKey) {
        if (special_) special_(action);
        return;
      }
      DrawerHints(*held).perform(action);
    });
    row_->addWidget(button);
  }
  if (line_.trailing) {
    auto* trailing = new QLabel(QString::fromStdString(*line_.trailing), this);
    // Plain text keeps characters such as < from being read as markup.
    trailing->setTextFormat(Qt::PlainText);
    QFont font = Appearance::interfaceFont(11);
    trailing->setFont(font);
    QPalette colors = trailing->palette();
    colors.setColor(QPalette::WindowText, Appearance::color(Palette::Role::tertiary));
    trailing->setPalette(colors);
    trailing->setContentsMargins(0, 0, 6, 0);
    row_->addWidget(trailing);
  }
  row_->addStretch(1);
}

TwoWaySwitchView::TwoWaySwitchView(std::string left, std::string right, bool rightOn,
                                   std::function<void()> action, QWidget* parent)
    : QWidget(parent), left_(QString::fromStdString(left)), right_(QString::fromStdString(right)),
      rightOn_(rightOn), action_(std::move(action)) {
  setCursor(Qt::PointingHandCursor);
  setFixedSize(sizeHint());
  setAccessibleName(left_ + " | " + right_);
}

// Both segments are measured in the medium weight, selected or not, so their places do not depend
// on the selection. With texts 30 and 40 wide, the left box starts at 2 and is 46 wide, and the
// right one starts at 49 and is 56 wide.
QRect TwoWaySwitchView::segment(bool right) const {
  const QFontMetrics regular(Appearance::interfaceFont(11));
  const QFontMetrics medium(Appearance::interfaceFont(11, FontWeight::medium));
  const int leftWidth = medium.horizontalAdvance(left_) + 16;
  const int rightWidth = medium.horizontalAdvance(right_) + 16;
  (void)regular;
  return right ? QRect(2 + leftWidth + 1, 2, rightWidth, 20) : QRect(2, 2, leftWidth, 20);
}

QSize TwoWaySwitchView::sizeHint() const {
  const QRect right = segment(true);
  // `QRect::right` is the last pixel inside the box, hence the 1; the 2 is the outer margin. In
  // the example of `segment`, 104 + 1 + 2 gives 107.
  return {right.right() + 1 + 2, 24};
}

void TwoWaySwitchView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath track;
  track.addRoundedRect(QRectF(rect()), 8, 8);
  QColor fill = Appearance::color(Palette::Role::selection);
  fill.setAlphaF(fill.alphaF() * 0.6f);
  painter.fillPath(track, fill);
  for (const bool right : {false, true}) {
    const bool selected = right == rightOn_;
    const QRect box = segment(right);
    if (selected) {
      QPainterPath shape;
      shape.addRoundedRect(QRectF(box), 6, 6);
      painter.fillPath(shape, Appearance::color(Palette::Role::raised));
    }
    painter.setFont(
        Appearance::interfaceFont(11, selected ? FontWeight::medium : FontWeight::regular));
    painter.setPen(Appearance::color(selected ? Palette::Role::ink : Palette::Role::secondary));
    painter.drawText(box, Qt::AlignCenter, right ? right_ : left_);
  }
}

void TwoWaySwitchView::mousePressEvent(QMouseEvent* event) {
  const bool right = segment(true).contains(event->position().toPoint());
  const bool left = segment(false).contains(event->position().toPoint());
  // Pressing the selected segment does nothing.
  if ((right && !rightOn_) || (left && rightOn_)) {
    // The press leaves `rightOn_` as it was. Only the constructor sets it, so a changed selection
    // is shown by a new switch.
    if (action_) action_();
  }
}

} // namespace quorl
