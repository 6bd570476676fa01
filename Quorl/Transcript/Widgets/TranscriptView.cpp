#include "Quorl/Transcript/Widgets/TranscriptView.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Passage/Widgets/MarkdownTextView.hpp"
#include "Quorl/Transcript/Widgets/TranscriptHeaderView.hpp"
#include "Quorl/Workspace/BranchNavigation.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"

#include <QEvent>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorl {

namespace {

// The content starts this far below the top of the scrolled document.
constexpr double topMargin = 8;
// Rows are built this many viewports beyond the visible area, and let go of beyond twice that.
constexpr double buildAhead = 0.5;
constexpr double keepAhead = 1.5;
// Views kept hidden after they leave, so that scrolling back does not build them again.
constexpr std::size_t spareViews = 48;

const std::string headerID = "header";
const std::string bottomID = "bottom";

std::size_t count(const std::string& text, char c) {
  std::size_t n = 0;
  const char* at = text.data();
  const char* end = at + text.size();
  while ((at = static_cast<const char*>(std::memchr(at, c, static_cast<std::size_t>(end - at))))) {
    ++n;
    ++at;
  }
  return n;
}

TranscriptRowFactory passageRows(Scheduler& scheduler, FormulaImages* formulas,
                                 std::weak_ptr<Workspace> workspace) {
  TranscriptRowFactory factory;
  factory.make = [&scheduler, formulas, workspace](const TranscriptRowSpec& spec, QWidget* parent) {
    auto* view = new MarkdownTextView(scheduler, formulas, parent);
    view->setSource(spec.node.text, spec.width, spec.maxBlockWidth, spec.node.id, workspace,
                    spec.node.state != RunState::complete);
    view->setSearch(spec.matchedText, spec.citedPassage);
    return view;
  };
  factory.update = [workspace](QWidget* widget, const TranscriptRowSpec& spec) {
    auto* view = static_cast<MarkdownTextView*>(widget);
    view->setSource(spec.node.text, spec.width, spec.maxBlockWidth, spec.node.id, workspace,
                    spec.node.state != RunState::complete);
    view->setSearch(spec.matchedText, spec.citedPassage);
    return true;
  };
  return factory;
}

} // namespace

TranscriptView::TranscriptView(std::shared_ptr<Workspace> workspace, Scheduler& scheduler,
                               FormulaImages* formulas, QWidget* parent)
    : QAbstractScrollArea(parent), workspace_(std::move(workspace)), scheduler_(scheduler),
      formulas_(formulas) {
  setObjectName("transcript");
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setAutoFillBackground(false);
  factory_ = passageRows(scheduler_, formulas_, workspace_);
  header_ = new TranscriptHeaderView(workspace_, viewport());

  treeWatch_ = workspace_->tree().changed.connect([this](const auto&) { reload(); });
  editorWatch_ = workspace_->editor().changed.connect([this](const auto&) { reload(); });
  branchWatch_ = workspace_->branches().changed.connect([this](const auto&) { reload(); });
  pickWatch_ =
      workspace_->navigation().pickedTurn().changed.connect([this](const auto&) { reload(); });
  prefsWatch_ = workspace_->store().prefs().changed.connect([this](const auto&) { relayout(); });
  reload();
}

TranscriptView::~TranscriptView() = default;

void TranscriptView::setRowFactory(TranscriptRowFactory factory) {
  factory_ = std::move(factory);
  for (auto& [id, row] : realized_) delete row.view.data();
  realized_.clear();
  stack_.invalidateAll();
  placeRows();
}

double TranscriptView::columnWidth(double available, double readingWidth) {
  return std::max(1.0, readingWidth > 0 ? std::min(available, readingWidth) : available);
}

double TranscriptView::viewportHeight() const {
  return viewport()->height();
}

double TranscriptView::offset() const {
  return offset_;
}

std::size_t TranscriptView::realizedRows() const {
  std::size_t n = 0;
  for (const auto& [id, row] : realized_) n += row.view && row.view->isVisible() ? 1 : 0;
  return n;
}

QWidget* TranscriptView::rowView(const std::string& id) const {
  auto found = realized_.find(id);
  return found == realized_.end() ? nullptr : found->second.view.data();
}

double TranscriptView::estimate(const Message& message) const {
  // Lines of running text at the column's width, plus the row's chrome. Measuring replaces it as
  // soon as the row comes near; a close estimate only keeps the scroll bar from wandering.
  const double perLine = std::max(10.0, (width_ - 28) / 7.2);
  const double lines = static_cast<double>(message.text.size()) / perLine +
                       static_cast<double>(count(message.text, '\n')) * 0.6 + 1;
  return std::ceil(lines * 22 + (message.role == Role::user ? 44 : 64));
}

TranscriptView::Fingerprint TranscriptView::fingerprint(const Message& m) {
  return {m.text.size(), m.error.size(), m.info.reasoning ? m.info.reasoning->size() : 0,
          (m.info.images ? m.info.images->size() : 0) + (m.info.files ? m.info.files->size() : 0) +
              (m.info.toolRounds ? m.info.toolRounds->size() : 0) +
              (m.info.sources ? m.info.sources->size() : 0),
          m.state};
}

TranscriptRowSpec TranscriptView::specFor(std::size_t node) const {
  const Message& message = *nodes_[node];
  TranscriptRowSpec spec;
  spec.node = message;
  spec.width = width_;
  spec.maxBlockWidth = std::max(width_, static_cast<double>(viewport()->width()) - 32);
  spec.isFirstPrompt = firstPrompt_ == message.id;
  spec.isLast = node + 1 == nodes_.size();
  spec.selected = workspace_->navigation().pickedTurn().get() == message.id;
  const ChatEditor& editor = workspace_->editor().get();
  if (editor.cursor == message.id) {
    const TranscriptRequest& request = workspace_->transcriptRequest().get();
    spec.matchedText = request.matchedText;
    if (!request.matchedText.empty()) spec.citedPassage = request.passage;
  }
  return spec;
}

void TranscriptView::reload() {
  const std::string chat = workspace_->editor().get().chat.id;
  if (chat != chat_) {
    // Another chat: a fresh stack, read from its end.
    for (auto& [id, row] : realized_) delete row.view.data();
    realized_.clear();
    stack_.assign({}, {});
    fingerprints_.clear();
    chat_ = chat;
    atEnd_ = true;
  }
  Tree::Path path = workspace_->navigation().readingNodes();
  nodes_.assign(path.begin(), path.end());
  firstPrompt_.reset();
  for (const Message* m : nodes_)
    if (m->role == Role::user) {
      firstPrompt_ = m->id;
      break;
    }

  // The same rows as before (a streaming reply grew, a run changed state): only the rows whose
  // fingerprint changed are touched, so an update costs no more than walking the path.
  bool sameRows = stack_.size() == nodes_.size() + 2;
  for (std::size_t i = 0; sameRows && i < nodes_.size(); ++i)
    sameRows = stack_.row(i + 1).id == nodes_[i]->id;
  if (sameRows) {
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      Fingerprint print = fingerprint(*nodes_[i]);
      if (print == fingerprints_[i]) continue;
      fingerprints_[i] = print;
      if (!realized_.count(nodes_[i]->id)) stack_.invalidate(i + 1, estimate(*nodes_[i]));
    }
    header_->refresh(nodes_.empty());
    placeRows();
    return;
  }

  std::vector<std::string> ids;
  std::vector<double> estimates;
  std::vector<Fingerprint> prints;
  ids.reserve(nodes_.size() + 2);
  estimates.reserve(nodes_.size() + 2);
  prints.reserve(nodes_.size());
  ids.push_back(headerID);
  estimates.push_back(stack_.empty() ? 40 : stack_.row(0).height);
  // Rows whose fingerprint changed lose their measured height; unchanged ones keep it.
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    const Message& m = *nodes_[i];
    Fingerprint print = fingerprint(m);
    auto old = stack_.indexOf(m.id);
    if (old && *old >= 1 && *old - 1 < fingerprints_.size() && fingerprints_[*old - 1] != print)
      changed.push_back(i + 1);
    prints.push_back(print);
    ids.push_back(m.id);
    estimates.push_back(estimate(m));
  }
  ids.push_back(bottomID);
  estimates.push_back(topMargin);
  stack_.assign(ids, estimates);
  fingerprints_ = std::move(prints);
  for (std::size_t item : changed)
    if (!realized_.count(stack_.row(item).id)) stack_.invalidate(item, estimate(*nodes_[item - 1]));
  // Views of messages that left the path go.
  for (auto it = realized_.begin(); it != realized_.end();) {
    if (!stack_.indexOf(it->first)) {
      delete it->second.view.data();
      it = realized_.erase(it);
    } else {
      ++it;
    }
  }
  header_->refresh(nodes_.empty());
  placeRows();
}

void TranscriptView::relayout() {
  stack_.invalidateAll();
  placeRows();
}

bool TranscriptView::realize(std::size_t item) {
  const RowStack::Row& row = stack_.row(item);
  if (row.id == bottomID) {
    stack_.setMeasured(item, topMargin);
    return false;
  }
  if (row.id == headerID) {
    if (!row.measured) stack_.setMeasured(item, header_->heightForWidth(static_cast<int>(width_)));
    return false;
  }
  const std::size_t node = item - 1;
  Realized& slot = realized_[row.id];
  slot.used = ++useClock_;
  bool dirty = !row.measured;
  if (!slot.view) {
    slot.spec = specFor(node);
    slot.view = factory_.make(slot.spec, viewport());
    dirty = true;
  } else if (slot.spec.node != *nodes_[node] || slot.spec.width != width_ ||
             slot.spec.isLast != (node + 1 == nodes_.size()) ||
             slot.spec.selected != (workspace_->navigation().pickedTurn().get() == row.id)) {
    TranscriptRowSpec spec = specFor(node);
    if (!factory_.update(slot.view, spec)) {
      delete slot.view.data();
      slot.view = factory_.make(spec, viewport());
    }
    slot.spec = std::move(spec);
    dirty = true;
  }
  if (dirty) {
    QWidget* view = slot.view;
    const int width = static_cast<int>(width_);
    const double height =
        view->hasHeightForWidth() ? view->heightForWidth(width) : view->sizeHint().height();
    stack_.setMeasured(item, std::max(0.0, height));
  }
  return true;
}

void TranscriptView::release(std::size_t keepFrom, std::size_t keepTo) {
  std::vector<std::pair<std::uint64_t, std::string>> spare;
  for (auto& [id, row] : realized_) {
    auto index = stack_.indexOf(id);
    if (!index || *index < keepFrom || *index > keepTo) {
      if (row.view) row.view->hide();
      spare.emplace_back(row.used, id);
    }
  }
  if (spare.size() <= spareViews) return;
  std::sort(spare.begin(), spare.end());
  for (std::size_t i = 0; i + spareViews < spare.size(); ++i) {
    auto found = realized_.find(spare[i].second);
    // Deferred: the row may be the one whose click led here.
    if (found->second.view) found->second.view->deleteLater();
    realized_.erase(found);
  }
}

void TranscriptView::placeRows() {
  if (placing_) return;
  placing_ = true;
  const double available = viewport()->width();
  const double reading = workspace_->store().prefs().get().limitReadingWidth
                             ? Appearance::readingWidth(workspace_->store().prefs().get()) + 28
                             : 0;
  const double width = columnWidth(available, reading);
  if (width != width_) {
    width_ = width;
    stack_.invalidateAll();
  }
  const double h = viewportHeight();

  // The reader's anchor: the row at the top of the viewport and how far into it the top is; or the
  // end, while the end is in sight.
  std::optional<std::size_t> anchor = stack_.indexAt(offset_ - topMargin);
  const double anchorInto = anchor ? offset_ - topMargin - stack_.top(*anchor) : 0;

  // Measuring changes heights, which moves what lies below: build outwards from the anchor until
  // the band around the viewport is covered by measured rows.
  for (int pass = 0; pass < 8 && !stack_.empty(); ++pass) {
    const double from = std::max(0.0, offset_ - topMargin - buildAhead * h);
    const double to = offset_ - topMargin + h + buildAhead * h;
    std::size_t first = *stack_.indexAt(from);
    bool grew = false;
    for (std::size_t i = first; i < stack_.size() && stack_.top(i) <= to; ++i) {
      const bool wasMeasured = stack_.row(i).measured;
      realize(i);
      grew = grew || !wasMeasured;
    }
    const double total = stack_.height() + topMargin;
    const double maxOffset = std::max(0.0, total - h);
    if (atEnd_)
      offset_ = maxOffset;
    else if (anchor)
      offset_ = std::clamp(stack_.top(*anchor) + anchorInto + topMargin, 0.0, maxOffset);
    if (!grew) break;
  }

  // Place the views of the band; let go of those far away.
  const double keepFrom = std::max(0.0, offset_ - topMargin - keepAhead * h);
  const double keepTo = offset_ - topMargin + h + keepAhead * h;
  const double x = std::floor((available - width_) / 2);
  std::size_t firstKept = stack_.empty() ? 0 : *stack_.indexAt(keepFrom);
  std::size_t lastKept = stack_.empty() ? 0 : *stack_.indexAt(keepTo);
  // Only the rows on screen are shown and moved: a hidden view costs nothing to leave in place.
  for (std::size_t i = firstKept; i <= lastKept && i < stack_.size(); ++i) {
    const RowStack::Row& row = stack_.row(i);
    QWidget* view = row.id == headerID ? header_ : rowView(row.id);
    if (!view || !row.measured) continue;
    const int y = static_cast<int>(std::lround(stack_.top(i) + topMargin - offset_));
    const int height = static_cast<int>(std::lround(row.height));
    if (y + height <= 0 || y >= h) {
      view->hide();
      continue;
    }
    view->setGeometry(static_cast<int>(x), y, static_cast<int>(width_), height);
    view->show();
  }
  if (!stack_.empty() && (firstKept > 0 || !stack_.row(0).measured)) header_->hide();
  release(firstKept, lastKept);
  updateScrollRange();
  placing_ = false;
}

void TranscriptView::updateScrollRange() {
  QScrollBar* bar = verticalScrollBar();
  const double total = stack_.height() + topMargin;
  const int h = viewport()->height();
  QSignalBlocker block(bar);
  bar->setRange(0, std::max(0, static_cast<int>(std::ceil(total)) - h));
  bar->setPageStep(h);
  bar->setSingleStep(40);
  bar->setValue(static_cast<int>(std::lround(offset_)));
}

void TranscriptView::scrollToOffset(double offset) {
  const double maxOffset = std::max(0.0, stack_.height() + topMargin - viewportHeight());
  offset_ = std::clamp(offset, 0.0, maxOffset);
  atEnd_ = offset_ >= maxOffset - 1;
  placeRows();
}

void TranscriptView::scrollToEnd() {
  atEnd_ = true;
  placeRows();
}

void TranscriptView::scrollContentsBy(int, int) {
  if (placing_) return;
  scrollToOffset(verticalScrollBar()->value());
}

void TranscriptView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  placeRows();
}

bool TranscriptView::viewportEvent(QEvent* event) {
  // A row that changed its own height (a folded prompt opened, a table finished) asks for a new
  // layout; its height is measured again.
  if (event->type() == QEvent::LayoutRequest) {
    for (const auto& [id, row] : realized_)
      if (row.view && row.view->isVisible())
        if (auto index = stack_.indexOf(id)) stack_.invalidate(*index);
    placeRows();
    return true;
  }
  return QAbstractScrollArea::viewportEvent(event);
}

} // namespace quorl
