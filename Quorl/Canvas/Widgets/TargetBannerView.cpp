/*
 * Places two bare chips by hand, side by side, so that they read as one banner. setBanner fills
 * both from one value, and place() divides the width between them. The size hints add up the same
 * parts as place(), so a change to a padding or width belongs in all three. The clicks run
 * callbacks the owner installs, and do nothing until then.
 */
#include "Quorl/Canvas/Widgets/TargetBannerView.hpp"

#include "Quorl/Canvas/Widgets/ChipButton.hpp"
#include "Quorl/Look/Widgets/ApplicationLook.hpp"

#include <QPainter>

#include <algorithm>

namespace quorl {

namespace {

constexpr int bannerPadding = 6;
constexpr int bannerVertical = 3;
// The dismiss mark's frame.
constexpr int bannerDismissWidth = 10;

} // namespace

TargetBannerView::TargetBannerView(QWidget* parent)
    : QWidget(parent), jumpButton_(new ChipButton(this)), dismissButton_(new ChipButton(this)) {
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  jumpButton_->setBare(true);
  jumpButton_->setColor(Palette::Role::accent);
  jumpButton_->setItalicFirst(true);
  dismissButton_->setBare(true);
  dismissButton_->setColor(Palette::Role::accent);
  dismissButton_->setIconSize(8);
  connect(jumpButton_, &QAbstractButton::clicked, this, [this] {
    if (jump_) jump_();
  });
  connect(dismissButton_, &QAbstractButton::clicked, this, [this] {
    if (dismiss_) dismiss_();
  });
}

int TargetBannerView::leading() const {
  // Apart from the mode badge with Vim on; without it the line's own gap stands in for the
  // negative padding, which a widget cannot take.
  return std::max(0, static_cast<int>(TargetBanner::leadingPadding(vim_)));
}

void TargetBannerView::setBanner(const TargetBanner& banner, bool vim) {
  banner_ = banner;
  vim_ = vim;
  ModeLineChip jump{.kind = ModeLineChip::Kind::targetBanner,
                    .icon = std::string(banner.icon()),
                    .labels = banner.labels(),
                    .help = banner.help(),
                    .accessibilityLabel = banner.accessibilityLabel()};
  // The first label is italic except while a message is being edited.
  jumpButton_->setItalicFirst(!banner.editing);
  jumpButton_->setChip(jump);
  dismissButton_->setChip(
      {.kind = ModeLineChip::Kind::targetBanner,
       .icon = "xmark",
       .labels = {""},
       .help = banner.dismissHelp(),
       .accessibilityLabel = std::string(TargetBanner::dismissAccessibilityLabel)});
  updateGeometry();
  // A new banner or Vim setting can move the chips while the view keeps its size, and then no
  // resize event would place them.
  place();
}

QSize TargetBannerView::sizeHint() const {
  const QSize jump = jumpButton_->sizeHint();
  // With no leading, a jump chip of 120 by 16 gives 6 + 120 + 10 + 6 = 142 by 22.
  return {leading() + bannerPadding + jump.width() + bannerDismissWidth + bannerPadding,
          jump.height() + 2 * bannerVertical};
}

QSize TargetBannerView::minimumSizeHint() const {
  const QSize jump = jumpButton_->minimumSizeHint();
  return {leading() + bannerPadding + jump.width() + bannerDismissWidth + bannerPadding,
          sizeHint().height()};
}

// The jump chip takes what the fixed parts leave. At 142 wide it runs from 6 to 126 and the
// dismiss chip from 126 to 136, with 6 left over. In a view too narrow for the fixed parts its
// width stops at zero.
void TargetBannerView::place() {
  const int left = leading() + bannerPadding;
  const int jumpWidth = std::max(0, width() - left - bannerDismissWidth - bannerPadding);
  const int h = jumpButton_->sizeHint().height();
  jumpButton_->setGeometry(left, (height() - h) / 2, jumpWidth, h);
  dismissButton_->setGeometry(left + jumpWidth, (height() - 12) / 2, bannerDismissWidth, 12);
}

void TargetBannerView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

// Qt sends a parent no leave event when the pointer moves on to its child, so the tint stays while
// either button is hovered.
void TargetBannerView::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QWidget::enterEvent(event);
}

void TargetBannerView::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QWidget::leaveEvent(event);
}

void TargetBannerView::paintEvent(QPaintEvent*) {
  if (!hovered_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = Appearance::color(Palette::Role::selection);
  // Scales the colour's own alpha instead of replacing it: 0.5 becomes 0.3.
  fill.setAlphaF(fill.alphaF() * 0.6);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  // The leading gap stays unpainted, so the tint starts where the banner itself does.
  painter.drawRoundedRect(QRectF(rect()).adjusted(leading(), 0, 0, 0), 7, 7);
}

} // namespace quorl
