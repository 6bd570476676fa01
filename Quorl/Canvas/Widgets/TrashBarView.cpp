/*
 * Builds the bar's widgets once, then keeps them matched to a TrashBar value computed from the
 * workspace. Changes to the editor, the draft, the comparison or the places all lead to refresh(),
 * which touches the contents only when that value differs. Fonts and colours are handled apart
 * from this in restyle(), and placeColumn() turns the reading column into side margins of the
 * outer layout. The open or closed state of the draft lives in the disclosure button alone.
 */
#include "Quorl/Canvas/Widgets/TrashBarView.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Look/Widgets/SharedViews.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace quorl {

namespace trash_bar_detail {

constexpr int padding = 14;

// One factory serves every bar. A new one affects strips built later, while those already shown
// stay until their bar's contents change.
TrashBarView::AssetStripFactory& stripFactory() {
  static TrashBarView::AssetStripFactory factory;
  return factory;
}

// Without the application's strip: the pictures and files named in one line.
QWidget* namedAssets(const std::vector<std::string>& pictures, const std::vector<Attachment>& files,
                     QWidget* parent) {
  QStringList names;
  // Pictures come without a usable name here, so each counts as "Image": two pictures and a file
  // a.pdf read "Image, Image, a.pdf".
  for (std::size_t i = 0; i < pictures.size(); ++i) names << QStringLiteral("Image");
  for (const Attachment& file : files) names << QString::fromStdString(file.name);
  auto* label = new QLabel(names.join(QStringLiteral(", ")), parent);
  // File names are shown literally, even when they look like markup.
  label->setTextFormat(Qt::PlainText);
  label->setFont(Appearance::interfaceFont(11));
  return label;
}

// The bin drawn in the label's colour: a lid with its handle over a tapering, ribbed body.
class TrashIcon final : public QWidget {
 public:
  explicit TrashIcon(QWidget* parent) : QWidget(parent) {
    setFixedSize(16, 16);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(Appearance::color(Palette::Role::ink), 1.3);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.drawLine(QPointF(2, 4), QPointF(14, 4));
    QPainterPath handle;
    handle.moveTo(6, 4);
    handle.lineTo(6.5, 2);
    handle.lineTo(9.5, 2);
    handle.lineTo(10, 4);
    painter.drawPath(handle);
    // The body narrows from 9 at the lid to 6.8 at the bottom, centred on 8 like the handle and
    // the ribs.
    QPainterPath body;
    body.moveTo(3.5, 4);
    body.lineTo(4.6, 14);
    body.lineTo(11.4, 14);
    body.lineTo(12.5, 4);
    painter.drawPath(body);
    for (double x : {6.5, 9.5}) painter.drawLine(QPointF(x, 6.5), QPointF(x, 11.5));
  }
};

// The unsent text: 70 points tall when there is room, never more than 100.
class UnsentText final : public QPlainTextEdit {
 public:
  explicit UnsentText(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFrameShape(QFrame::NoFrame);
    setMaximumHeight(100);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  }
  QSize sizeHint() const override { return {QPlainTextEdit::sizeHint().width(), 70}; }
  // In a low pane the layout may squeeze the text down to 40, and the rest is reached by
  // scrolling.
  QSize minimumSizeHint() const override { return {0, 40}; }
};

} // namespace trash_bar_detail

TrashBarView::TrashBarView(std::shared_ptr<Workspace> workspace, QWidget* parent)
    : QWidget(parent), workspace_(std::move(workspace)) {
  setObjectName("trash.bar");
  layout_ = new QVBoxLayout(this);
  layout_->setSpacing(0);

  draftBox_ = new QWidget(this);
  auto* draftBoxLayout = new QVBoxLayout(draftBox_);
  draftBoxLayout->setContentsMargins(trash_bar_detail::padding, 8, trash_bar_detail::padding, 0);
  draftBoxLayout->setSpacing(4);
  disclosure_ = new QToolButton(draftBox_);
  disclosure_->setObjectName("trash.disclosure");
  disclosure_->setCheckable(true);
  disclosure_->setAutoRaise(true);
  disclosure_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  disclosure_->setArrowType(Qt::RightArrow);
  disclosure_->setCursor(Qt::PointingHandCursor);
  draftBoxLayout->addWidget(disclosure_, 0, Qt::AlignLeft);
  draftContent_ = new QWidget(draftBox_);
  draftLayout_ = new QVBoxLayout(draftContent_);
  draftLayout_->setContentsMargins(0, 0, 0, 0);
  draftLayout_->setSpacing(6);
  draftText_ = new trash_bar_detail::UnsentText(draftContent_);
  draftText_->setObjectName("trash.draftText");
  draftLayout_->addWidget(draftText_);
  // Hidden by hand to match the unchecked button, since toggled is sent only when the state
  // changes.
  draftContent_->hide();
  draftBoxLayout->addWidget(draftContent_);
  layout_->addWidget(draftBox_);
  // refresh() leaves the check state alone, so a draft the user has opened stays open when its
  // text changes.
  connect(disclosure_, &QToolButton::toggled, this, [this](bool open) {
    disclosure_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    draftContent_->setVisible(open);
    updateGeometry();
  });

  banner_ = new QWidget(this);
  auto* row = new QHBoxLayout(banner_);
  row->setContentsMargins(trash_bar_detail::padding, 12, trash_bar_detail::padding, 12);
  row->setSpacing(10);
  icon_ = new trash_bar_detail::TrashIcon(banner_);
  row->addWidget(icon_, 0, Qt::AlignVCenter);
  inTrash_ = new QLabel(QStringLiteral("In Trash"), banner_);
  row->addWidget(inTrash_, 0, Qt::AlignVCenter);
  expiry_ = new QLabel(banner_);
  expiry_->setObjectName("trash.expiry");
  expiry_->setTextFormat(Qt::PlainText);
  row->addWidget(expiry_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  restore_ = new HoverButton(QStringLiteral("Restore"), HoverButtonStyle{.radius = 7}, banner_);
  restore_->setObjectName("trash.restore");
  row->addWidget(restore_, 0, Qt::AlignVCenter);
  layout_->addWidget(banner_);
  // The day is asked for at the click and not stored, as the bar may stay open past midnight.
  connect(restore_, &QAbstractButton::clicked, this,
          [this] { TrashBar::restore(*workspace_, workspace_->store().hooks().today()); });

  const auto follow = [this](const auto&) { refresh(); };
  watches_.emplace_back(workspace_->editor().changed.connect(follow));
  watches_.emplace_back(workspace_->draft().changed.connect(follow));
  watches_.emplace_back(workspace_->comparison().changed.connect(follow));
  watches_.emplace_back(workspace_->store().places().changed.connect(follow));
  // Both calls need all the widgets above, which they use without null checks, so they come last.
  restyle();
  refresh();
}

TrashBarView::~TrashBarView() = default;

void TrashBarView::setAssetStripFactory(AssetStripFactory factory) {
  trash_bar_detail::stripFactory() = std::move(factory);
}

void TrashBarView::setReadingColumn(int x, int width) {
  // Once set, the column stays in force, and the width from the preferences is no longer used.
  column_ = std::pair(x, width);
  placeColumn();
}

void TrashBarView::refresh() {
  // Set before the comparison below, because the bar may have to show or hide while its contents
  // stay equal.
  setVisible(TrashBar::shows(*workspace_));
  TrashBar next = TrashBar::of(*workspace_);
  // built_ lets the first call through even if the new value equals the default one, so the
  // widgets get their first contents.
  if (built_ && next == bar_) return;
  built_ = true;
  bar_ = std::move(next);

  draftBox_->setVisible(bar_.unsent.has_value());
  if (bar_.unsent) {
    const TrashBar::UnsentDraft& unsent = *bar_.unsent;
    disclosure_->setText(QString::fromStdString(unsent.title));
    draftText_->setPlainText(QString::fromStdString(unsent.text));
    draftText_->setVisible(unsent.showsText());
  }
  // The strip is rebuilt for each new value. Deleting the widget also takes it out of the layout,
  // and the null keeps assetStrip() from returning a dead pointer when the new draft has no
  // assets.
  delete strip_;
  strip_ = nullptr;
  if (bar_.unsent && bar_.unsent->showsAssets()) {
    const auto& make = trash_bar_detail::stripFactory();
    // The factory must return a widget, as the result is named and added at once.
    strip_ = make ? make(bar_.unsent->pictures, bar_.unsent->files, draftContent_)
                  : trash_bar_detail::namedAssets(bar_.unsent->pictures, bar_.unsent->files,
                                                  draftContent_);
    strip_->setObjectName("trash.assets");
    draftLayout_->addWidget(strip_);
  }
  expiry_->setVisible(bar_.expiry.has_value());
  expiry_->setText(QString::fromStdString(bar_.expiry.value_or("")));
  updateGeometry();
}

void TrashBarView::restyle() {
  const QFont font = Appearance::interfaceFont(12);
  for (QWidget* text :
       std::initializer_list<QWidget*>{disclosure_, inTrash_, expiry_, draftText_}) {
    text->setFont(font);
  }
  // Labels draw with WindowText, the disclosure button with ButtonText and the text field with
  // Text, so one helper sets all three. The transparent base lets the bar show through behind the
  // draft's text.
  const auto colored = [](QWidget* widget, Palette::Role role) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, Appearance::color(role));
    palette.setColor(QPalette::ButtonText, Appearance::color(role));
    palette.setColor(QPalette::Text, Appearance::color(role));
    palette.setColor(QPalette::Base, Qt::transparent);
    widget->setPalette(palette);
  };
  colored(inTrash_, Palette::Role::ink);
  colored(expiry_, Palette::Role::secondary);
  colored(disclosure_, Palette::Role::secondary);
  colored(draftText_, Palette::Role::ink);
  restore_->setLabelStyle(font, Palette::Role::accent);
  // The icon reads its colour while painting, so a repaint is enough.
  icon_->update();
}

void TrashBarView::placeColumn() {
  int x = 0;
  int columnWidth = width();
  if (column_) {
    std::tie(x, columnWidth) = *column_;
  } else {
    // In a view 1000 wide, a reading width of 700 gives a column of 728 at x = 136. The rows pad
    // 14 on each side, which brings their contents back to 700.
    columnWidth = std::min(
        width(),
        static_cast<int>(Appearance::readingWidth(workspace_->store().prefs().get())) + 28);
    x = (width() - columnWidth) / 2;
  }
  // The left edge is limited first because the width's limit depends on it. In a view 1000 wide, a
  // column at 900 with width 300 is cut to 100, leaving no right margin. Neither margin can become
  // negative.
  x = std::clamp(x, 0, width());
  columnWidth = std::clamp(columnWidth, 0, width() - x);
  layout_->setContentsMargins(x, 0, width() - x - columnWidth, 0);
}

void TrashBarView::resizeEvent(QResizeEvent* event) {
  // The constructor does not place the column, so the first resize event does. Later ones keep the
  // margins right for the new width.
  placeColumn();
  QWidget::resizeEvent(event);
}

void TrashBarView::changeEvent(QEvent* event) {
  // restyle() sets fonts and palettes on the children only. Their change events go to them and not
  // to this view, so this does not call itself again.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationFontChange) {
    restyle();
  }
  QWidget::changeEvent(event);
}

} // namespace quorl
