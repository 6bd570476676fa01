/*
 * Shows the workspace's notice in a floating capsule, with an undo button while one is on offer. A
 * change of the notice or of either undo runs `refresh`, which settles the button first, then fits
 * the text into the width that is left and last starts the layer's move in or out. A new width
 * from the owner or a new look fits the text again. Clicking the text clears the notice in the
 * workspace, and the capsule leaves through the same signal.
 */
#include "Quorl/Canvas/Widgets/NoticeView.hpp"

#include "Quorl/Canvas/Canvas.hpp"
#include "Quorl/Canvas/Widgets/LayerMotion.hpp"
#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Look/Widgets/SharedViews.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace quorl {

namespace {

constexpr int noticeRadius = 17;
constexpr int noticeMaxLines = 2;

// `text` broken into lines at `width`, cut after the last allowed line with an ellipsis.
QString linesFitting(const QString& text, const QFont& font, int width, int maxLines) {
  if (width <= 0) return text;
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  QStringList lines;
  int lastStart = 0;
  bool cut = false;
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    // The last allowed line is not kept as the layout broke it: its start is noted, and all the
    // text from there is elided to one line. With two lines allowed this happens as the second
    // begins; a remainder that fits comes back whole, without an ellipsis.
    if (lines.size() == maxLines - 1) {
      lastStart = line.textStart();
      cut = true;
      break;
    }
    lines << text.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  if (!cut) return text;
  // Line breaks in the remainder become spaces, so the last line stays a single one.
  const QString rest = text.mid(lastStart).simplified();
  lines << QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
  return lines.join(QChar('\n'));
}

} // namespace

NoticeView::NoticeView(std::shared_ptr<Workspace> workspace, QWidget* parent)
    : QWidget(parent), workspace_(std::move(workspace)) {
  setObjectName("notice");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 8, 14, 8);
  row->setSpacing(12);
  label_ = new QLabel(this);
  label_->setObjectName("noticeText");
  label_->setTextFormat(Qt::PlainText);
  label_->setWordWrap(true);
  label_->setCursor(Qt::PointingHandCursor);
  // A plain label does nothing with a click, so the view listens in on its events.
  label_->installEventFilter(this);
  row->addWidget(label_, 1);
  undo_ = new HoverButton(QString::fromUtf8(NoticeLine::undoTitle), {}, this);
  undo_->setObjectName("noticeUndo");
  undo_->setToolTip(QString::fromUtf8(NoticeLine::undoHelp));
  undo_->setAccessibleName(QString::fromUtf8(NoticeLine::undoTitle));
  row->addWidget(undo_, 0, Qt::AlignVCenter);
  connect(undo_, &QAbstractButton::clicked, this,
          [this] { NoticeLine::perform(*workspace_, actions_); });
  motion_ = new LayerMotion(this);

  const auto restyle = [this] {
    const QFont font = Appearance::interfaceFont(Canvas::textSize);
    label_->setFont(font);
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, Appearance::color(Palette::Role::ink));
    label_->setPalette(palette);
    undo_->setLabelStyle(font, Palette::Role::accent);
    // Must come after the fonts are set, since it measures with the label's font and the button's
    // size.
    fitText();
    update();
  };
  restyle();
  connect(&ApplicationLook::shared(), &ApplicationLook::changed, this, restyle);

  watches_.push_back(workspace_->notice().changed.connect([this](const auto&) { refresh(); }));
  watches_.push_back(workspace_->pruneUndo().changed.connect([this](const auto&) { refresh(); }));
  watches_.push_back(workspace_->trashUndo().changed.connect([this](const auto&) { refresh(); }));
  // The preferences affect only the fill, which `paintEvent` reads afresh, so a repaint is enough.
  watches_.push_back(
      workspace_->store().prefs().changed.connect([this](const auto&) { update(); }));
  refresh();
}

QString NoticeView::text() const {
  return full_;
}

QString NoticeView::shownText() const {
  return label_->text();
}

bool NoticeView::offersUndo() const {
  // Asks for the button's own state. `isVisible` would also be false whenever the notice itself is
  // hidden.
  return !undo_->isHidden();
}

void NoticeView::setAvailableWidth(int width) {
  if (availableWidth_ == width) return;
  availableWidth_ = width;
  fitText();
}

void NoticeView::refresh() {
  const std::string& notice = workspace_->notice().get();
  // The capsule keeps its last text while it leaves.
  if (!notice.empty()) full_ = QString::fromStdString(notice);
  // Before `fitText`, which takes the button's width off the text when the button shows.
  undo_->setVisible(NoticeLine::offered(*workspace_) != NoticeLine::Undo::none);
  fitText();
  motion_->setShown(!notice.empty());
}

void NoticeView::fitText() {
  // The 12 is the row's spacing and the 28 below its side margins, 14 + 14. A button 50 wide thus
  // costs the text 62; the text gets at least 40 however narrow the pane.
  const int undoWidth = undo_->isHidden() ? 0 : undo_->sizeHint().width() + 12;
  const int textWidth = std::max(availableWidth_ - 2 * outerSide - 28 - undoWidth, 40);
  const QString shown = linesFitting(full_, label_->font(), textWidth, noticeMaxLines);
  label_->setText(shown);
  label_->setToolTip(shown == full_ ? QString() : plainToolTip(full_));
  // The width of the whole text on one line, rounded up with one to spare: 120.3 gives 122. As the
  // minimum it keeps the word-wrapping label from breaking a short notice early; a longer one is
  // held to `textWidth`.
  const int natural =
      static_cast<int>(std::ceil(QFontMetricsF(label_->font()).horizontalAdvance(full_))) + 1;
  label_->setMinimumWidth(std::min(natural, textWidth));
  label_->setMaximumWidth(textWidth);
  updateGeometry();
}

QSize NoticeView::sizeHint() const {
  QSize size = layout()->sizeHint();
  // The wrapping label needs more height the narrower it is, so the height is asked for at the
  // hinted width and the larger of the two is taken.
  const int height = layout()->hasHeightForWidth() ? layout()->heightForWidth(size.width()) : 0;
  return {size.width(), std::max(size.height(), height)};
}

bool NoticeView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == label_ && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    workspace_->clearNotice();
    // The release is used up here and doesn't reach the label.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void NoticeView::paintEvent(QPaintEvent*) {
  // The pane chrome, floating: solid with the preference, else a slightly translucent panel.
  const bool solid = workspace_->store().prefs().get().solid;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // Half a pixel in on each side, so the outline, 1 wide and centred on the path, lies wholly
  // inside the widget.
  const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  shape.addRoundedRect(frame, noticeRadius, noticeRadius);
  QColor fill = Appearance::color(Palette::Role::panel);
  if (!solid) fill.setAlphaF(0.94f);
  painter.fillPath(shape, fill);
  painter.strokePath(shape, QPen(Appearance::color(Palette::Role::rule), 1));
}

} // namespace quorl
