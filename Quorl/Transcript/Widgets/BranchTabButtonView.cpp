/*
 * Draws one branch tab as a capsule holding an optional glyph, the name, an optional counter and
 * an optional status mark, and reports left clicks with their keyboard modifiers. The button state
 * is taken at construction, and sizing, painting and the accessible interface all read it. The
 * size hint, the name rectangle and the painting walk the same items in the same order with the
 * same width helpers, so a change to one of them has to be made in the others. Accessible actions
 * come from callbacks set separately and asked for on demand.
 */
#include "Quorl/Transcript/Widgets/BranchTabButtonView.hpp"

#include "Quorl/Look/ViewStyles.hpp"
#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Look/Widgets/SharedViews.hpp"
#include "Quorl/Transcript/Widgets/ModelIcon.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace quorl {

namespace {

constexpr HoverButtonStyle tabStyle{
    .horizontal = 0, .vertical = 0, .raised = false, .radius = 12, .dimsWhenDisabled = false};

QColor withAlpha(QColor color, double alpha) {
  color.setAlphaF(static_cast<float>(alpha));
  return color;
}

// Rounded up so that a fractional width, say 40.1, gets 41 px and the text isn't clipped.
int textWidth(const QFont& font, const QString& text) {
  return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

// A raised hand: a palm and four fingers.
void paintHand(QPainter& painter, const QRectF& box, const QColor& color) {
  painter.save();
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  const double w = box.width();
  // Four fingers, 1.25 finger widths apart, span about the width of the palm. In the 11 px status
  // box each is 1.83 wide, the first starts at 1.32 and the last ends near 10.
  const double finger = w / 6;
  for (int i = 0; i < 4; ++i) {
    const double x = box.left() + w * 0.12 + i * finger * 1.25;
    // The outer two fingers start lower than the inner two. All of them reach below the palm's top
    // edge at 45% of the height, so the shapes join into one.
    const double top = box.top() + (i == 0 || i == 3 ? w * 0.18 : w * 0.05);
    painter.drawRoundedRect(QRectF(x, top, finger, box.height() * 0.6), finger / 2, finger / 2);
  }
  painter.drawRoundedRect(
      QRectF(box.left() + w * 0.1, box.top() + box.height() * 0.45, w * 0.8, box.height() * 0.5),
      w * 0.2, w * 0.2);
  painter.restore();
}

void paintWarning(QPainter& painter, const QRectF& box, const QColor& color, const QColor& mark) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath triangle;
  triangle.moveTo(box.center().x(), box.top());
  triangle.lineTo(box.right(), box.bottom());
  triangle.lineTo(box.left(), box.bottom());
  triangle.closeSubpath();
  painter.fillPath(triangle, color);
  QPen pen(mark);
  pen.setWidthF(std::max(1.0, box.width() / 8));
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  const double x = box.center().x();
  painter.drawLine(QPointF(x, box.top() + box.height() * 0.38),
                   QPointF(x, box.top() + box.height() * 0.68));
  // With the round cap, a single point becomes the dot of the exclamation mark, as wide as the
  // stroke above it.
  painter.drawPoint(QPointF(x, box.top() + box.height() * 0.84));
  painter.restore();
}

// A tab for assistive technology: a page tab, selected while it shows its branch, with the
// run's activity as its value and the tab's actions.
class BranchTabAccessible : public QAccessibleWidget {
 public:
  explicit BranchTabAccessible(BranchTabButtonView* view)
      : QAccessibleWidget(view, QAccessible::PageTab) {}

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.selectable = true;
    // Read from the view on each query, so nothing is stored here that could fall out of step.
    state.selected = tab()->button().selected;
    return state;
  }
  QString text(QAccessible::Text kind) const override {
    // Only the value is answered here; the name, description and other texts come from the base
    // class, which reads the widget's accessible properties.
    if (kind == QAccessible::Value) {
      const auto value = tab()->button().accessibilityValue();
      return value ? QString::fromStdString(*value) : QString();
    }
    return QAccessibleWidget::text(kind);
  }
  QStringList actionNames() const override {
    QStringList names;
    for (const BranchTabAction& action : tab()->accessibleActions())
      names << QString::fromStdString(action.name);
    return names;
  }
  void doAction(const QString& name) override { tab()->performAccessibleAction(name); }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  // The cast holds because accessibleTab creates this interface only after the object has proved
  // to be a BranchTabButtonView.
  BranchTabButtonView* tab() const { return static_cast<BranchTabButtonView*>(widget()); }
};

// Returning null for other objects lets Qt go on to its other accessibility factories.
QAccessibleInterface* accessibleTab(const QString&, QObject* object) {
  if (auto* view = qobject_cast<BranchTabButtonView*>(object)) return new BranchTabAccessible(view);
  return nullptr;
}

} // namespace

// The list callback runs each time the actions are read, so it can answer with what applies at
// that moment. Both callbacks may be empty: then there are no actions, or performing one does
// nothing.
void BranchTabButtonView::setAccessibleActions(
    std::function<std::vector<BranchTabAction>()> list,
    std::function<void(const BranchTabAction&)> perform) {
  actions_ = std::move(list);
  perform_ = std::move(perform);
}

std::vector<BranchTabAction> BranchTabButtonView::accessibleActions() const {
  return actions_ ? actions_() : std::vector<BranchTabAction>{};
}

void BranchTabButtonView::performAccessibleAction(const QString& name) {
  if (!perform_) return;
  // The name is looked up in a freshly fetched list, so an action that has since gone is not
  // performed. If two share a name, the first one runs.
  for (const BranchTabAction& action : accessibleActions()) {
    if (QString::fromStdString(action.name) == name) {
      perform_(action);
      return;
    }
  }
}

BranchTabButtonView::BranchTabButtonView(BranchTabButton button, const QString& label,
                                         const QString& tooltip, double padding, bool preview,
                                         const RunIndicatorFactory& indicator, QWidget* parent)
    : QWidget(parent), button_(std::move(button)), name_(QString::fromStdString(button_.name)),
      padding_(padding) {
  // The static initializer runs once per process, so the factory is installed a single time
  // however many tabs are built.
  static const bool accessible = [] {
    QAccessible::installFactory(accessibleTab);
    return true;
  }();
  (void)accessible;
  setAttribute(Qt::WA_Hover);
  // A preview tab is disabled, and Qt delivers no mouse presses to a disabled widget, so it cannot
  // be clicked.
  setEnabled(!preview);
  setToolTip(plainToolTip(tooltip));
  setAccessibleName(label);
  // The button's own value takes precedence; the approval text is used only when there is none.
  if (const auto value = button_.accessibilityValue()) {
    setAccessibleDescription(QString::fromStdString(*value));
  } else if (button_.status() == BranchTabButton::Status::awaitingTool) {
    setAccessibleDescription(QStringLiteral("Waiting for tool approval"));
  }
  setCursor(preview ? Qt::ArrowCursor : Qt::PointingHandCursor);
  const auto glyph = button_.glyph();
  // An indicator glyph is shown by a child widget from the factory, not painted by the tab. The
  // factory may be empty or return null; the glyph's slot then stays blank.
  if (glyph && glyph->kind == RunGlyph::Kind::indicator && indicator) {
    indicator_ = indicator(glyph->selected, glyph->writing);
    if (indicator_) {
      indicator_->setParent(this);
      // Lets presses over the indicator reach the tab beneath it.
      indicator_->setAttribute(Qt::WA_TransparentForMouseEvents);
      // Keeps the height between 1 and the tab's own, so a widget without a size hint, which
      // reports -1, still gets a valid rectangle. It is then centred vertically.
      const int h = std::min(height, std::max(indicator_->sizeHint().height(), 1));
      indicator_->setGeometry(static_cast<int>(padding_), (height - h) / 2, glyphWidth, h);
    }
  }
  QObject::connect(&ApplicationLook::shared(), &ApplicationLook::changed, this,
                   [this] { update(); });
  setFixedSize(sizeHint());
}

// Measured in the medium weight even though an unselected name is painted regular, so both states
// take the same width.
int BranchTabButtonView::nameWidth() const {
  return textWidth(Appearance::interfaceFont(12, FontWeight::medium), name_);
}

int BranchTabButtonView::counterWidth() const {
  // The width comes from the reserve text and not from the current counter, which paintEvent
  // centres in that space.
  const std::string reserve = button_.counterReserve();
  if (reserve.empty()) return 0;
  return textWidth(Appearance::interfaceFont(11), QString::fromStdString(reserve));
}

// The 11 must match the box that paintEvent draws the mark in.
int BranchTabButtonView::statusWidth() const {
  return button_.status() == BranchTabButton::Status::none ? 0 : 11;
}

QSize BranchTabButtonView::sizeHint() const {
  int width = static_cast<int>(std::ceil(2 * padding_));
  int items = 0;
  // Items without width add neither themselves nor a gap, and the first one adds no gap. With
  // padding 10 and only a 50 px name, the width is 20 + 50 = 70.
  const auto add = [&](int w) {
    if (w <= 0) return;
    width += w + (items > 0 ? spacing : 0);
    ++items;
  };
  add(hasGlyph() ? glyphWidth : 0);
  add(nameWidth());
  add(counterWidth());
  add(statusWidth());
  return QSize(width, height);
}

QRect BranchTabButtonView::nameRect() const {
  // Has to give the same start as paintEvent, which also skips the glyph and one gap.
  const int x = static_cast<int>(padding_) + (hasGlyph() ? glyphWidth + spacing : 0);
  return QRect(x, 0, nameWidth(), height);
}

void BranchTabButtonView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds(rect());
  QPainterPath capsule;
  capsule.addRoundedRect(bounds, height / 2.0, height / 2.0);
  // The hover and press tint goes down first, so a selection or well fill is painted over it.
  painter.fillPath(capsule, withAlpha(Appearance::color(tabStyle.fill()),
                                      tabStyle.backgroundOpacity(isEnabled(), pressed_, hovered_)));
  switch (button_.fill()) {
  case BranchTabButton::Fill::selection:
    painter.fillPath(capsule, Appearance::color(Palette::Role::selection));
    break;
  case BranchTabButton::Fill::well:
    painter.fillPath(capsule, Appearance::color(Palette::Role::well));
    break;
  case BranchTabButton::Fill::none:
    break;
  }

  const bool selected = button_.selected;
  int x = static_cast<int>(padding_);
  if (const auto glyph = button_.glyph()) {
    if (glyph->kind == RunGlyph::Kind::icon) {
      paintModelIcon(painter, QRectF(x, (height - glyphWidth) / 2.0, glyphWidth, glyphWidth),
                     glyph->model,
                     Appearance::color(selected ? Palette::Role::accent : Palette::Role::tertiary));
    }
    // Advances for either kind of glyph, so the name clears an indicator child as well as a
    // painted icon.
    x += glyphWidth + spacing;
  }

  painter.setPen(Appearance::color(selected ? Palette::Role::ink : Palette::Role::secondary));
  painter.setFont(
      Appearance::interfaceFont(12, selected ? FontWeight::medium : FontWeight::regular));
  // The rectangle has 2 px of slack, but x moves on by the measured width alone, so the counter
  // stays where sizeHint counted it.
  painter.drawText(QRect(x, 0, nameWidth() + 2, height), Qt::AlignLeft | Qt::AlignVCenter, name_);
  x += nameWidth();

  if (const int counter = counterWidth(); counter > 0) {
    x += spacing;
    painter.setFont(Appearance::interfaceFont(11));
    painter.setPen(
        Appearance::color(selected ? Palette::Role::secondary : Palette::Role::tertiary));
    painter.drawText(QRect(x, 0, counter, height), Qt::AlignCenter,
                     QString::fromStdString(button_.counter()));
    x += counter;
  }

  if (statusWidth() > 0) {
    x += spacing;
    const QRectF box(x, (height - 11) / 2.0, 11, 11);
    if (button_.status() == BranchTabButton::Status::failed) {
      paintWarning(painter, box, Appearance::color(Palette::Role::trouble),
                   Appearance::color(Palette::Role::paper));
    } else {
      // Reached for every status other than failed and none.
      paintHand(painter, box, Appearance::color(Palette::Role::secondary));
    }
  }
}

void BranchTabButtonView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  // Only a left press arms the tab; other buttons are ignored and can go on to the parent.
  pressed_ = true;
  update();
}

void BranchTabButtonView::mouseReleaseEvent(QMouseEvent* event) {
  // A release counts only after a left press on this tab.
  if (event->button() != Qt::LeftButton || !pressed_) {
    event->ignore();
    return;
  }
  pressed_ = false;
  update();
  // Letting go outside the tab cancels the click, which is also how the far-off release from
  // BranchStripView ends a press that became a drag. The signal comes last, once the pressed state
  // is cleared.
  if (rect().contains(event->position().toPoint())) Q_EMIT clicked(event->modifiers());
}

void BranchTabButtonView::enterEvent(QEnterEvent* event) {
  // The flag feeds the tint opacity in paintEvent, so the change needs a repaint.
  hovered_ = true;
  update();
  QWidget::enterEvent(event);
}

void BranchTabButtonView::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QWidget::leaveEvent(event);
}

} // namespace quorl
