/*
 * Stacks a block's header over its sideways-scrolling code in one rounded box. setBlock compares
 * its arguments with the stored ones, then makes the block anew, gives it new code or changes only
 * the widths, and lays the parts out. The source goes two ways: as it is to the CodeBlock, which
 * serves the copy button, and as highlighted text through refreshCode to the passage view. The
 * header holds a reference to the block, so both are remade together, the header deleted first.
 */
#include "Quorl/Passage/Widgets/CodeBlockView.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Passage/Widgets/CodeBlockHeaderView.hpp"
#include "Quorl/Passage/Widgets/PassageOverflowView.hpp"
#include "Quorl/Passage/Widgets/PassageTextView.hpp"
#include "Quorl/Passage/Widgets/SearchablePassageView.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"

#include <QApplication>
#include <QClipboard>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>

namespace quorl {

namespace {

CodeHeaderLook headerLook() {
  return {.font = Appearance::interfaceFont(CodeBlock::headerFontSize),
          .label = Appearance::color(Palette::Role::tertiary),
          .button = Appearance::color(Palette::Role::secondary),
          .confirmed = Appearance::color(Palette::Role::second),
          .hover = Appearance::color(Palette::Role::selection)};
}

// Rounds up so that the box is not narrower or lower than its content asks: 420.2 gives 421.
int boxPoints(double value) {
  return static_cast<int>(std::ceil(value));
}

} // namespace

// inset_ is declared before overflow_ and so exists when the overflow view is built around it;
// keep the members in that order.
CodeBlockView::CodeBlockView(QWidget* parent)
    : QWidget(parent), inset_(new QWidget), code_(new SearchablePassageView),
      overflow_(new PassageOverflowView(inset_, 1, this)) {
  auto* column = new QVBoxLayout(inset_);
  const int inset = static_cast<int>(CodeBlock::codeInset);
  // No margin at the top, where the header already sits.
  column->setContentsMargins(inset, 0, inset, inset);
  column->setSpacing(0);
  column->addWidget(code_);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(&ApplicationLook::shared(), &ApplicationLook::changed, this, [this] {
    if (header_) header_->setLook(headerLook());
    // The highlighted text depends on the look's preferences, so it is built again; before the
    // first setBlock there is none.
    if (set_) refreshCode();
    update();
  });
}

CodeBlockView::~CodeBlockView() {
  // The header points at the block: it goes first.
  delete header_;
}

// The copy button reads copier_ at the time of the click, while the code view is handed it in
// refreshCode.
void CodeBlockView::setCopier(PlainTextWriter copier) {
  copier_ = std::move(copier);
}

void CodeBlockView::setScheduler(Scheduler* scheduler) {
  if (scheduler == scheduler_) return;
  scheduler_ = scheduler;
  // The block takes its scheduler when it is made, so another one needs a new block, which also
  // drops a confirmation being shown.
  if (set_) makeBlock();
}

// Gives null when there is no workspace, no queue from the host and none set here.
Scheduler* CodeBlockView::scheduler() {
  if (const std::shared_ptr<Workspace> workspace = host_.workspace.lock()) {
    return &workspace->store().scheduler();
  }
  return host_.scheduler ? host_.scheduler : scheduler_;
}

void CodeBlockView::setBlock(std::string code, std::optional<std::string> language, int order,
                             double columnWidth, double maxWidth, const PassageHost& host) {
  const bool sameBlock = set_ && language == language_ && host == host_;
  if (sameBlock && code == source_ && order == order_ && columnWidth == columnWidth_ &&
      maxWidth == maxWidth_) {
    return;
  }
  // Measured before the fields change, because sizeHint reads them.
  const QSize before = sizeHint();
  const bool sameText = sameBlock && code == source_ && order == order_;
  source_ = std::move(code);
  language_ = std::move(language);
  order_ = order;
  columnWidth_ = columnWidth;
  maxWidth_ = maxWidth;
  host_ = host;
  set_ = true;
  // A kept block takes the new code through setCode, so its confirmation and the header stay.
  if (!sameBlock || !block_) {
    makeBlock();
  } else {
    block_->setCode(source_);
  }
  // New widths alone keep the highlighted text.
  if (!sameText) refreshCode();
  // Comes after refreshCode, so the size compared below counts both the new text and the new
  // width.
  overflow_->setColumnWidth(columnWidth_);
  if (sizeHint() != before) updateGeometry();
  place();
}

void CodeBlockView::makeBlock() {
  // The old header must go before block_ is replaced, since it refers to that block.
  delete header_;
  header_ = nullptr;
  block_ = std::make_unique<CodeBlock>(source_, language_, scheduler());
  header_ = new CodeBlockHeaderView(
      *block_,
      [this](const std::string& text) {
        if (copier_) {
          copier_(text);
        } else {
          QGuiApplication::clipboard()->setText(QString::fromStdString(text));
        }
      },
      headerLook(), this);
  // A child made after its parent was shown stays hidden until it is shown itself.
  header_->show();
  place();
}

void CodeBlockView::refreshCode() {
  code_->setPassage(PassageText{
      .text = CodeBlock::passage(source_, language_, Appearance::look().preferences().get()),
      .group = host_.group,
      .order = {order_},
      .workspace = host_.workspace,
      .messageID = host_.messageID,
      .wraps = false,
      .separator = "\n\n",
      .live = host_.live,
      .isCodeBlock = true});
  if (copier_) code_->view().setCopier(copier_);
  // Fits the inset to the new code, which does not wrap and so sets its own width.
  inset_->adjustSize();
}

void CodeBlockView::setSearch(const std::vector<std::string>& terms,
                              const std::optional<RenderedPassage>& citation) {
  code_->setSearch(terms, citation);
}

// The code's natural width first goes through the limit, then through the column's width, and is
// rounded up last.
int CodeBlockView::boxWidth() const {
  const double natural = inset_->sizeHint().width();
  return boxPoints(PassageOverflow{.columnWidth = columnWidth_}.width(
      WidthLimit{.width = maxWidth_}.offered(natural)));
}

QSize CodeBlockView::sizeHint() const {
  if (!set_) return {0, 0};
  return {boxWidth(), boxPoints(CodeBlock::headerHeight) + overflow_->sizeHint().height()};
}

void CodeBlockView::place() {
  const int header = boxPoints(CodeBlock::headerHeight);
  if (header_) header_->setGeometry(0, 0, width(), header);
  // A widget lower than its header leaves the code no height instead of a negative one: height 20
  // under a header of 30 gives 0.
  overflow_->setGeometry(0, header, width(), std::max(height() - header, 0));
}

void CodeBlockView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void CodeBlockView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath box;
  box.addRoundedRect(QRectF(rect()), CodeBlock::cornerRadius, CodeBlock::cornerRadius);
  painter.fillPath(box, Appearance::color(Palette::Role::well));
}

} // namespace quorl
