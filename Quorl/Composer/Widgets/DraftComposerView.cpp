/*
 * Draws and arranges the draft composer: it measures the text, sets the strip, text view and
 * control row by hand without a Qt layout, and turns clicks into workspace calls. Workspace
 * signals run either `relayout`, which places everything, or `refreshControls`, which decides what
 * the row holds and calls `relayout` if that changed. The two are tied through `controlsWidth_`:
 * the row's measured width feeds back into the text's placement, so a pass that finds a new width
 * runs once more. `heightForWidth` uses the same `placeText` as `relayout`, which keeps the height
 * asked for in step with the height used. The workspace is held weakly, so each entry point locks
 * it first and copes with its absence.
 */
#include "Quorl/Composer/Widgets/DraftComposerView.hpp"

#include "Quorl/Composer/Widgets/ModalTextView.hpp"
#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Look/Widgets/SharedViews.hpp"
#include "Quorl/Workspace/BranchNavigation.hpp"
#include "Quorl/Workspace/DraftAttachments.hpp"
#include "Quorl/Workspace/LibraryReload.hpp"
#include "Quorl/Workspace/Ports.hpp"
#include "Quorl/Workspace/Sending.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Runs/ChangeHub.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"

#include <QAbstractButton>
#include <QEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

namespace quorl {

// Lays text out as the composer's text view does: each paragraph wrapped at word boundaries, or
// anywhere within a word too long for a line, its lines stacked at their own heights.
class QtTextMeasurer final : public TextMeasurer {
 public:
  double lineHeight(const FontSpec& spec) const override {
    return QFontMetricsF(fontFor(spec)).lineSpacing();
  }

  double height(std::string_view text, const FontSpec& spec, double width) const override {
    // Counts UTF-8 bytes, not characters, and keeps the largest size seen until `takeLongest`
    // resets it to 0.
    longest_ = std::max(longest_, text.size());
    const QFont& font = fontFor(spec);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    double height = 0;
    const QString all = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    qsizetype start = 0;
    // One pass per paragraph. `<=` lets empty text through once, so an empty draft still gets the
    // height of one line. The split is done here because `QTextLayout` does not end a line at a
    // newline character by itself.
    while (start <= all.size()) {
      qsizetype end = start;
      while (end < all.size() && all[end] != QLatin1Char('\n') && all[end] != QChar(0x2029) &&
             all[end] != QLatin1Char('\r')) {
        ++end;
      }
      QTextLayout layout(all.mid(start, end - start), font);
      layout.setTextOption(option);
      layout.beginLayout();
      for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // Counts the font's leading in `line.height()`, in keeping with the `lineSpacing` used for
        // the empty last line and in `lineHeight`.
        line.setLeadingIncluded(true);
        // The line is filled only when its width is set, so this must come before its height is
        // read and before the next `createLine`, which goes on from where this line ended.
        line.setLineWidth(width);
        height += line.height();
      }
      layout.endLayout();
      if (end >= all.size()) break;
      // CR LF is one break.
      start = end + (all[end] == QLatin1Char('\r') && end + 1 < all.size() &&
                             all[end + 1] == QLatin1Char('\n')
                         ? 2
                         : 1);
      // For "a\n" the first paragraph ends at 1 and `start` becomes 2, the text's size, so one
      // more line is added and the caret has room below the "a". For "a\r\nb" `start` goes from 1
      // to 3 and no empty line appears between the two.
      if (start == all.size()) {
        // The empty line after a final break.
        height += QFontMetricsF(font).lineSpacing();
        break;
      }
    }
    return height;
  }

  // The reading font as the measure's cache names it.
  static FontSpec spec(const QFont& font) {
    // Carries only the family and point size; the font used for measuring is the one given to
    // `setFont`.
    return FontSpec{.family = font.family().toStdString(), .size = font.pointSizeF()};
  }
  void setFont(const QFont& font) { font_ = font; }
  // The most text laid out since the last call: what a measurement read of the draft.
  std::size_t takeLongest() { return std::exchange(longest_, 0); }

 private:
  mutable std::size_t longest_ = 0;
  // Ignores the spec it is given. Text is measured in the font last passed to `setFont`, so that
  // call has to come before any placement that should use a new font.
  const QFont& fontFor(const FontSpec&) const { return font_; }
  QFont font_;
};

namespace {

// Side of the square buttons and of the send circle, and the height of the control row in
// `relayout`.
constexpr int controlSize = 28;

QString composerText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The composer's small symbols, drawn with the pen: the desktop has no symbol font to lean on.
void paintComposerSymbol(QPainter& painter, const QRectF& box, std::string_view name,
                         const QColor& color, double weight = 1.4) {
  // The pen, brush and, for the paperclip, the rotation are changed below; `restore` at the end
  // gives callers their painter back, which matters to the send button, as it draws its badge
  // afterwards.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(color, weight, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  // Maps fractions of the box to points, so a symbol scales with its size: in a 12-point box
  // `at(0.5, 0.1)` is 6 from the left and 1.2 from the top. A name that matches no branch draws
  // nothing.
  const auto at = [&](double x, double y) {
    return QPointF(box.left() + x * box.width(), box.top() + y * box.height());
  };
  QPainterPath path;
  if (name == "paperclip") {
    // A clip leaning to the right: an outer loop and an inner one.
    painter.translate(box.center());
    // The two translations around this make the box's centre the pivot; rotating alone would swing
    // the clip about the painter's origin.
    painter.rotate(40);
    painter.translate(-box.center());
    const double w = box.width();
    const double h = box.height();
    const double x = box.center().x();
    const double top = box.top() + h * 0.02;
    path.moveTo(x + w * 0.16, top + h * 0.3);
    path.lineTo(x + w * 0.16, top + h * 0.78);
    // Qt counts arc angles counterclockwise from three o'clock, so start 0 with sweep -180 runs
    // from the right end through the bottom to the left. The arc at the top starts at 180 with the
    // same sweep and runs from left to right over the top.
    path.arcTo(QRectF(x - w * 0.22, top + h * 0.6, w * 0.38, w * 0.38), 0, -180);
    path.lineTo(x - w * 0.22, top + h * 0.18);
    path.arcTo(QRectF(x - w * 0.22, top, w * 0.3, w * 0.3), 180, -180);
    path.lineTo(x + w * 0.08, top + h * 0.72);
    path.arcTo(QRectF(x - w * 0.14, top + h * 0.66, w * 0.22, w * 0.18), 0, -180);
    path.lineTo(x - w * 0.14, top + h * 0.28);
    painter.drawPath(path);
  } else if (name == "arrow.up") {
    painter.drawLine(at(0.5, 0.12), at(0.5, 0.9));
    path.moveTo(at(0.16, 0.45));
    path.lineTo(at(0.5, 0.1));
    path.lineTo(at(0.84, 0.45));
    painter.drawPath(path);
  } else if (name == "stop.fill") {
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(QRectF(at(0.1, 0.1), at(0.9, 0.9)), box.width() * 0.12,
                            box.width() * 0.12);
  } else if (name == "square.stack") {
    painter.drawRoundedRect(QRectF(at(0.1, 0.32), at(0.78, 0.92)), 2, 2);
    path.moveTo(at(0.24, 0.2));
    path.lineTo(at(0.84, 0.2));
    path.quadTo(at(0.9, 0.2), at(0.9, 0.26));
    path.lineTo(at(0.9, 0.78));
    painter.drawPath(path);
    painter.drawLine(at(0.36, 0.08), at(0.94, 0.08));
  }
  painter.restore();
}

// A 28-point raised hover button that draws a symbol in `secondary`.
class ComposerSymbolButton final : public HoverButton {
 public:
  ComposerSymbolButton(std::string_view symbol, double size, QWidget* parent)
      : HoverButton(QString(), {.horizontal = 0, .vertical = 0, .raised = true, .radius = 7},
                    parent),
        symbol_(symbol), size_(size) {
    setFixedSize(controlSize, controlSize);
    // A click must not take the keyboard focus away from the draft's text.
    setFocusPolicy(Qt::NoFocus);
  }
  QSize sizeHint() const override { return {controlSize, controlSize}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Set before the background is painted, so a disabled button fades as a whole and not just its
    // symbol.
    painter.setOpacity(style().opacity(isEnabled()));
    paintBackground(painter);
    // Centres the symbol: a 15-point one in the 28-point button starts 6.5 points from each edge.
    const QRectF box(QPointF(width() / 2.0 - size_ / 2, height() / 2.0 - size_ / 2),
                     QSizeF(size_, size_));
    paintComposerSymbol(painter, box, symbol_, Appearance::color(Palette::Role::secondary));
  }

 private:
  // A view, not a copy, so the name must outlive the button; the callers here pass string
  // literals.
  std::string_view symbol_;
  double size_;
};

// The send or stop button: a 28-point circle with its glyph and, for a send of several requests,
// a badge counting them over its top-trailing side.
class SendButtonView final : public QAbstractButton {
 public:
  explicit SendButtonView(QWidget* parent) : QAbstractButton(parent) {
    setObjectName("sendButton");
    setFocusPolicy(Qt::NoFocus);
  }

  // Shows a new decision. The size hint depends on the badge, hence `updateGeometry`; moving the
  // button is left to `refreshControls`, which runs `relayout` when the badge or visibility
  // changed.
  void setButton(const SendButton& button) {
    button_ = button;
    setEnabled(button.enabled());
    setCursor(button.enabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setAccessibleName(composerText(button.accessibilityLabel));
    setAccessibleDescription(composerText(button.accessibilityValue));
    setToolTip(plainToolTip(composerText(button.tooltip)));
    updateGeometry();
    update();
  }

  // The badge reaches past the circle, so the button is wider than 28 points while it shows.
  int badgeWidth() const {
    if (button_.badge.empty()) return 0;
    const QFontMetricsF metrics(badgeFont());
    // The 8 extra points leave 4 on each side of the text, as it is drawn centred.
    return static_cast<int>(std::ceil(metrics.horizontalAdvance(composerText(button_.badge)) + 8));
  }
  // How far the badge stands above the circle.
  int overhang() const { return button_.badge.empty() ? 0 : 7; }
  QSize sizeHint() const override {
    // The badge starts 9 points inside the circle's right edge, so only the rest adds width. A
    // 20-point badge gives 28 + 11 = 39 by 28 + 7 = 35; with no badge the size is 28 by 28.
    return {controlSize + std::max(0, badgeWidth() - 9), controlSize + overhang()};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool enabled = button_.enabled();
    // Moved down by the overhang to leave the top strip for the badge; `relayout` raises the
    // widget by the same amount, so the circle stays level with the other controls.
    const QRectF circle(0, overhang(), controlSize, controlSize);
    QColor fill = Appearance::color(enabled ? Palette::Role::accent : Palette::Role::raised);
    if (!enabled) fill.setAlphaF(0.7F);
    if (isDown()) fill = fill.darker(112);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(circle);
    const QColor glyph =
        Appearance::color(enabled ? Palette::Role::paper : Palette::Role::tertiary);
    const bool stop = button_.state == SendState::stop;
    const double size = stop ? 9 : 12;
    const QRectF box(circle.center() - QPointF(size / 2, size / 2), QSizeF(size, size));
    paintComposerSymbol(painter, box, stop ? "stop.fill" : "arrow.up", glyph, 2);
    if (!button_.badge.empty()) {
      const QFont font = badgeFont();
      const QFontMetricsF metrics(font);
      const double w = badgeWidth();
      const double h = std::ceil(metrics.height()) + 2;
      // Drawn after the circle so that it covers the circle's edge. Its left edge at 28 - 9 = 19
      // has to agree with the 9 in `sizeHint`, or the badge is clipped at the right.
      const QRectF capsule(controlSize - 9, 0, w, h);
      painter.setBrush(Appearance::color(Palette::Role::raised));
      painter.setPen(QPen(Appearance::color(Palette::Role::panel), 1));
      painter.drawRoundedRect(capsule.adjusted(0.5, 0.5, -0.5, -0.5), h / 2, h / 2);
      painter.setFont(font);
      painter.setPen(Appearance::color(Palette::Role::ink));
      painter.drawText(capsule, Qt::AlignCenter, composerText(button_.badge));
    }
  }

 private:
  // Both the badge's width and its drawing use this font, so the text fits the capsule measured
  // for it.
  static QFont badgeFont() {
    QFont font = Appearance::interfaceFont(9.5, FontWeight::bold);
    font.setStyleHint(font.styleHint(), QFont::PreferMatch);
    return font;
  }
  SendButton button_;
};

// A small spinning arc: attachments are loading.
class LoadingView final : public QWidget {
 public:
  explicit LoadingView(QWidget* parent) : QWidget(parent) {
    setObjectName("loadingAttachments");
    setFixedSize(controlSize, controlSize);
    const QString label = composerText(ComposerTexts::loadingAttachments);
    setAccessibleName(label);
    setToolTip(label);
    timer_.setInterval(60);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      // Twelve steps of 30 degrees at 60 ms make one turn in 720 ms.
      angle_ = (angle_ + 30) % 360;
      update();
    });
  }

 protected:
  // The timer runs only between show and hide, so a hidden indicator causes no wakeups.
  void showEvent(QShowEvent*) override { timer_.start(); }
  void hideEvent(QHideEvent*) override { timer_.stop(); }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(Appearance::color(Palette::Role::secondary), 2, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    const QRectF ring(7, 7, 14, 14);
    // `drawArc` takes sixteenths of a degree. The span of 270 degrees leaves a quarter open, and
    // the negated start makes the gap travel clockwise as `angle_` grows.
    painter.drawArc(ring, -angle_ * 16, 270 * 16);
  }

 private:
  QTimer timer_;
  int angle_ = 0;
};

} // namespace

// `measure_` is built on `*measurer_`, so `measurer_` has to stay declared before it in the class:
// members are initialised in declaration order, whatever the order written here.
DraftComposerView::DraftComposerView(const std::shared_ptr<Workspace>& workspace, QWidget* parent)
    : QWidget(parent), workspace_(workspace), measurer_(std::make_unique<QtTextMeasurer>()),
      measure_(*measurer_) {
  setObjectName("composer");
  text_ = new ModalTextView(workspace, Editing::draft, this);
  text_->installEventFilter(this);

  placeholder_ = new QLabel(composerText(ComposerLayout::placeholder), this);
  placeholder_->setObjectName("composerPlaceholder");
  // The label lies over the text view; letting the mouse through means a click on the placeholder
  // still reaches the text.
  placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
  placeholder_->setTextFormat(Qt::PlainText);

  otherDrafts_ = new ComposerSymbolButton("square.stack", 13, this);
  otherDrafts_->setObjectName("otherDrafts");
  connect(otherDrafts_, &QAbstractButton::clicked, this, [this] { showOtherDrafts(); });

  attach_ = new ComposerSymbolButton("paperclip", 15, this);
  attach_->setObjectName("attachButton");
  attach_->setAccessibleName(composerText(ComposerTexts::attachLabel));
  attach_->setToolTip(composerText(ComposerTexts::attachTooltip));
  connect(attach_, &QAbstractButton::clicked, this, [this] { attach(); });

  loading_ = new LoadingView(this);

  auto* send = new SendButtonView(this);
  sendButton_ = send;
  connect(send, &QAbstractButton::clicked, this, [this] {
    // Locking keeps the workspace alive for the whole call. The action follows `send_` as last
    // decided, and a state other than stop or send does nothing.
    const auto shown = workspace_.lock();
    if (!shown) return;
    if (send_.state == SendState::stop) {
      shown->sending().stopReplies();
    } else if (send_.state == SendState::send) {
      shown->sending().send();
    }
  });

  const auto restyle = [this] {
    QFont font = Appearance::readingFont(ComposerLayout::textSize);
    // Comes before `relayout`, which measures with the measurer's current font.
    measurer_->setFont(font);
    placeholder_->setFont(font);
    QPalette palette = placeholder_->palette();
    palette.setColor(QPalette::WindowText, Appearance::color(Palette::Role::tertiary));
    placeholder_->setPalette(palette);
    relayout();
    update();
  };
  // Runs only after all the children exist, because `relayout` uses each of them through plain
  // pointers that are not set before this.
  restyle();
  connect(&ApplicationLook::shared(), &ApplicationLook::changed, this, restyle);

  const QPointer<DraftComposerView> self(this);
  const auto refresh = [self] {
    if (self) self->refreshControls();
  };
  // A change of draft can change the text's height without changing the controls, and
  // `refreshControls` places nothing in that case, so `relayout` is called outright.
  watches_.push_back(workspace->draft().changed.connect([self, refresh](const Draft&) {
    if (!self) return;
    self->relayout();
    refresh();
  }));
  watches_.push_back(workspace->mode().changed.connect([refresh](const Mode&) { refresh(); }));
  // The drawer affects only how the pane is painted (`flat` in `paintEvent`), so a repaint is
  // enough.
  watches_.push_back(workspace->drawer().changed.connect([self](const std::optional<Drawer>&) {
    if (self) self->update();
  }));
  watches_.push_back(workspace->alternateDrafts().changed.connect(
      [refresh](const std::vector<DraftRevision>&) { refresh(); }));
  watches_.push_back(
      workspace->attachments().pasteTask().changed.connect([refresh](const bool&) { refresh(); }));
  watches_.push_back(workspace->tree().changed.connect([refresh](const Tree&) { refresh(); }));
  watches_.push_back(
      workspace->editor().changed.connect([refresh](const ChatEditor&) { refresh(); }));
  watches_.push_back(
      workspace->store().prefs().changed.connect([self, refresh](const Preferences&) {
        refresh();
        if (self) self->update();
      }));
  ChangeHub& hub = workspace->store().changes();
  watches_.push_back(
      hub.messageChanged.connect([refresh](const Message&, const std::string&) { refresh(); }));
  watches_.push_back(
      hub.runsSettled.connect([refresh](const std::vector<EndedRun>&) { refresh(); }));
  watches_.push_back(hub.messagesAdded.connect(
      [refresh](const std::vector<Message>&, const std::string&) { refresh(); }));
  // Sets the controls from the workspace as it is now, without waiting for a first change.
  refreshControls();
}

// Defined here, where `QtTextMeasurer` is complete; the header only declares that class, and
// `unique_ptr` needs the full type to delete it.
DraftComposerView::~DraftComposerView() = default;

void DraftComposerView::setAttachmentStrip(QWidget* strip) {
  // Installing the same strip again must stop here, or the next line would schedule the strip in
  // use for deletion.
  if (strip_ == strip) return;
  if (strip_) strip_->deleteLater();
  strip_ = strip;
  if (strip) {
    // The strip shows itself only while the draft has attachments: built on this view, its own
    // choice stands.
    const bool shown = strip->parentWidget() == this ? !strip->isHidden() : true;
    // `setParent` hides the widget it moves, which is why the visibility is set again below.
    if (strip->parentWidget() != this) strip->setParent(this);
    strip->installEventFilter(this);
    strip->setVisible(shown);
  }
  relayout();
}

void DraftComposerView::setVoiceControls(QWidget* voice) {
  if (voice_ == voice) return;
  if (voice_) voice_->deleteLater();
  voice_ = voice;
  if (voice) {
    voice->setParent(this);
    voice->installEventFilter(this);
    voice->show();
  }
  relayout();
}

// Works out a placement without moving anything. It depends on `controlsWidth_` as well as the
// width, so its answer can change when the row does. With the workspace gone it measures empty
// text.
ComposerLayout DraftComposerView::placeText(int width) const {
  const auto workspace = workspace_.lock();
  // The conditional yields a temporary string, and binding it to the reference keeps it alive
  // until the function returns.
  const std::string& text = workspace ? workspace->draft().get().text : std::string();
  return ComposerLayout::place(
      measure_, text, width, controlsWidth_,
      QtTextMeasurer::spec(Appearance::readingFont(ComposerLayout::textSize)));
}

// The strip's share, one inset above it plus its height, must equal the `y` at which `relayout`
// starts the text, or the composer would be given the wrong height.
int DraftComposerView::heightForWidth(int width) const {
  const int strip =
      strip_ && !strip_->isHidden()
          ? heightAtWidth(strip_, width - 2 * static_cast<int>(ComposerLayout::stripInset)) +
                static_cast<int>(ComposerLayout::stripInset)
          : 0;
  return strip + static_cast<int>(std::ceil(placeText(width).height()));
}

QSize DraftComposerView::sizeHint() const {
  const int w = width() > 0 ? width() : 600;
  return {w, heightForWidth(w)};
}

QSize DraftComposerView::minimumSizeHint() const {
  // The height is the one needed at the present width, so a parent that honours minimum sizes does
  // not squeeze the text area; 120 serves as the width while the view is narrower.
  return {120, heightForWidth(std::max(width(), 120))};
}

void DraftComposerView::relayout() {
  const int w = width();
  const auto inset = static_cast<int>(ComposerLayout::stripInset);
  int y = 0;
  // `isHidden` reports the strip's own state, whereas `isVisible` would be false for every child
  // until the composer itself is on screen. The controls below are tested the same way.
  if (strip_ && !strip_->isHidden()) {
    const int h = heightAtWidth(strip_, w - 2 * inset);
    strip_->setGeometry(inset, inset, w - 2 * inset, h);
    y = inset + h;
  }
  const ComposerLayout layout = placeText(w);
  // Has to be compared before `layout_` is overwritten on the next line.
  const bool moved = layout.height() != layout_.height() || layout.multiline != layout_.multiline;
  layout_ = layout;
  const auto textHeight = static_cast<int>(std::ceil(layout.textAreaHeight));
  const auto trailing = static_cast<int>(std::ceil(layout.trailingInset));
  text_->setGeometry(0, y, std::max(w - trailing, 0), textHeight);
  // Below the cap the whole text shows, so it never scrolls.
  const Qt::ScrollBarPolicy scrolling = layout.contentHeight >= DraftMeasure::maximumDraftHeight
                                            ? Qt::ScrollBarAsNeeded
                                            : Qt::ScrollBarAlwaysOff;
  if (text_->verticalScrollBarPolicy() != scrolling) text_->setVerticalScrollBarPolicy(scrolling);
  const auto workspace = workspace_.lock();
  const bool empty = !workspace || workspace->draft().get().text.empty();
  // Text still being composed by an input method is not in the draft yet, so an empty draft alone
  // does not mean that the placeholder may show.
  placeholder_->setVisible(empty && !text_->hasMarkedText());
  placeholder_->adjustSize();
  placeholder_->move(static_cast<int>(ComposerLayout::textInset),
                     y + static_cast<int>(ComposerLayout::textInset) - 1);

  // The controls, right to left from the bottom-trailing corner of the text area.
  const int areaBottom = y + textHeight + static_cast<int>(layout.bottomInset);
  const auto controlsInset = static_cast<int>(ComposerLayout::controlsInset);
  const auto spacing = static_cast<int>(ComposerLayout::controlsSpacing);
  int x = w - controlsInset;
  const int rowHeight = controlSize;
  const int rowTop = areaBottom - controlsInset - rowHeight;
  // Places one control and moves `x` left past it and a gap. A missing or hidden control takes
  // neither width nor gap.
  const auto place = [&](QWidget* item) {
    if (!item || item->isHidden()) return;
    // `LoadingView` has no size hint of its own and `QWidget`'s default is invalid, so its fixed
    // size is used.
    const QSize size = item->sizeHint().isValid() ? item->sizeHint() : item->size();
    const int itemWidth = item == sendButton_ ? controlSize : size.width();
    x -= itemWidth;
    int top = rowTop + (rowHeight - size.height()) / 2;
    if (item == sendButton_) {
      // Puts the circle exactly on the row. Centring a 35-point button with a badge would give
      // `rowTop` - 3, and with the circle 7 lower inside it, the circle would sit 4 points too
      // low.
      top = rowTop - static_cast<const SendButtonView*>(sendButton_)->overhang();
    }
    // The badge reaches to the right of the send button's circle.
    item->setGeometry(x, top, item == sendButton_ ? size.width() : itemWidth, size.height());
    x -= spacing;
  };
  place(sendButton_);
  place(loading_);
  place(attach_);
  place(voice_);
  place(otherDrafts_);
  for (QWidget* item :
       {static_cast<QWidget*>(sendButton_), loading_, static_cast<QWidget*>(attach_), voice_.data(),
        static_cast<QWidget*>(otherDrafts_)}) {
    // Keeps the controls above the text view and above a strip installed after them, so they stay
    // in sight and clickable.
    if (item) item->raise();
  }
  // `x` stands one gap beyond the leftmost control, so adding the gap back gives that control's
  // left edge. If the inset were 6 and the gap 4, two 28-point controls at width 600 would leave
  // `x` at 530 and measure 600 - 534 = 66, which is 6 + 28 + 4 + 28.
  const double measured = w - (x + spacing);
  // The measured width comes from the controls and not from the text, so the repeated pass finds
  // the same value and goes on past this point. The half-point tolerance ignores rounding.
  if (w > 0 && std::abs(measured - controlsWidth_) >= 0.5) {
    // The text area makes room for the row as it now is.
    controlsWidth_ = measured;
    relayout();
    return;
  }
  if (moved) updateGeometry();
  update();
}

void DraftComposerView::refreshControls() {
  const auto workspace = workspace_.lock();
  if (!workspace) return;
  const SendButton next = SendButton::decide(SendButton::input(*workspace));
  const std::vector<DraftRevision>& others = workspace->alternateDrafts().get();
  const bool loading = workspace->attachments().pasteTask().get();
  // Compares the new state with what is shown now, so it has to be worked out before `send_` and
  // the visibilities are changed below. The badge counts too, because it changes the send button's
  // size and top.
  const bool moved = next.shown != send_.shown || next.badge != send_.badge ||
                     loading != !loading_->isHidden() || others.empty() != otherDrafts_->isHidden();
  if (next != send_) {
    send_ = next;
    static_cast<SendButtonView*>(sendButton_)->setButton(send_);
  }
  sendButton_->setVisible(send_.shown);
  loading_->setVisible(loading);
  otherDrafts_->setVisible(!others.empty());
  const QString label = composerText(OtherDrafts::label(others.size()));
  otherDrafts_->setAccessibleName(label);
  otherDrafts_->setToolTip(label);
  // The row is placed again only when what it holds changed.
  if (moved) relayout();
}

void DraftComposerView::showOtherDrafts() {
  const auto workspace = workspace_.lock();
  if (!workspace) return;
  // A copy, since the entries refer to revisions by index and must keep matching the same list
  // while the menu is built.
  const std::vector<DraftRevision> revisions = workspace->alternateDrafts().get();
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const std::weak_ptr<Workspace> weak = workspace;
  for (const OtherDrafts::Entry& entry : OtherDrafts::entries(revisions)) {
    QAction* action = menu->addAction(composerText(entry.title));
    // Each action owns its revision: `popup` returns at once, and by the time an entry is chosen
    // the local list is gone and the workspace's may have changed.
    const DraftRevision revision = revisions[entry.revision];
    connect(action, &QAction::triggered, this, [weak, revision] {
      const auto target = weak.lock();
      if (!target) return;
      // An exception must not escape from a slot into Qt's event loop, so a failure to resume
      // becomes a notice.
      try {
        target->reloading().resumeDraft(revision);
      } catch (const std::exception& e) {
        target->showNotice(e.what());
      }
    });
  }
  menu->popup(otherDrafts_->mapToGlobal(QPoint(0, otherDrafts_->height())));
}

void DraftComposerView::attach() {
  const auto workspace = workspace_.lock();
  if (!workspace) return;
  // With no file panels available, or when the choice is cancelled, nothing happens and no notice
  // is shown; only a file that `attachFile` turns down gets one.
  const std::shared_ptr<FilePanels> panels = workspace->hooks().filePanels.lock();
  if (!panels) return;
  const std::optional<std::filesystem::path> chosen = panels->chooseFile("");
  if (!chosen) return;
  if (!workspace->attachments().attachFile(*chosen)) {
    workspace->showNotice(std::string(DraftAttachments::unsupportedFile));
  }
}

void DraftComposerView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

bool DraftComposerView::eventFilter(QObject* watched, QEvent* event) {
  // The strip shows and hides itself as attachments come and go, and resizes with them.
  const bool reshaped = event->type() == QEvent::LayoutRequest ||
                        event->type() == QEvent::ShowToParent ||
                        event->type() == QEvent::HideToParent;
  if (reshaped && (watched == strip_ || watched == voice_)) {
    // `relayout` asks for new geometry only when the text's placement changed. The strip's height
    // is not part of that, so the parent is told separately on the next line.
    relayout();
    updateGeometry();
  }
  if (watched == text_ && (event->type() == QEvent::InputMethod)) {
    // The filter sees the event before the text view does, so `hasMarkedText` would still give the
    // old answer; waiting for the next turn of the event loop lets the view handle it first. With
    // `this` as context the call is dropped if the composer is destroyed meanwhile.
    QTimer::singleShot(0, this, [this] { relayout(); });
  }
  return QWidget::eventFilter(watched, event);
}

void DraftComposerView::paintEvent(QPaintEvent*) {
  const auto workspace = workspace_.lock();
  const PaneStyle style{
      .solid = workspace && workspace->store().prefs().get().solid,
      .radius = ComposerLayout::cornerRadius,
      .flat = workspace && workspace->drawer().get().has_value(),
      .floats = true,
  };
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // Half a point inward on each side, the one-point border, centred on the path, stays inside the
  // widget and is not cut off.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), style.radius, style.radius);
  QColor fill = Appearance::color(style.background().value_or(Palette::Role::panel));
  // Glass lets the transcript show through a little.
  if (!style.opaque()) fill.setAlphaF(0.9F);
  painter.fillPath(shape, fill);
  painter.strokePath(shape,
                     QPen(Appearance::color(style.border().value_or(Palette::Role::rule)), 1));
}

} // namespace quorl
