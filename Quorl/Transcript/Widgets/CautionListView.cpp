/*
 * Shows cautions as a column of entries, each with a symbol, its text and a row of buttons when it
 * has remedies. `setCautions` stores new values and calls `rebuild`, which discards the whole
 * column and makes it again; a change of look takes the same path, because labels and buttons keep
 * the fonts and text colours they were built with. A remedy's click goes to `apply_`, which may
 * replace the list while the click is still being delivered.
 */
#include "Quorl/Transcript/Widgets/CautionListView.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Look/Widgets/SharedViews.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace quorl {

namespace {

constexpr int cautionPadding = 14;
constexpr int cautionSpacing = 10;
constexpr int cautionSymbolSpacing = 8;
constexpr int cautionLineSpacing = 4;
constexpr int cautionRemedySpacing = 6;
// The remedies are pulled 6 left so their labels, not their highlights, line up with the text:
// the column starts 6 early and its texts are indented by as much.
constexpr int cautionRemedyInset = 6;

// The caution's symbol: an exclamation mark in an octagon (the send is refused) or a triangle.
class CautionListSymbol : public QWidget {
 public:
  // As tall as a line of the text beside it: a line height of 13.4 gives a symbol 13 by 13.
  CautionListSymbol(bool blocks, QWidget* parent = nullptr) : QWidget(parent), blocks_(blocks) {
    const int size =
        static_cast<int>(std::round(QFontMetricsF(Appearance::interfaceFont(11)).height()));
    setFixedSize(size, size);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color =
        Appearance::color(blocks_ ? Palette::Role::trouble : Palette::Role::secondary);
    const QRectF box = QRectF(rect()).adjusted(1, 1.5, -1, -1);
    QPainterPath outline;
    if (blocks_) {
      // Cutting 0.29 of the width at each corner leaves a side of 0.42, close to a regular
      // octagon: a box 12 wide loses 3.48 at both ends and keeps 5.04.
      const double cut = box.width() * 0.29;
      outline.moveTo(box.left() + cut, box.top());
      outline.lineTo(box.right() - cut, box.top());
      outline.lineTo(box.right(), box.top() + cut);
      outline.lineTo(box.right(), box.bottom() - cut);
      outline.lineTo(box.right() - cut, box.bottom());
      outline.lineTo(box.left() + cut, box.bottom());
      outline.lineTo(box.left(), box.bottom() - cut);
      outline.lineTo(box.left(), box.top() + cut);
    } else {
      outline.moveTo(box.center().x(), box.top());
      outline.lineTo(box.right(), box.bottom());
      outline.lineTo(box.left(), box.bottom());
    }
    outline.closeSubpath();
    painter.strokePath(outline, QPen(color, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const double x = box.center().x();
    // The stroke starts lower in the triangle, whose tip is too narrow for it.
    const double top = box.top() + box.height() * (blocks_ ? 0.25 : 0.38);
    const double bottom = box.bottom() - box.height() * 0.3;
    painter.setPen(QPen(color, 1.4, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(x, top), QPointF(x, bottom));
    // With a round cap a single point comes out as a dot 1.4 across.
    painter.drawPoint(QPointF(x, box.bottom() - box.height() * 0.14));
  }

 private:
  bool blocks_;
};

// A remedy's button: the hover button's highlight with its title in the accent colour.
class CautionListRemedy : public HoverButton {
 public:
  using HoverButton::HoverButton;

  // Measured in its own (smaller) font.
  QSize sizeHint() const override {
    // Rounded up so the title is not cut: 50.3 wide with 6 either side makes 62.3, so 63.
    const QSizeF size = QFontMetricsF(font()).size(Qt::TextSingleLine, text());
    return {static_cast<int>(std::ceil(size.width() + 2 * style().horizontal)),
            static_cast<int>(std::ceil(size.height() + 2 * style().vertical))};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(style().opacity(isEnabled()));
    paintBackground(painter);
    painter.setPen(Appearance::color(Palette::Role::accent));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
  }
};

QLabel* cautionLabel(const std::string& text, Palette::Role role) {
  auto* label = new QLabel(QString::fromStdString(text));
  // Markup in a caution's text is shown as typed rather than rendered.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(Appearance::interfaceFont(11));
  label->setContentsMargins(cautionRemedyInset, 0, 0, 0);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, Appearance::color(role));
  label->setPalette(palette);
  return label;
}

} // namespace

CautionListView::CautionListView(QWidget* parent) : QWidget(parent), list_(new QVBoxLayout(this)) {
  list_->setContentsMargins(cautionPadding, cautionPadding, cautionPadding, cautionPadding);
  list_->setSpacing(cautionSpacing);
  list_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setFixedWidth(listWidth);
  setAccessibleName("Warnings");
  connect(&ApplicationLook::shared(), &ApplicationLook::changed, this, &CautionListView::rebuild);
}

void CautionListView::setCautions(std::vector<Caution> cautions, std::int64_t modelCount) {
  // The count matters too, since the remedies' titles are made from it. Equal values leave the
  // existing buttons alone, along with a hover or press in progress.
  if (cautions == cautions_ && modelCount == modelCount_) return;
  cautions_ = std::move(cautions);
  modelCount_ = modelCount;
  rebuild();
}

void CautionListView::rebuild() {
  // Later, not now: a remedy's click may be what replaced the list.
  while (QLayoutItem* item = list_->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      // Hidden at once, or the old entry would still show among the new ones until its deletion.
      widget->hide();
      widget->deleteLater();
    }
    // `takeAt` gives up the item, so it must be deleted here; the widget it managed is not part of
    // it.
    delete item;
  }
  // These pointers lead to buttons inside the entries just discarded.
  buttons_.clear();
  hairlines_ = 0;
  for (const Caution& caution : cautions_) {
    // The first entry is the one of the list's first caution; every other has a rule above.
    if (caution.id != cautions_.front().id) {
      list_->addWidget(new HairlineView);
      ++hairlines_;
    }
    auto* entry = new QWidget;
    entry->setAccessibleName(QString::fromStdString(caution.text));
    auto* row = new QHBoxLayout(entry);
    row->setContentsMargins(0, 0, 0, 0);
    // Here 8 - 6 = 2, and the label's own indent of 6 makes up the visible gap of 8. A remedy's
    // highlight begins at the 2 and its title, padded by 6, lines up with the text.
    row->setSpacing(cautionSymbolSpacing - cautionRemedyInset);
    row->addWidget(new CautionListSymbol(caution.blocks), 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(cautionLineSpacing);
    lines->addWidget(cautionLabel(caution.text, Palette::Role::ink));
    if (!caution.detail.empty())
      lines->addWidget(cautionLabel(caution.detail, Palette::Role::secondary));
    // Collected per caution and added even when empty, so `buttons_` has one entry for each
    // caution, in the same order.
    std::vector<HoverButton*> buttons;
    if (!caution.remedies.empty()) {
      auto* remedies = new QHBoxLayout;
      remedies->setSpacing(cautionRemedySpacing);
      for (const Caution::Remedy& remedy : caution.remedies) {
        auto* button = new CautionListRemedy(QString::fromStdString(remedy.title(modelCount_)),
                                             HoverButtonStyle{.horizontal = 6,
                                                              .vertical = 3,
                                                              .raised = true,
                                                              .radius = 7,
                                                              .dimsWhenDisabled = true});
        button->setFont(Appearance::interfaceFont(11));
        // The remedy is captured by value, because applying it may replace `cautions_`. Without an
        // `apply_` the click does nothing.
        connect(button, &QAbstractButton::clicked, this, [this, remedy] {
          if (apply_) apply_(remedy);
        });
        remedies->addWidget(button);
        buttons.push_back(button);
      }
      // The stretch takes up the spare width, so the buttons stay together at the left.
      remedies->addStretch(1);
      lines->addLayout(remedies);
    }
    // The lines get all the width the symbol leaves, which is what their labels wrap to.
    row->addLayout(lines, 1);
    list_->addWidget(entry);
    buttons_.push_back(std::move(buttons));
  }
  updateGeometry();
}

} // namespace quorl
