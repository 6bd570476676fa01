#include "Quorl/Transcript/Widgets/TranscriptView.hpp"

#include "Quorl/Transcript/Widgets/MessageActionsView.hpp"
#include "Quorl/Transcript/Widgets/ReplyFooterOverlayView.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Look/Widgets/SharedViews.hpp"
#include "Quorl/Transcript/CompareMenu.hpp"
#include "Quorl/Transcript/Paced.hpp"
#include "Quorl/Transcript/ReadingAnchor.hpp"
#include "Quorl/Transcript/TranscriptScrolling.hpp"
#include "Quorl/Transcript/Widgets/BranchTabsView.hpp"
#include "Quorl/Transcript/Widgets/CaretView.hpp"
#include "Quorl/Transcript/Widgets/CompareControlView.hpp"
#include "Quorl/Transcript/Widgets/FoldedPromptView.hpp"
#include "Quorl/Transcript/Widgets/MessageHitRegionView.hpp"
#include "Quorl/Transcript/Widgets/MessageRowView.hpp"
#include "Quorl/Transcript/Widgets/PromptFoldButton.hpp"
#include "Quorl/Transcript/Widgets/TranscriptHeaderView.hpp"
#include "Quorl/Transcript/Widgets/TranscriptMarker.hpp"
#include "Quorl/Transcript/Widgets/TranscriptViewport.hpp"
#include "Quorl/Workspace/BranchNavigation.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "Quorl/Workspace/Writing.hpp"
#include "QuorlCore/Model/ChatTag.hpp"

#include <QElapsedTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QWheelEvent>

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
// The step of an animated scroll: a frame at 60 a second.
constexpr Duration glideFrame = std::chrono::microseconds(16667);
// Idle time builds rows this many viewports ahead of the scroll, inside the band kept; one batch
// stops building after this many milliseconds and lets the next frame in.
constexpr double idleAhead = 1.25;
constexpr qint64 idleBatchMilliseconds = 3;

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

PromptFoldEdge foldEdge(MessageRow::FoldEdge edge) {
  switch (edge) {
  case MessageRow::FoldEdge::opening:
    return PromptFoldEdge::opening;
  case MessageRow::FoldEdge::ending:
    return PromptFoldEdge::ending;
  case MessageRow::FoldEdge::menu:
    return PromptFoldEdge::menu;
  }
  return PromptFoldEdge::menu;
}

// A row view's height at the column's width.
double heightAt(const QWidget* view, double width) {
  return std::max(0, heightAtWidth(view, static_cast<int>(width)));
}

// The scroll bar as a thin knob in solid colours. The style's own groove is a gradient as tall as
// the view, which the raster engine fills by farming its lines out to the thread pool on every
// frame of a scroll, and which makes a frame wait on whichever of those threads runs last.
class ScrollKnob final : public QScrollBar {
 public:
  using QScrollBar::QScrollBar;

 protected:
  void paintEvent(QPaintEvent*) override {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect knob =
        style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    QPainter painter(this);
    const QColor ground = palette().color(QPalette::Window);
    painter.fillRect(rect(), ground);
    if (maximum() <= minimum() || knob.isEmpty()) return;
    // Opaque, so the fill is a plain rectangle fill: the knob's colour mixed over the ground.
    const QColor ink = palette().color(QPalette::WindowText);
    const double amount = isSliderDown() || underMouse() ? 0.45 : 0.28;
    const auto mix = [&](int a, int b) {
      return static_cast<int>(std::lround(a + (b - a) * amount));
    };
    const QColor color(mix(ground.red(), ink.red()), mix(ground.green(), ink.green()),
                       mix(ground.blue(), ink.blue()));
    const int thickness = std::max(2, std::min(knob.width(), underMouse() ? 8 : 6));
    const QRect bar(knob.center().x() - thickness / 2, knob.top() + 2, thickness,
                    std::max(thickness, knob.height() - 4));
    painter.fillRect(bar, color);
  }
  void enterEvent(QEnterEvent* event) override {
    QScrollBar::enterEvent(event);
    update();
  }
  void leaveEvent(QEvent* event) override {
    QScrollBar::leaveEvent(event);
    update();
  }
};

} // namespace

TranscriptView::TranscriptView(std::shared_ptr<Workspace> workspace, Scheduler& scheduler,
                               FormulaImages* formulas, QWidget* parent, Shows shows)
    : QAbstractScrollArea(parent), workspace_(std::move(workspace)), scheduler_(scheduler),
      formulas_(formulas), shows_(shows), registry_(new TranscriptViewport(this)) {
  setObjectName(showsPreview() ? "previewTranscript" : "transcript");
  setFrameShape(QFrame::NoFrame);
  // A preview lies under the drawer's scrim: it takes neither clicks nor the keyboard.
  setFocusPolicy(showsPreview() ? Qt::NoFocus : Qt::StrongFocus);
  setAttribute(Qt::WA_TransparentForMouseEvents, showsPreview());
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBar(new ScrollKnob(Qt::Vertical, this));
  viewport()->setAutoFillBackground(false);
  aheadTimer_ = new QTimer(this);
  aheadTimer_->setSingleShot(true);
  aheadTimer_->setInterval(0);
  connect(aheadTimer_, &QTimer::timeout, this, [this] { buildAheadInIdle(); });
  factory_ = messageRows(*this);
  header_ = new TranscriptHeaderView(workspace_, viewport());
  // The page's marker: the stack's top-left corner, from which glyph positions are read.
  page_ = new TranscriptMarker(registry_, std::nullopt, viewport());
  page_->setGeometry(0, 0, 1, 1);
  // Over the rows: the reply rows' footers.
  footers_ = new ReplyFooterOverlayView(viewport());
  scrolling_ = std::make_unique<TranscriptScrolling>(scheduler_, *this, *registry_, cover_);
  prefsWatch_ = workspace_->store().prefs().changed.connect([this](const auto&) { relayout(); });
  // The spacer under the rows, and the room kept under a just-sent prompt's reply.
  tabSpaceWatch_ = scrolling_->tabSpace().changed.connect([this](const auto&) {
    if (!stack_.empty()) stack_.invalidate(stack_.size() - 1);
    placeRows();
    report();
  });
  placedWatch_ = scrolling_->placed().changed.connect([this](const auto&) {
    if (stack_.size() > 2) stack_.invalidate(stack_.size() - 2);
    placeRows();
    report();
  });
  connect(verticalScrollBar(), &QAbstractSlider::sliderPressed, this,
          [this] { scrolling_->phaseChanged(ScrollPhase::interacting); });
  connect(verticalScrollBar(), &QAbstractSlider::sliderReleased, this,
          [this] { scrolling_->phaseChanged(ScrollPhase::idle); });
  if (showsPreview()) {
    header_->setPreviewChat(std::nullopt);
    reload();
    return;
  }
  // Behind the rows: a press that reaches no message returns the window to its latest turn.
  hitRegion_ = new MessageHitRegionView(regions(), viewport());
  hitRegion_->lower();
  scrolling_->attach(workspace_);
  hitRegion_->setLocate([this](HitPoint point) { return scrolling_->locate(point.x, point.y); });

  const auto changed = [this](const auto&) { reload(); };
  treeWatch_ = workspace_->tree().changed.connect(changed);
  editorWatch_ = workspace_->editor().changed.connect(changed);
  branchWatch_ = workspace_->branches().changed.connect(changed);
  pickWatch_ = workspace_->navigation().pickedTurn().changed.connect(changed);
  const auto scene = [this](const auto&) { updateScene(); };
  requestWatch_ = workspace_->transcriptRequest().changed.connect(scene);
  drawerWatch_ = workspace_->drawer().changed.connect(scene);
  sentWatch_ = workspace_->sentPrompt().changed.connect(scene);
  previewWatch_ = workspace_->picker().preview().changed.connect(scene);
  placesWatch_ = workspace_->store().places().changed.connect([this](const auto&) {
    const std::optional<std::string> before = forkMessage_;
    updateForks();
    header_->refresh(nodes_.empty());
    // The rows that gain or lose the fork line are built again.
    if (before == forkMessage_) return;
    for (const std::optional<std::string>& id : {before, forkMessage_}) {
      if (!id) continue;
      if (auto found = realized_.find(*id); found != realized_.end()) {
        if (found->second.view) {
          found->second.view->hide();
          found->second.view->deleteLater();
        }
        realized_.erase(found);
      }
      if (auto index = stack_.indexOf(*id)) stack_.invalidate(*index);
    }
    placeRows();
    report();
  });
  edgeWatch_ = workspace_->navigation().edgeTicket().changed.connect(
      [this](const auto&) { scrolling_->edge(workspace_->navigation().edgeBottom().get()); });
  reload();
}

TranscriptView::~TranscriptView() {
  // Rows go before the scroll logic and the registry they report to.
  for (auto& [id, row] : realized_) delete row.view.data();
  realized_.clear();
}

MessageRegions& TranscriptView::regions() {
  static MessageRegions all;
  return all;
}

TranscriptRowFactory TranscriptView::messageRows(TranscriptView& view) {
  TranscriptRowFactory factory;
  factory.make = [&view](const MessageRowInput& input, QWidget* parent) -> QWidget* {
    if (!view.isForkPoint(input)) return new MessageRowView(input, view.rowContext(), parent);
    return new ForkPointView(new MessageRowView(input, view.rowContext()), parent);
  };
  factory.update = [&view](QWidget* row, const MessageRowInput& input) {
    auto* forkPoint = qobject_cast<ForkPointView*>(row);
    if ((forkPoint != nullptr) != view.isForkPoint(input)) return false;
    static_cast<MessageRowView*>(forkPoint ? forkPoint->row() : row)->setInput(input);
    return true;
  };
  factory.expose = [](QWidget* row, const QRect& visible) {
    if (auto* forkPoint = qobject_cast<ForkPointView*>(row)) {
      QWidget* inner = forkPoint->row();
      return static_cast<MessageRowView*>(inner)->setExposed(visible.translated(-inner->pos()));
    }
    return static_cast<MessageRowView*>(row)->setExposed(visible);
  };
  return factory;
}

bool TranscriptView::isForkPoint(const MessageRowInput& row) const {
  return !row.isLast && forkMessage_ == row.node.id;
}

MessageRowView::Context TranscriptView::rowContext() {
  MessageRowView::Context context;
  // A preview's rows act on nothing.
  if (!showsPreview()) context.workspace = workspace_;
  context.scheduler = &scheduler_;
  context.formulas = formulas_;
  Scheduler* scheduler = &scheduler_;
  const bool reduce = reduceMotion_;
  context.reveal = [scheduler, reduce](MessageRowView::Show show) -> MessageRowView::Feed {
    auto paced =
        std::make_shared<Paced>(*scheduler, [show](std::string_view visible, bool writing) {
          show(std::string(visible), writing);
        });
    paced->setReduceMotion(reduce);
    return [paced](std::string text, bool writing) { paced->set(std::move(text), writing); };
  };
  FormulaImages* formulas = formulas_;
  std::weak_ptr<Workspace> workspace = context.workspace;
  context.foldedPrompt = [scheduler, formulas, workspace](
                             const PromptExcerpt& excerpt, double width, const std::string& id,
                             std::function<void()> expand, QWidget* parent) -> QWidget* {
    auto* folded = new FoldedPromptView(scheduler, formulas, parent);
    folded->setExcerpt(excerpt, width, id, workspace);
    folded->setExpand(std::move(expand));
    return folded;
  };
  context.foldButton = [](std::function<void()> collapse, QWidget* parent) -> QWidget* {
    auto* button = new PromptFoldButton(parent);
    button->setFold(true, 0);
    QObject::connect(button, &QAbstractButton::clicked, button, std::move(collapse));
    return button;
  };
  context.branchTabs = [this, reduce](const MessageRowInput& row, QWidget* parent) -> QWidget* {
    BranchTabsView::Setup setup;
    setup.node = messageOutline(row.node);
    setup.siblings = row.siblings;
    setup.preview = row.preview;
    setup.reduceMotion = reduce;
    setup.strip.clickedTab = [this] { return clickedTab_; };
    setup.strip.setClickedTab = [this](std::optional<ClickedTab> tab) { clickedTab_ = tab; };
    setup.strip.markerOffset = [this](const std::string& message) -> std::optional<double> {
      if (auto found = registry_->offset(message)) return found->y;
      return std::nullopt;
    };
    setup.runIndicator = [reduce](bool selected, bool writing) -> QWidget* {
      auto* indicator = new RunIndicatorView();
      indicator->setIndicator({.selected = selected, .writing = writing, .reduceMotion = reduce});
      return indicator;
    };
    auto* tabs = new BranchTabsView(*workspace_, std::move(setup), parent);
    // Rows with two or more siblings mark their strip for the scroll logic's strip positions.
    if (row.siblings.size() >= 2) new TranscriptMarker(registry_, row.node.id, tabs);
    return tabs;
  };
  context.compareControl = [this](const MessageRowInput& row, QWidget* parent) -> QWidget* {
    return new CompareControlView(*workspace_, messageOutline(row.node), row.siblings, parent);
  };
  context.runIndicator = [reduce](const MessageRowInput& row, QWidget* parent) -> QWidget* {
    auto* indicator = new RunIndicatorView(parent);
    indicator->setIndicator(
        {.selected = row.selected, .writing = isWriting(row.node), .reduceMotion = reduce});
    return indicator;
  };
  context.alignPromptFold = [this](const std::string& message, MessageRow::FoldEdge edge) {
    scrolling_->alignPromptFold(message, foldEdge(edge));
  };
  context.footerChanged = [this] { placeFooters(); };
  return context;
}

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

double TranscriptView::columnLeft() const {
  if (paneColumn_) return std::floor(paneColumn_->first);
  return std::floor((viewport()->width() - width_) / 2);
}

void TranscriptView::setColumn(double leading, double width) {
  const std::pair<double, double> next{leading, std::max(1.0, width)};
  if (paneColumn_ == next) return;
  paneColumn_ = next;
  placeRows();
}

double TranscriptView::viewportHeight() const {
  return viewport()->height();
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

MessageRowInput TranscriptView::specFor(std::size_t node) const {
  const Message& message = *nodes_[node];
  MessageRowInput spec;
  spec.node = message;
  const Tree& tree = showsPreview() ? *preview_->tree : workspace_->tree().get();
  for (const Message& sibling : tree.children(message.parent))
    spec.siblings.push_back(messageOutline(sibling));
  spec.preview = showsPreview();
  spec.width = width_;
  spec.maxBlockWidth = std::max(width_, static_cast<double>(viewport()->width()) - 32);
  spec.isFirstPrompt = firstPrompt_ == message.id;
  spec.isLast = node + 1 == nodes_.size();
  spec.selected = scrolling_->scene().selectedMessage == message.id;
  if (scrolling_->scene().cursor == message.id) {
    spec.matchedText = scrolling_->scene().matchedText;
    if (!spec.matchedText.empty() && !showsPreview())
      spec.citedPassage = workspace_->transcriptRequest().get().passage;
  }
  if (auto forks = forks_.find(message.id); forks != forks_.end()) spec.forks = forks->second;
  return spec;
}

void TranscriptView::updateScene() {
  placeFooters();
  scrolling_->setScene(showsPreview()
                           ? TranscriptScene::previewing(previewScene_, reduceMotion_)
                           : TranscriptScene::live(*workspace_,
                                                   workspace_->picker().preview().get().has_value(),
                                                   reduceMotion_));
}

void TranscriptView::setPreview(std::optional<ChatPreview> preview) {
  if (!showsPreview()) return;
  // The rows shown point into the old preview's tree, which may go with it.
  nodes_.clear();
  previewScene_.nodes.clear();
  preview_ = std::move(preview);
  if (preview_ && !preview_->tree) preview_->tree = std::make_shared<const Tree>();
  previewScene_ =
      preview_ ? TranscriptScene::previewOf(*workspace_, *preview_) : TranscriptScene::Preview{};
  std::optional<Chat> chat;
  if (preview_) {
    const Chat* listed = workspace_->store().chats().get().find(preview_->hit.chat);
    chat = listed ? *listed : Chat{.id = preview_->hit.chat, .title = preview_->hit.title};
  }
  header_->setPreviewChat(std::move(chat));
  reload();
}

void TranscriptView::setPickerHeight(double height) {
  if (height == pickerHeight_) return;
  pickerHeight_ = height;
  if (!showsPreview() || stack_.empty()) return;
  stack_.invalidate(stack_.size() - 1);
  placeRows();
  report();
}

double TranscriptView::bottomSpace() const {
  const bool marks = showsPreview() && !scrolling_->scene().matchedText.empty();
  return scrolling_->tabSpace().get() + topMargin + (marks ? pickerHeight_ : 0);
}

void TranscriptView::setStandingBy(bool standingBy) {
  if (standingBy == standingBy_) return;
  standingBy_ = standingBy;
  resuming_ = !standingBy;
  setVisible(!standingBy);
  resuming_ = false;
}

void TranscriptView::reload() {
  // A preview starts afresh with every new preview, even of the same chat: its marks and place
  // belong to the highlighted hit.
  const std::string chat = showsPreview() ? (preview_ ? preview_->id : std::string())
                                          : workspace_->editor().get().chat.id;
  if (chat != chat_) {
    // Another chat: a fresh stack, read from its end.
    for (auto& [id, row] : realized_) delete row.view.data();
    realized_.clear();
    stack_.assign({}, {});
    fingerprints_.clear();
    chat_ = chat;
  }
  if (showsPreview()) {
    nodes_.assign(previewScene_.nodes.begin(), previewScene_.nodes.end());
  } else {
    Tree::Path path = workspace_->navigation().readingNodes();
    nodes_.assign(path.begin(), path.end());
    if (chat != forksOf_) {
      forksOf_ = chat;
      updateForks();
    }
  }
  // A preview's scene follows its rows: revealing its cursor needs the cursor's row.
  if (!showsPreview()) updateScene();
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
    if (showsPreview()) updateScene();
    placeRows();
    report();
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
  if (showsPreview()) updateScene();
  placeRows();
  report();
}

void TranscriptView::setCloud(CloudBinding binding) {
  header_->setCloud(binding, reduceMotion_);
  // The header has followed the replica by the time this runs: the offer came or went in it, so
  // its row takes its new height (a hidden header asks for no new layout itself).
  const auto measureHeader = [this] {
    if (auto index = stack_.indexOf(headerID))
      stack_.setMeasured(*index, header_->heightForWidth(static_cast<int>(width_)));
    placeRows();
    report();
  };
  cloudWatch_ = binding.observe(measureHeader);
  measureHeader();
}

void TranscriptView::relayout() {
  stack_.invalidateAll();
  placeRows();
  report();
}

void TranscriptView::updateForks() {
  // The chats forked from this one, by the message they were forked at, in the chat list's order;
  // hidden and trashed ones left out.
  WorkspaceStore& store = workspace_->store();
  const auto& places = store.places().get();
  const ChatTagIndex& tags = store.tagIndex().get();
  const std::set<std::string> trashed = workspace_->trashedChatIDs();
  forks_.clear();
  forkMessage_.reset();
  if (auto own = places.find(chat_); own != places.end() && own->second.origin)
    forkMessage_ = own->second.origin->message;
  for (const Chat& chat : store.chats().get()) {
    auto place = places.find(chat.id);
    if (place == places.end() || !place->second.origin || place->second.origin->chat != chat_)
      continue;
    if (tags.isHidden(chat.id) || trashed.count(chat.id)) continue;
    forks_[place->second.origin->message].push_back(chat);
  }
}

bool TranscriptView::realize(std::size_t item) {
  const RowStack::Row& row = stack_.row(item);
  if (row.id == bottomID) {
    stack_.setMeasured(item, bottomSpace());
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
             slot.spec.selected != (scrolling_->scene().selectedMessage == row.id)) {
    MessageRowInput spec = specFor(node);
    if (!factory_.update(slot.view, spec)) {
      delete slot.view.data();
      slot.view = factory_.make(spec, viewport());
    }
    slot.spec = std::move(spec);
    dirty = true;
  }
  if (dirty) stack_.setMeasured(item, heightAt(slot.view, width_));
  return true;
}

bool TranscriptView::exposeRows(std::optional<std::size_t> anchor, double& anchorInto) {
  if (!factory_.expose || stack_.empty()) return false;
  const double h = viewportHeight();
  const double from = std::max(0.0, offset_ - topMargin - buildAhead * h);
  const double to = offset_ - topMargin + h + buildAhead * h;
  bool changed = false;
  for (std::size_t i = *stack_.indexAt(from); i < stack_.size() && stack_.top(i) <= to; ++i) {
    const RowStack::Row& row = stack_.row(i);
    if (row.id == headerID || row.id == bottomID || !row.measured) continue;
    QWidget* view = rowView(row.id);
    if (!view) continue;
    const double top = stack_.top(i) + topMargin - offset_;
    const QRect visible(0, static_cast<int>(std::lround(-top)), static_cast<int>(width_),
                        static_cast<int>(std::lround(h)));
    const std::optional<double> shift = factory_.expose(view, visible);
    if (!shift) continue;
    if (anchor && i == *anchor) anchorInto += *shift;
    const double height = heightAt(view, width_);
    if (height != row.height) {
      stack_.setMeasured(i, height);
      changed = true;
    }
  }
  return changed;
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
  const double width = paneColumn_ ? paneColumn_->second : columnWidth(available, reading);
  if (width != width_) {
    width_ = width;
    stack_.invalidateAll();
  }
  const double h = viewportHeight();

  // The reader's anchor: the row at the top of the viewport and how far into it the top is; or the
  // end, while the end is in sight.
  std::optional<std::size_t> anchor = stack_.indexAt(offset_ - topMargin);
  double anchorInto = anchor ? offset_ - topMargin - stack_.top(*anchor) : 0;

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
    holdAnchor(anchor, anchorInto);
    if (exposeRows(anchor, anchorInto)) {
      grew = true;
      holdAnchor(anchor, anchorInto);
    }
    if (!grew) break;
  }

  // Place the views of the band; let go of those far away.
  const double keepFrom = std::max(0.0, offset_ - topMargin - keepAhead * h);
  const double keepTo = offset_ - topMargin + h + keepAhead * h;
  const double x = columnLeft();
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
  page_->move(static_cast<int>(x), static_cast<int>(std::lround(topMargin - offset_)));
  release(firstKept, lastKept);
  updateScrollRange();
  placing_ = false;
  placeFooters();
}

void TranscriptView::placeFooters() {
  if (placing_ || !footers_) return;
  std::vector<ReplyFooterOverlayView::Entry> entries;
  const double h = viewportHeight();
  // While a drawer covers the transcript, its footers stand down; a preview has none.
  if (!showsPreview() && !workspace_->drawer().get() && !stack_.empty()) {
    const std::size_t last = *stack_.indexAt(offset_ - topMargin + h);
    for (std::size_t i = *stack_.indexAt(offset_ - topMargin); i <= last; ++i) {
      QWidget* view = rowView(stack_.row(i).id);
      if (!view || !view->isVisible()) continue;
      auto* forkPoint = qobject_cast<ForkPointView*>(view);
      auto* row = dynamic_cast<MessageRowView*>(forkPoint ? forkPoint->row() : view);
      MessageActionsView* controls = row ? row->footerControls() : nullptr;
      if (!controls) continue;
      const QPoint at = row->mapTo(viewport(), QPoint(0, 0));
      entries.push_back(
          {.footer = {.id = stack_.row(i).id,
                      .row = {static_cast<double>(at.x()), static_cast<double>(at.y()),
                              static_cast<double>(row->width()),
                              static_cast<double>(row->height())},
                      .width = row->footerWidth(),
                      .visible = row->footerVisible()},
           .controls = controls,
           .setShown = [controls](bool shown) { controls->setVisibleIcons(shown); }});
    }
  }
  footers_->setSolid(workspace_->store().prefs().get().solid);
  footers_->setFooters(std::move(entries));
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

void TranscriptView::holdAnchor(std::optional<std::size_t> anchor, double into) {
  if (anchor) offset_ = std::clamp(stack_.top(*anchor) + into + topMargin, 0.0, maxOffset());
}

double TranscriptView::maxOffset() const {
  return std::max(0.0, stack_.height() + topMargin - viewportHeight());
}

void TranscriptView::setOffset(double offset) {
  const double before = offset_;
  offset_ = std::clamp(offset, 0.0, maxOffset());
  placeRows();
  report();
  buildAheadSoon(before, offset_);
}

void TranscriptView::buildAheadSoon(double from, double to) {
  if (from == to) return;
  scrollDirection_ = to < from ? -1 : 1;
  if (nextRowToBuild()) aheadTimer_->start();
}

std::optional<std::size_t> TranscriptView::nextRowToBuild() const {
  if (stack_.empty() || scrollDirection_ == 0 || !isVisible()) return std::nullopt;
  const double h = viewportHeight();
  const double top = offset_ - topMargin;
  const auto built = [&](std::size_t i) {
    const RowStack::Row& row = stack_.row(i);
    if (!row.measured) return false;
    if (row.id == headerID || row.id == bottomID) return true;
    auto found = realized_.find(row.id);
    return found != realized_.end() && found->second.view;
  };
  // Outwards from the viewport, the nearest row first.
  if (scrollDirection_ < 0) {
    const double limit = top - idleAhead * h;
    for (std::size_t i = *stack_.indexAt(std::max(0.0, top));; --i) {
      if (stack_.bottom(i) < limit) break;
      if (!built(i)) return i;
      if (i == 0) break;
    }
  } else {
    const double limit = top + h + idleAhead * h;
    for (std::size_t i = *stack_.indexAt(top + h); i < stack_.size() && stack_.top(i) <= limit;
         ++i) {
      if (!built(i)) return i;
    }
  }
  return std::nullopt;
}

void TranscriptView::buildAheadInIdle() {
  QElapsedTimer clock;
  clock.start();
  // Rows measured above the reader move what they read: the anchor holds it in place, as while
  // placing the rows.
  const std::optional<std::size_t> anchor = stack_.indexAt(offset_ - topMargin);
  const double anchorInto = anchor ? offset_ - topMargin - stack_.top(*anchor) : 0;
  bool built = false;
  std::optional<std::size_t> next;
  while ((next = nextRowToBuild())) {
    if (built && clock.elapsed() >= idleBatchMilliseconds) break;
    realize(*next);
    built = true;
    holdAnchor(anchor, anchorInto);
  }
  if (built) {
    placeRows();
    report();
  }
  if (next) aheadTimer_->start();
}

void TranscriptView::scrollToOffset(double y, std::optional<double> animation) {
  if (animation && *animation > 0 && isVisible()) {
    glide(std::clamp(y, 0.0, maxOffset()), *animation, std::nullopt);
    return;
  }
  stopGlide();
  setOffset(y);
}

double TranscriptView::rowTarget(std::size_t index, RowEdge edge) const {
  const double target = edge == RowEdge::top ? stack_.top(index) + topMargin
                                             : stack_.bottom(index) + topMargin - viewportHeight();
  return std::clamp(target, 0.0, maxOffset());
}

void TranscriptView::scrollToRow(const std::string& id, RowEdge edge,
                                 std::optional<double> animation) {
  const std::optional<std::size_t> index =
      id == bottomID ? std::optional<std::size_t>(stack_.size() - 1) : stack_.indexOf(id);
  if (!index || stack_.empty()) return;
  if (animation && *animation > 0 && isVisible()) {
    realize(*index);
    glide(rowTarget(*index, edge), *animation, std::pair(id, edge));
    return;
  }
  stopGlide();
  // The row's place is an estimate until it and the rows around it are measured: move there,
  // measure, and move again until it stands still.
  for (int pass = 0; pass < 4; ++pass) {
    realize(*index);
    const double target = rowTarget(*index, edge);
    if (pass > 0 && std::abs(target - offset_) < 0.5) break;
    offset_ = target;
    placeRows();
  }
  report();
}

void TranscriptView::glide(double to, double seconds,
                           std::optional<std::pair<std::string, RowEdge>> row) {
  glide_.emplace(Glide{
      .path = ScrollGlide(offset_, to, seconds), .start = scheduler_.now(), .row = std::move(row)});
  glideStep_ = scheduler_.after(glideFrame, [this] { glideStep(); });
}

void TranscriptView::glideStep() {
  if (!glide_) return;
  if (glide_->row) {
    const auto& [id, edge] = *glide_->row;
    const std::optional<std::size_t> index =
        id == bottomID ? std::optional<std::size_t>(stack_.size() - 1) : stack_.indexOf(id);
    if (!index) {
      stopGlide();
      return;
    }
    glide_->path.retarget(rowTarget(*index, edge));
  }
  const double elapsed = seconds(scheduler_.now() - glide_->start);
  const double y = glide_->path.at(elapsed);
  std::optional<std::pair<std::string, RowEdge>> row = glide_->row;
  if (glide_->path.finished(elapsed)) {
    glide_.reset();
    // A row's place is exact only once the rows around it are measured: land on it.
    if (row) {
      scrollToRow(row->first, row->second);
      return;
    }
  } else {
    glideStep_ = scheduler_.after(glideFrame, [this] { glideStep(); });
  }
  // The scroll logic may start another scroll while it reads where this step left the rows.
  setOffset(y);
}

void TranscriptView::stopGlide() {
  glide_.reset();
  glideStep_.cancel();
}

void TranscriptView::report() {
  // The scroll logic may scroll while it reads the report; that scroll reports again after it.
  if (reporting_) {
    reportAgain_ = true;
    return;
  }
  reporting_ = true;
  for (int round = 0; round < 4; ++round) {
    reportAgain_ = false;
    const double h = viewportHeight();
    const double x = columnLeft();
    const double contentTop = topMargin - offset_;
    ReadingFrames frames;
    frames[ReadingAnchor::content()] = {x, contentTop, width_, stack_.height()};
    frames[ReadingAnchor::column()] = {x, contentTop, width_, stack_.height()};
    for (const auto& [id, row] : realized_) {
      const std::optional<std::size_t> index = stack_.indexOf(id);
      if (!row.view || !index || !stack_.row(*index).measured) continue;
      const double top = stack_.top(*index) + contentTop;
      frames[ReadingAnchor::forMessage(id)] = {x, top, width_, stack_.row(*index).height};
      if (*index + 2 == stack_.size() && nodes_.back()->role == Role::assistant) {
        const QRect body = static_cast<MessageRowView*>(row.view.data())->bodyRect();
        frames[ReadingAnchor::replyBody()] = {x + body.x(), top + body.y(),
                                              static_cast<double>(body.width()),
                                              static_cast<double>(body.height())};
      }
    }
    scrolling_->layoutMeasured(std::move(frames), h);
    scrolling_->geometryChanged(
        {offset_, static_cast<double>(viewport()->width()), h, stack_.height()});
    if (!reportAgain_) break;
  }
  reporting_ = false;
}

void TranscriptView::scrollContentsBy(int, int) {
  if (placing_) return;
  stopGlide();
  setOffset(verticalScrollBar()->value());
}

void TranscriptView::wheelEvent(QWheelEvent* event) {
  stopGlide();
  scrolling_->wheel();
  switch (event->phase()) {
  case Qt::ScrollMomentum:
    scrolling_->phaseChanged(ScrollPhase::decelerating);
    break;
  case Qt::ScrollEnd:
    scrolling_->phaseChanged(ScrollPhase::idle);
    break;
  default:
    scrolling_->phaseChanged(ScrollPhase::interacting);
    break;
  }
  QAbstractScrollArea::wheelEvent(event);
  if (event->phase() == Qt::NoScrollPhase) scrolling_->phaseChanged(ScrollPhase::idle);
}

void TranscriptView::keyPressEvent(QKeyEvent* event) {
  if (event->modifiers() == Qt::NoModifier && !showsPreview()) {
    switch (event->key()) {
    case Qt::Key_PageUp:
      scrolling_->page(-1);
      return;
    case Qt::Key_PageDown:
      scrolling_->page(1);
      return;
    case Qt::Key_Home:
      workspace_->navigation().scrollToEdge(false);
      return;
    case Qt::Key_End:
      workspace_->navigation().scrollToEdge(true);
      return;
    default:
      break;
    }
  }
  QAbstractScrollArea::keyPressEvent(event);
}

void TranscriptView::showEvent(QShowEvent* event) {
  QAbstractScrollArea::showEvent(event);
  if (event->spontaneous()) return;
  placeRows();
  // Back from standing by: the reader's place stands; what changed meanwhile was already handled.
  if (!resuming_) {
    scrolling_->appear(showsPreview()
                           ? TranscriptScene::previewing(previewScene_, reduceMotion_)
                           : TranscriptScene::live(*workspace_,
                                                   workspace_->picker().preview().get().has_value(),
                                                   reduceMotion_));
  }
  report();
}

void TranscriptView::hideEvent(QHideEvent* event) {
  QAbstractScrollArea::hideEvent(event);
  if (event->spontaneous()) return;
  // A hidden view shows no animation: it ends where it was going.
  if (glide_) {
    const double target = glide_->path.target();
    stopGlide();
    setOffset(target);
  }
  scrolling_->disappear();
}

void TranscriptView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  if (hitRegion_) hitRegion_->setGeometry(viewport()->rect());
  placeRows();
  report();
}

bool TranscriptView::viewportEvent(QEvent* event) {
  // A row that changed its own height (a folded prompt opened, a table finished) asks for a new
  // layout; its height is measured again.
  if (event->type() == QEvent::LayoutRequest) {
    for (const auto& [id, row] : realized_)
      if (row.view && row.view->isVisible())
        if (auto index = stack_.indexOf(id)) stack_.invalidate(*index);
    // The header too, measured at once: a row of no height is never measured again.
    if (auto index = stack_.indexOf(headerID))
      stack_.setMeasured(*index, header_->heightForWidth(static_cast<int>(width_)));
    placeRows();
    report();
    return true;
  }
  return QAbstractScrollArea::viewportEvent(event);
}

} // namespace quorl
