/*
 * Turns the workspace's state into a column of clickable rows. A change of the draft, the
 * connections or the tool servers requests a later refresh, which computes the rows afresh and
 * rebuilds the views only if they differ from the held ones. The views are never patched in place.
 * A click on a row changes the workspace rather than the views, so what it alters comes back by
 * the same path.
 */
#include "Quorl/Canvas/Widgets/InspectorRowsView.hpp"

#include "Quorl/Canvas/ModeLineItems.hpp"
#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Look/Widgets/SharedViews.hpp"
#include "Quorl/Transcript/Widgets/ModelIcon.hpp"
#include "Quorl/Transcript/Widgets/PaneRowView.hpp"
#include "Quorl/Transcript/Widgets/SwitchMarkView.hpp"
#include "Quorl/Workspace/DraftRecipe.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Tools/MCPRegistry.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <utility>

namespace quorl {

namespace {

// One line of text, cut in the middle when it does not fit.
class InspectorText : public QWidget {
 public:
  InspectorText(QString text, QFont font, Palette::Role color, QWidget* parent = nullptr)
      : QWidget(parent), text_(std::move(text)), color_(color) {
    setFont(std::move(font));
    // Clicks pass through to the row beneath, which is the button.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(text_);
  }
  const QString& text() const { return text_; }
  QSize sizeHint() const override {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text_) + 1, metrics.height()};
  }
  // A minimum width of zero lets the layout squeeze the line below its hint, and painting then
  // cuts the text to the width it got.
  QSize minimumSizeHint() const override { return {0, QFontMetrics(font()).height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(Appearance::color(color_));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(text_, Qt::ElideMiddle, width()));
  }

 private:
  QString text_;
  Palette::Role color_;
};

// Builds one entry of a row: plain text, or for a model an optional connection label above an icon
// with its name. The result has no parent yet; the row it is added to takes it.
QWidget* inspectorItemView(const InspectorItem& item) {
  const QString text = QString::fromStdString(item.text);
  if (!item.model) {
    return new InspectorText(text, Appearance::interfaceFont(12),
                             item.placeholder ? Palette::Role::tertiary : Palette::Role::ink);
  }
  auto* box = new QWidget;
  // The attribute covers the children too, so the whole box leaves clicks to the row.
  box->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  if (item.connectionLabel) {
    column->addWidget(new InspectorText(QString::fromStdString(*item.connectionLabel),
                                        Appearance::interfaceFont(11), Palette::Role::secondary));
  }
  auto* chip = new QWidget;
  auto* row = new QHBoxLayout(chip);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  auto* icon = new ModelIconView(*item.model, 13);
  icon->setTint(Appearance::color(Palette::Role::secondary));
  icon->setFixedSize(14, 14);
  row->addWidget(icon, 0, Qt::AlignVCenter);
  // The stretch of 1 gives the name all the width the 14-point icon leaves.
  row->addWidget(new InspectorText(text, Appearance::interfaceFont(12), Palette::Role::ink), 1);
  const QString help = QString::fromStdString(item.help);
  chip->setToolTip(plainToolTip(help));
  chip->setAccessibleName(help);
  column->addWidget(chip);
  return box;
}

} // namespace

InspectorRowsView::InspectorRowsView(std::shared_ptr<Workspace> workspace, QWidget* parent)
    : QWidget(parent), workspace_(std::move(workspace)), column_(new QVBoxLayout(this)) {
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  Workspace& w = *workspace_;
  WorkspaceStore& store = w.store();
  // The signals' values are ignored, since refresh reads the whole state again.
  const auto later = [this](const auto&...) { later_.request(); };
  watches_.push_back(w.draft().changed.connect(later));
  watches_.push_back(store.connections().changed.connect(later));
  watches_.push_back(store.mcp().changed.connect(later));
  refresh();
}

InspectorRowsView::~InspectorRowsView() = default;

void InspectorRowsView::refresh() {
  // This run already covers a request still waiting, so that one is dropped.
  later_.cancel();
  std::vector<InspectorRow> next = inspectorRows(InspectorState::of(*workspace_));
  // Equal rows keep their views. While there are no views, the first call included, the rebuild
  // always runs.
  if (next == rows_ && !views_.empty()) return;
  rows_ = std::move(next);
  rebuild();
}

void InspectorRowsView::rebuild() {
  // Hidden at once but deleted later, as a view may still be delivering the click that led here.
  for (PaneRowView* view : views_) {
    view->hide();
    view->deleteLater();
  }
  // Emptied along with the layout, whose items are deleted below; deleting an item does not delete
  // its widget, which deleteLater takes care of.
  views_.clear();
  while (QLayoutItem* item = column_->takeAt(0)) delete item;
  // Each click handler holds its own share of the workspace.
  std::shared_ptr<Workspace> window = workspace_;
  for (const InspectorRow& row : rows_) {
    auto* view = new PaneRowView(QString::fromStdString(row.title), this);
    view->setToolTip(plainToolTip(QString::fromStdString(row.help)));
    if (row.kind == InspectorRow::Kind::web) {
      auto* mark = new SwitchMarkView(row.on);
      mark->setAccessibleName(QString());
      auto* holder = new QWidget;
      auto* line = new QHBoxLayout(holder);
      line->setContentsMargins(0, 0, 0, 0);
      line->addWidget(mark);
      line->addStretch(1);
      // Keeps the mark from taking the click, so that the whole row acts as the switch.
      holder->setAttribute(Qt::WA_TransparentForMouseEvents);
      view->addItem(holder);
      view->setCheckable(true);
      view->setChecked(row.on);
      view->setAccessibleName(QString::fromStdString(row.accessibilityLabel));
      view->setAccessibleDescription(QString::fromStdString(row.accessibilityValue));
    } else {
      for (const InspectorItem& item : row.items) view->addItem(inspectorItemView(item));
    }
    // Copied, because the handler outlives this loop's reference and rows_ is replaced on a
    // refresh.
    const std::optional<Drawer::Kind> drawer = row.drawer;
    connect(view, &QAbstractButton::clicked, this, [window, drawer] {
      // A row without a drawer toggles web search directly.
      if (drawer)
        openChipDrawer(*window, *drawer);
      else
        DraftRecipe(*window).toggleWebSearch();
    });
    column_->addWidget(view);
    views_.push_back(view);
  }
  updateGeometry();
}

} // namespace quorl
