/*
 * Builds a form once, hidden, and lets the binding drive it: each notification runs refresh, which
 * turns the current snapshot into optional content, refills the labels when that content changed
 * and starts a fade when it appeared or went. Visibility rests on two members, content_ and
 * allowed_; fade and setAllowed keep the widget's visibility, the opacity and the effect's enabled
 * state in step with them. The labels get their fonts and colours apart from their words, in
 * restyle, which runs again on every change of the look.
 */
#include "Quorl/Transcript/Widgets/CloudOfferView.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace quorl {

namespace {

// Passes the length along because a string_view need not end in a null character.
QString offerText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The cloud above the title, drawn in the secondary colour so it follows the look.
class CloudSymbolView : public QWidget {
 public:
  explicit CloudSymbolView(QWidget* parent) : QWidget(parent) {
    setFixedSize(44, 32);
    setAccessibleName({});
    // The colour is read at paint time, so a repaint is all a change of look needs; qOverload<>
    // picks the update() without arguments.
    connect(&ApplicationLook::shared(), &ApplicationLook::changed, this,
            qOverload<>(&QWidget::update));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // The inset turns 44 by 32 into 40 by 26 and leaves room for the half of the outline's stroke
    // that falls outside the path.
    QPainter painter(this);
    paintCloudSymbol(painter, QRectF(rect()).adjusted(2, 3, -2, -3),
                     Appearance::color(Palette::Role::secondary));
  }
};

QLabel* centredLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  return label;
}

// Both text roles: inside the transcript's viewport labels draw with the Text role.
void setRoleColor(QWidget* widget, Palette::Role role) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, Appearance::color(role));
  palette.setColor(QPalette::Text, Appearance::color(role));
  widget->setPalette(palette);
}

} // namespace

// Draws the outline of three overlapping ellipses and a rectangle that fills in the base between
// them. All measures are fractions of the frame, so the symbol scales with it, and save and
// restore hand the painter back with the caller's pen, brush and hints.
void paintCloudSymbol(QPainter& painter, const QRectF& r, const QColor& color, bool exclamation) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath cloud;
  // With the default odd-even rule the overlaps would count as holes; winding makes them part of
  // the cloud, so that simplified() can merge the shapes into one contour without inner edges.
  cloud.setFillRule(Qt::WindingFill);
  cloud.addEllipse(
      QRectF(r.left(), r.top() + r.height() * 0.45, r.width() * 0.38, r.height() * 0.55));
  cloud.addEllipse(QRectF(r.left() + r.width() * 0.2, r.top(), r.width() * 0.5, r.height() * 0.8));
  cloud.addEllipse(QRectF(r.left() + r.width() * 0.55, r.top() + r.height() * 0.3, r.width() * 0.45,
                          r.height() * 0.7));
  cloud.addRect(QRectF(r.left() + r.width() * 0.18, r.top() + r.height() * 0.6, r.width() * 0.62,
                       r.height() * 0.4));
  // A height of 26 gives a stroke of 26 / 13 = 2; below 13 the stroke stays at 1 so that small
  // symbols don't fade away.
  const double stroke = std::max(1.0, r.height() / 13);
  painter.setPen(QPen(color, stroke));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(cloud.simplified());
  if (exclamation) {
    const double x = r.left() + r.width() * 0.47;
    // The round cap also makes the single point below the line a round dot as wide as the pen.
    painter.setPen(QPen(color, stroke * 1.2, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(x, r.top() + r.height() * 0.3),
                     QPointF(x, r.top() + r.height() * 0.7));
    painter.drawPoint(QPointF(x, r.top() + r.height() * 0.86));
  }
  painter.restore();
}

CloudOfferView::CloudOfferView(CloudBinding binding, QWidget* parent)
    : QWidget(parent), binding_(std::move(binding)) {
  setObjectName("cloudOffer");
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 8, 0, 8);
  column_->setSpacing(CloudOfferContent::spacing);
  symbol_ = new CloudSymbolView(this);
  column_->addWidget(symbol_, 0, Qt::AlignHCenter);
  title_ = centredLabel(this);
  column_->addWidget(title_);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(6);
  summary_ = centredLabel(this);
  upload_ = centredLabel(this);
  texts->addWidget(summary_);
  texts->addWidget(upload_);
  column_->addLayout(texts);

  auto* buttons = new QVBoxLayout;
  buttons->setContentsMargins(0, 4, 0, 0);
  buttons->setSpacing(4);
  accept_ = new QPushButton(this);
  accept_->setDefault(true);
  // The accept button's label: the progress indicator while a start runs, then the words.
  auto* label = new QHBoxLayout(accept_);
  label->setContentsMargins(12, 0, 12, 0);
  label->setSpacing(8);
  label->addStretch(1);
  auto* bar = new QProgressBar(accept_);
  // An empty range makes the bar a busy indicator, without a percentage.
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedSize(28, 6);
  progress_ = bar;
  label->addWidget(progress_, 0, Qt::AlignVCenter);
  auto* words = new QLabel(accept_);
  words->setObjectName("acceptLabel");
  words->setTextFormat(Qt::PlainText);
  // The label lies on top of the button, so clicks on the words have to pass through it.
  words->setAttribute(Qt::WA_TransparentForMouseEvents);
  label->addWidget(words, 0, Qt::AlignVCenter);
  label->addStretch(1);
  buttons->addWidget(accept_, 0, Qt::AlignHCenter);
  decline_ = new QPushButton(this);
  decline_->setFlat(true);
  buttons->addWidget(decline_, 0, Qt::AlignHCenter);
  column_->addLayout(buttons);

  status_ = centredLabel(this);
  column_->addWidget(status_);
  encryption_ = centredLabel(this);
  encryption_->setText(offerText(CloudOfferWording::encryptionNote));
  column_->addWidget(encryption_);

  // During a fade out the button is still on screen while content_ is already empty, and then
  // there is no offer to start.
  connect(accept_, &QPushButton::clicked, this, [this] {
    if (content_) binding_.actions.start(content_->offer);
  });
  connect(decline_, &QPushButton::clicked, this, [this] { binding_.actions.keepLocal(); });

  opacity_ = new QGraphicsOpacityEffect(this);
  opacity_->setOpacity(0);
  setGraphicsEffect(opacity_);
  fading_ = new QPropertyAnimation(opacity_, "opacity", this);
  fading_->setDuration(fadeMilliseconds);
  fading_->setEasingCurve(QEasingCurve::InOutQuad);
  // The effect only while fading: a settled form draws as any other widget.
  connect(fading_, &QPropertyAnimation::finished, this, [this] {
    if (content_) {
      opacity_->setEnabled(false);
    } else {
      hide();
      if (shownChanged) shownChanged();
    }
  });
  connect(&ApplicationLook::shared(), &ApplicationLook::changed, this, &CloudOfferView::restyle);
  restyle();
  hide();
  // Subscribes last, since refresh touches the labels, the effect and the animation. The direct
  // call after it picks up a prompt that already stands.
  watch_ = binding_.observe([this] { refresh(); });
  refresh();
}

void CloudOfferView::refresh() {
  std::optional<CloudOfferContent> next = CloudOfferContent::of(binding_.snapshot());
  if (next == content_) return;
  // Both are worked out before content_ is replaced. When a start begins under a standing prompt,
  // neither holds, and only the words and buttons change.
  const bool appearing = next && !content_;
  const bool leaving = !next && content_;
  content_ = std::move(next);
  // A leaving form keeps its last words while it fades.
  if (content_) fill();
  if (appearing) fade(true);
  if (leaving) fade(false);
  updateGeometry();
}

// Needs content_ to be set. Optional lines are hidden rather than left blank, because
// heightForWidth leaves hidden lines out together with their spacing.
void CloudOfferView::fill() {
  const CloudOfferContent& shown = *content_;
  title_->setText(offerText(shown.wording.title));
  summary_->setText(offerText(shown.wording.summary));
  upload_->setVisible(shown.wording.uploadNote.has_value());
  upload_->setText(shown.wording.uploadNote ? offerText(*shown.wording.uploadNote) : QString());
  auto* words = accept_->findChild<QLabel*>("acceptLabel");
  words->setText(offerText(shown.wording.accept));
  // The button's own text is empty, so the words in its inner label have to be given to assistive
  // tools separately.
  accept_->setAccessibleName(words->text());
  // Set before the row is measured: a hidden bar takes no room, so the button's minimum width
  // includes it only while a start runs.
  progress_->setVisible(shown.starting);
  // The button is as wide as its label row.
  accept_->setMinimumWidth(accept_->layout()->sizeHint().width());
  accept_->setEnabled(!shown.starting);
  decline_->setText(offerText(shown.wording.decline));
  decline_->setEnabled(!shown.starting);
  status_->setVisible(shown.status.has_value());
  status_->setText(shown.status ? offerText(*shown.status) : QString());
  // New words and lines change the height for a width, which the layout keeps until told.
  column_->invalidate();
  updateGeometry();
}

// Jumps to the final state without a fade. Refused halfway through a fade in, the form is hidden
// at opacity 0; allowed again with content still there, it stands at opacity 1 with the effect
// off.
void CloudOfferView::setAllowed(bool allowed) {
  if (allowed == allowed_) return;
  allowed_ = allowed;
  fading_->stop();
  opacity_->setOpacity(allowed && content_ ? 1 : 0);
  opacity_->setEnabled(!(allowed && content_));
  setVisible(allowed && content_);
  if (shownChanged) shownChanged();
}

// Returns early while not allowed, which loses nothing: content_ is already up to date, and
// setAllowed shows the form from it later.
void CloudOfferView::fade(bool in) {
  fading_->stop();
  if (!allowed_) return;
  if (in) show();
  if (reduceMotion_) {
    opacity_->setOpacity(in ? 1 : 0);
    opacity_->setEnabled(!in);
    if (!in) hide();
    if (shownChanged) shownChanged();
    return;
  }
  opacity_->setEnabled(true);
  // A fade in reports at its start, when the form begins to take up room; a fade out reports from
  // the finished handler, once the form is hidden.
  if (in && shownChanged) shownChanged();
  // Starts from the current opacity so that a reversal doesn't jump: a prompt returning at 0.6
  // fades from 0.6 to 1.
  fading_->setStartValue(opacity_->opacity());
  fading_->setEndValue(in ? 1.0 : 0.0);
  fading_->start();
}

void CloudOfferView::restyle() {
  // New fonts change the labels' heights, so the layout's cached sizes must go.
  column_->invalidate();
  title_->setFont(Appearance::interfaceFont(17, FontWeight::bold));
  summary_->setFont(Appearance::interfaceFont(12));
  upload_->setFont(Appearance::interfaceFont(11));
  status_->setFont(Appearance::interfaceFont(11));
  encryption_->setFont(Appearance::interfaceFont(11));
  setRoleColor(title_, Palette::Role::ink);
  for (QLabel* label : {summary_, upload_, status_}) setRoleColor(label, Palette::Role::secondary);
  setRoleColor(encryption_, Palette::Role::tertiary);
  // The prominent button wears the accent.
  QPalette prominent = accept_->palette();
  prominent.setColor(QPalette::Button, Appearance::color(Palette::Role::accent));
  prominent.setColor(QPalette::ButtonText, Appearance::color(Palette::Role::paper));
  prominent.setColor(QPalette::WindowText, Appearance::color(Palette::Role::paper));
  prominent.setColor(QPalette::Text, Appearance::color(Palette::Role::paper));
  accept_->setPalette(prominent);
  if (auto* words = accept_->findChild<QLabel*>("acceptLabel")) words->setPalette(prominent);
  QPalette plain = decline_->palette();
  plain.setColor(QPalette::ButtonText, Appearance::color(Palette::Role::accent));
  decline_->setPalette(plain);
}

int CloudOfferView::heightForWidth(int width) const {
  // Summed from the parts rather than asked of the nested layouts, whose answers lag behind a
  // change of words: the transcript sizes its header row by this, and a short answer would cut
  // the summary.
  const int w = std::min(width, CloudOfferContent::maximumWidth);
  // isHidden() is true only for a label hidden itself, not for one whose parent is hidden, so the
  // height also counts the lines of a form that isn't on screen.
  const auto text = [w](const QLabel* label) {
    return label->isHidden() ? 0 : std::max(label->heightForWidth(w), label->sizeHint().height());
  };
  const QMargins margins = column_->contentsMargins();
  int height = margins.top() + margins.bottom();
  height += symbol_->sizeHint().height() + CloudOfferContent::spacing;
  height += text(title_) + CloudOfferContent::spacing;
  // The 6 here and both 4s below repeat the spacing of the texts and the top margin and spacing of
  // the buttons; change them together with the constructor.
  height += text(summary_) + (upload_->isHidden() ? 0 : 6 + text(upload_));
  height += CloudOfferContent::spacing + 4 + accept_->sizeHint().height() + 4 +
            decline_->sizeHint().height();
  if (!status_->isHidden()) height += CloudOfferContent::spacing + text(status_);
  height += CloudOfferContent::spacing + text(encryption_);
  return height;
}

QSize CloudOfferView::sizeHint() const {
  const int width = CloudOfferContent::maximumWidth;
  return {width, heightForWidth(width)};
}

} // namespace quorl
