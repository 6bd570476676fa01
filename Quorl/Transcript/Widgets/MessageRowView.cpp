/*
 * Shows one transcript message as a row and keeps it in step with its message, width and window
 * state. Changes arrive through setInput and the workspace signals; buildExtras derives what to
 * show and remakes the child widgets when that shape differs, buildText chooses between the folded
 * excerpt and the body, and arrange measures the row or places its parts. These steps share
 * input_, facts_ and extras_, so facts_ has to be current before buildExtras runs, and extras_
 * before buildText. Text reaches the body through feed_ and show_, which also remember what was
 * last shown.
 */
#include "Quorl/Transcript/Widgets/MessageRowView.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Look/Widgets/SharedViews.hpp"
#include "Quorl/Passage/Widgets/MarkdownTextView.hpp"
#include "Quorl/Transcript/MessageActions.hpp"
#include "Quorl/Transcript/ToolTrace.hpp"
#include "Quorl/Transcript/Widgets/AssetStripView.hpp"
#include "Quorl/Transcript/Widgets/MessageActionsView.hpp"
#include "Quorl/Transcript/Widgets/MessageDisclosureView.hpp"
#include "Quorl/Transcript/Widgets/MessageHeaderView.hpp"
#include "Quorl/Transcript/Widgets/MessageMenuView.hpp"
#include "Quorl/Transcript/Widgets/ToolTraceView.hpp"
#include "Quorl/Workspace/BranchNavigation.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Model/MessageLabels.hpp"
#include "QuorlCore/Model/TranscriptContent.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Rendering/PromptExcerpt.hpp"

#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFontMetricsF>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

#include <cmath>

namespace quorl {

namespace {

// One factory shared by all rows, created on first use. It stays empty until setAttachmentFactory
// is called, and buildExtras then falls back to its own AssetStripView.
MessageRowView::AttachmentFactory& attachmentFactory() {
  static MessageRowView::AttachmentFactory factory;
  return factory;
}

constexpr int rowSide = 14;
constexpr int stackSpacing = 6;
constexpr int cardSpacing = 9;

double readingCharacterWidth() {
  return Appearance::averageCharacterWidth(Appearance::readingFont(13));
}

// One source of the sources list: its title (or host), then the host in the tertiary colour.
class SourceLinkView : public QWidget {
 public:
  SourceLinkView(MessageRow::SourceLine line, QWidget* parent)
      : QWidget(parent), line_(std::move(line)) {
    setCursor(Qt::PointingHandCursor);
    setToolTip(plainToolTip(QString::fromStdString(line_.url)));
    setAccessibleName(QString::fromStdString(line_.title));
  }
  QSize sizeHint() const override {
    return QSize(width(), static_cast<int>(std::ceil(QFontMetricsF(font()).height())));
  }

 protected:
  // Hides QWidget::font, so that sizeHint and paintEvent measure and draw with the same font.
  QFont font() const { return Appearance::interfaceFont(11); }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QFontMetricsF metrics(font());
    painter.setFont(font());
    const QString host = line_.host ? QString::fromStdString(*line_.host) : QString();
    // The host keeps its room; the title is what gets cut.
    const double hostWidth =
        host.isEmpty() ? 0 : std::min<double>(metrics.horizontalAdvance(host), width() * 0.6);
    // At a width of 200, a host 150 wide is held to 60 percent, 120, and with the gap of 6 the
    // title gets 74. A title shorter than its room pulls the host in next to it.
    const double titleRoom = std::max(0.0, width() - (host.isEmpty() ? 0 : hostWidth + 6));
    const QString title =
        metrics.elidedText(QString::fromStdString(line_.title), Qt::ElideRight, titleRoom);
    const double titleWidth = metrics.horizontalAdvance(title);
    painter.setPen(Appearance::color(Palette::Role::secondary));
    painter.drawText(QRectF(0, 0, titleWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     title);
    if (!host.isEmpty()) {
      painter.setPen(Appearance::color(Palette::Role::tertiary));
      painter.drawText(QRectF(titleWidth + 6, 0, hostWidth + 1, height()),
                       Qt::AlignLeft | Qt::AlignVCenter,
                       metrics.elidedText(host, Qt::ElideRight, hostWidth));
    }
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // The release has to fall inside the link, so a press that is dragged off it opens nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
      QDesktopServices::openUrl(QUrl(QString::fromStdString(line_.url)));
    }
  }

 private:
  MessageRow::SourceLine line_;
};

class SourceListView : public QWidget {
 public:
  SourceListView(const std::vector<MessageRow::SourceLine>& lines, QWidget* parent)
      : QWidget(parent) {
    for (const MessageRow::SourceLine& line : lines)
      links_.push_back(new SourceLinkView(line, this));
  }
  bool hasHeightForWidth() const override { return true; }
  // Must agree with resizeEvent, which starts at 4 and leaves 4 between links. Two links 15 high
  // give 4 + 19 + 19 - 4 = 38, and resizeEvent puts them at 4 and 23, so the second ends at 38.
  int heightForWidth(int) const override {
    int height = 4;
    for (const SourceLinkView* link : links_) height += link->sizeHint().height() + 4;
    return links_.empty() ? 4 : height - 4;
  }
  QSize sizeHint() const override { return QSize(width(), heightForWidth(width())); }

 protected:
  void resizeEvent(QResizeEvent*) override {
    int y = 4;
    for (SourceLinkView* link : links_) {
      const int h = link->sizeHint().height();
      link->setGeometry(0, y, width(), h);
      y += h + 4;
    }
  }

 private:
  std::vector<SourceLinkView*> links_;
};

// The error text under the symbol, wrapped, in the trouble colour.
class ErrorLineView : public QWidget {
 public:
  ErrorLineView(QString text, QWidget* parent) : QWidget(parent), text_(std::move(text)) {
    setAccessibleName(text_);
  }
  const QString& text() const { return text_; }
  bool hasHeightForWidth() const override { return true; }
  // The 20 taken off is the symbol's column, and paintEvent draws the text with the same inset;
  // changing one without the other would wrap the text differently from its measured height. Even
  // an empty text keeps one line, so the symbol has room.
  int heightForWidth(int width) const override {
    const QFontMetricsF metrics(Appearance::interfaceFont(13));
    const QRectF box = metrics.boundingRect(QRectF(0, 0, std::max(1, width - 20), 1e6),
                                            Qt::TextWordWrap | Qt::AlignLeft, text_);
    return static_cast<int>(std::ceil(std::max(box.height(), metrics.height())));
  }
  QSize sizeHint() const override { return QSize(width(), heightForWidth(width())); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QColor trouble = Appearance::color(Palette::Role::trouble);
    const QFont font = Appearance::interfaceFont(13);
    const double line = QFontMetricsF(font).height();
    painter.setBackground(Appearance::color(Palette::Role::paper));
    paintMessageSymbol(painter, "exclamationmark.triangle.fill", QRectF(0, (line - 13) / 2, 13, 13),
                       trouble);
    painter.setFont(font);
    painter.setPen(trouble);
    painter.drawText(QRectF(20, 0, width() - 20, height()), Qt::TextWordWrap | Qt::AlignLeft,
                     text_);
  }

 private:
  QString text_;
};

} // namespace

// What the row derived from its message, compared to tell a text-only update from a new shape.
struct MessageRowView::Extras {
  MessageRow::Header header;
  MessageRow::ReasoningLine reasoning;
  std::vector<ToolTraceLine> tools;
  MessageRow::Attachments attachments = MessageRow::Attachments::none;
  std::vector<std::string> pictures;
  std::vector<Attachment> files;
  std::vector<MessageRow::SourceLine> sources;
  std::size_t sourceCount = 0;
  std::string error;
  std::vector<MessageRow::Action> actions;
  std::optional<std::string> meta;
  MessageRow::PromptFold fold = MessageRow::PromptFold::none;
  std::optional<PromptExcerpt> excerpt;

  // The body text is not compared, so a reply that only grows keeps its child widgets. A new field
  // that decides which children exist or what they show has to be compared here, or a change in it
  // alone will not rebuild them.
  bool sameShape(const Extras& o) const {
    return header.present == o.header.present && header.waiting == o.header.waiting &&
           header.stateWord == o.header.stateWord &&
           header.promptInstruction == o.header.promptInstruction &&
           header.forks == o.header.forks && header.compare == o.header.compare &&
           reasoning.instruction == o.reasoning.instruction &&
           reasoning.label == o.reasoning.label && reasoning.toggles == o.reasoning.toggles &&
           tools == o.tools && attachments == o.attachments && pictures == o.pictures &&
           files == o.files && sources == o.sources && sourceCount == o.sourceCount &&
           error == o.error && actions == o.actions && meta == o.meta && fold == o.fold;
  }
};

// Applies to attachment views made from now on. Rows already built keep theirs until their shape
// changes.
void MessageRowView::setAttachmentFactory(AttachmentFactory factory) {
  attachmentFactory() = std::move(factory);
}

MessageRowView::MessageRowView(MessageRowInput input, Context context, QWidget* parent)
    : QWidget(parent), input_(std::move(input)), context_(std::move(context)) {
  setAttribute(Qt::WA_Hover);
  // Its parts stand from the top: a row that grows repaints only what changed in it.
  setAttribute(Qt::WA_StaticContents);
  buildAll();
  // A preview subscribes to nothing, because its window facts are computed without a workspace.
  if (auto window = context_.workspace.lock(); window && !input_.preview) {
    // Both signals can be about some other message; their argument is ignored, and refreshWindow
    // returns early unless this row's own facts have changed.
    infoWatch_ = window->infoFor().changed.connect(
        [this](const std::optional<std::string>&) { refreshWindow(); });
    expandedWatch_ = window->expandedPrompts().changed.connect(
        [this](const std::set<std::string>&) { refreshWindow(); });
  }
}

MessageRowView::~MessageRowView() {
  // A focused action button loses its focus while the base class deletes the children, after this
  // row's members are gone.
  if (!actions_) return;
  actions_->focusChanged = {};
  // A bar that was given another parent is no longer among this row's children, so the base class
  // would not delete it.
  if (actions_->parentWidget() != this) delete actions_.data();
}

// Null for a prompt, whose bar sits in its own time line, and for a reply whose bar ensureActions
// has not made yet.
MessageActionsView* MessageRowView::footerControls() const {
  return input_.node.role == Role::assistant ? actions_.data() : nullptr;
}

double MessageRowView::footerWidth() const {
  return MessageRow::footerWidth(input_.node, facts_);
}

std::string MessageRowView::bodyText() const {
  if (input_.node.role == Role::assistant) return std::string(transcriptAnswer(input_.node));
  return input_.node.text;
}

// Follows the run queue only while this is an active reply outside a preview. Once the run ends,
// the next call drops the connection.
void MessageRowView::watchRuns() {
  const bool active = input_.node.role == Role::assistant && isActive(input_.node.state);
  auto window = input_.preview ? nullptr : context_.workspace.lock();
  if (!active || !window) {
    runsWatch_.disconnect();
    return;
  }
  // setInput comes through here on every update of a streaming reply, so an existing connection is
  // kept instead of being made anew.
  if (runsWatch_.connected()) return;
  runsWatch_ = window->store().runQueue().listsChanged.connect([this] { refreshWindow(); });
}

// The order matters: buildExtras reads facts_, and buildText reads the fold and the excerpt that
// buildExtras leaves in extras_.
void MessageRowView::buildAll() {
  const Workspace* window = input_.preview ? nullptr : context_.workspace.lock().get();
  facts_ = MessageRow::windowFacts(window, input_.node);
  watchRuns();
  if (input_.node.role == Role::user) {
    setAccessibleName(QString::fromStdString(transcriptLabel(input_.node)));
  }
  buildExtras();
  buildText();
}

// Works out everything the row shows into a new Extras and compares it with the last one. With the
// same shape it swaps the values in and hands the message to the action bar; otherwise it deletes
// the child widgets and makes them again. The body and the folded excerpt are left to buildText.
void MessageRowView::buildExtras() {
  auto next = std::make_unique<Extras>();
  const Message& node = input_.node;
  next->header = MessageRow::header(input_, facts_);
  next->reasoning = MessageRow::reasoningLine(input_);
  if (node.info.toolRounds) next->tools = toolTraceLines(*node.info.toolRounds);
  // Without a foldedPrompt maker in the context there is no excerpt, and promptFold is then told
  // that nothing can be folded.
  if (node.role == Role::user && context_.foldedPrompt) {
    next->excerpt = PromptExcerpt::make(
        node.text, MessageRow::promptColumns(input_.width, readingCharacterWidth()),
        MessageRow::foldThreshold, MessageRow::foldHeadLines, MessageRow::foldTailLines);
  }
  next->fold = MessageRow::promptFold(input_, facts_, next->excerpt.has_value());
  const bool picture = node.info.images && node.info.images->size() == 1;
  next->attachments = MessageRow::attachments(node, next->excerpt.has_value(), input_.width,
                                              picture ? readingCharacterWidth() : 1);
  if (node.info.images) next->pictures = *node.info.images;
  // A prompt keeps its files whether or not it has pictures. A reply takes them only when its
  // image list is absent; a list that is present but empty still keeps them out.
  if (node.info.files && node.role != Role::assistant) next->files = *node.info.files;
  if (node.info.files && node.role == Role::assistant && !node.info.images) {
    next->files = *node.info.files;
  }
  if (node.info.sources) {
    next->sources = MessageRow::sourceLines(*node.info.sources);
    next->sourceCount = node.info.sources->size();
  }
  next->error = node.error;
  if (!input_.preview) next->actions = MessageRow::actions(node, facts_);
  if (node.role == Role::user) {
    next->meta = MessageRow::metaText(node.info, context_.now ? context_.now() : Date::now(),
                                      Calendar::current());
  }
  // The first build has no extras_ and so always goes on to make the children. setInput resets
  // extras_ to force the same full rebuild.
  if (extras_ && extras_->sameShape(*next)) {
    extras_ = std::move(next);
    if (actions_) actions_->setMessage(node);
    return;
  }
  // Read before the header is deleted, as the section goes with it. The new section is opened
  // again below, so a rebuild does not close reasoning the reader had open.
  const bool reasoningOpen = header_ && header_->reasoning() && header_->reasoning()->open();
  extras_ = std::move(next);

  // Everything but the body's text view is rebuilt: a new shape is rare (a state change, a
  // source or an error arriving), and the text keeps its rendering.
  delete header_;
  header_ = nullptr;
  delete tabsAbove_;
  tabsAbove_ = nullptr;
  delete tools_;
  tools_ = nullptr;
  delete assets_;
  assets_ = nullptr;
  delete picture_;
  picture_ = nullptr;
  delete runIndicator_;
  runIndicator_ = nullptr;
  delete sources_;
  sources_ = nullptr;
  delete error_;
  error_ = nullptr;
  delete timeText_;
  timeText_ = nullptr;
  delete foldButton_;
  foldButton_ = nullptr;
  // A bar that existed is made again at the end. A row that had none is not given one here;
  // showEvent does that.
  const bool hadActions = actions_ != nullptr;
  delete actions_.data();
  actions_ = nullptr;

  const bool reply = node.role == Role::assistant;
  if (extras_->header.present) {
    header_ = new MessageHeaderView(context_.workspace, input_, facts_, this);
    if (reply) {
      auto* section =
          new ReasoningSectionView(input_,
                                   ReasoningSectionView::Context{.workspace = context_.workspace,
                                                                 .scheduler = context_.scheduler,
                                                                 .formulas = context_.formulas,
                                                                 .reveal = context_.reveal},
                                   header_);
      // The section changes height on its own when opened or closed, so the row has to ask for a
      // new measure and move the parts below it.
      section->heightChanged = [this] {
        updateGeometry();
        resizeEvent(nullptr);
      };
      header_->setReasoning(section);
      if (reasoningOpen) section->setOpen(true);
      if (context_.branchTabs) header_->setBranchTabs(context_.branchTabs(input_, header_));
      if (extras_->header.compare && context_.compareControl) {
        header_->setCompareControl(context_.compareControl(input_, header_));
      }
    }
  }
  // A reply has its branch tabs inside its header, while a prompt carries them on its card above
  // the header. A single sibling leaves nothing to switch between.
  if (!reply && input_.siblings.size() > 1 && context_.branchTabs) {
    tabsAbove_ = context_.branchTabs(input_, this);
  }
  if (!extras_->tools.empty()) {
    tools_ = new ToolTraceView(input_.preview ? std::weak_ptr<Workspace>() : context_.workspace,
                               input_.node, this);
    tools_->heightChanged = [this] {
      updateGeometry();
      resizeEvent(nullptr);
    };
  }
  // Decides which member holds the attachment view: picture_ beside the text, or assets_ below it.
  // The text width in show_ and the placing in arrange both depend on it.
  beside_ = extras_->attachments == MessageRow::Attachments::beside;
  if (extras_->attachments != MessageRow::Attachments::none) {
    // A reply's made pictures never show its files.
    const std::vector<Attachment> files =
        extras_->attachments == MessageRow::Attachments::assetStrip ? extras_->files
                                                                    : std::vector<Attachment>{};
    QWidget* view = nullptr;
    // The factory needs a living workspace. If there is none, or the factory returns null, the
    // plain strip is used, so view is never null when the event filter is installed.
    if (const auto workspace = context_.workspace.lock(); workspace && attachmentFactory()) {
      view = attachmentFactory()(workspace, extras_->attachments, extras_->pictures, files, this);
    }
    if (!view) view = new AssetStripView(extras_->pictures, files, this);
    view->installEventFilter(this);
    (beside_ ? picture_ : assets_) = view;
  }
  if (reply && isActive(node.state) && context_.runIndicator) {
    runIndicator_ = context_.runIndicator(input_, this);
  }
  if (extras_->sourceCount > 0) {
    // The disclosure's builder gets its own copy of the lines, so it does not depend on extras_,
    // which the next call of buildExtras replaces.
    std::vector<MessageRow::SourceLine> lines = extras_->sources;
    sources_ = new MessageDisclosureView(
        QString::fromStdString(MessageRow::sourcesTitle(extras_->sourceCount)),
        [lines](QWidget* parent) { return new SourceListView(lines, parent); }, this);
    connect(sources_->button(), &QAbstractButton::clicked, this, [this] {
      updateGeometry();
      resizeEvent(nullptr);
    });
  }
  if (!extras_->error.empty()) error_ = new ErrorLineView(QString::fromStdString(node.error), this);
  if (extras_->meta) {
    timeText_ =
        new MessageLineText(QString::fromStdString(*extras_->meta), Palette::Role::tertiary, this);
  }
  if (extras_->fold == MessageRow::PromptFold::expanded && context_.foldButton) {
    foldButton_ =
        context_.foldButton([this] { setExpanded(false, MessageRow::FoldEdge::ending); }, this);
  }
  if (isVisible()) {
    // Children made after the row was shown stay hidden until told.
    for (QWidget* made : {static_cast<QWidget*>(header_), tabsAbove_, static_cast<QWidget*>(tools_),
                          static_cast<QWidget*>(assets_), static_cast<QWidget*>(picture_),
                          runIndicator_, static_cast<QWidget*>(sources_), error_, foldButton_}) {
      if (made) made->show();
    }
  }
  if (hadActions) ensureActions();
  // Also settles whether the time line is visible, which is why timeText_ is not among the
  // children shown above.
  updateActions();
  updateGeometry();
  // Called by hand because updateGeometry only asks for a new measure. If the row's size ends up
  // the same, no real resize event would come to place the new children.
  resizeEvent(nullptr);
}

// Shows either the folded excerpt or the body. Folding hides the body without deleting it, so
// unfolding gets its existing view back; the folded excerpt is made again on each call.
void MessageRowView::buildText() {
  delete folded_;
  folded_ = nullptr;
  if (extras_->fold == MessageRow::PromptFold::folded && context_.foldedPrompt &&
      extras_->excerpt) {
    folded_ = context_.foldedPrompt(
        *extras_->excerpt, MessageRow::contentWidth(input_.width), input_.node.id,
        [this] { setExpanded(true, MessageRow::FoldEdge::opening); }, this);
    if (body_) body_->hide();
    if (isVisible()) folded_->show();
    updateGeometry();
    resizeEvent(nullptr);
    return;
  }
  if (folded_ == nullptr && isVisible() && body_) body_->setVisible(bodyShown_);
  if (!body_) {
    // The scheduler is dereferenced, so the context must carry one before a body can be made.
    body_ = new MarkdownTextView(*context_.scheduler, context_.formulas, this);
    // Nothing is in sight until the transcript says what is: a long reply lays out its start.
    body_->setExposed(QRect());
    body_->hide();
    // The body dies with the row, or when the row takes another message. A feed still holding
    // show_ then finds target null and returns before it touches the row.
    QPointer<MarkdownTextView> target = body_;
    // The one way text gets to the body. It records the text and the live flag so that setInput
    // can lay the same text out at a new width without going through the feed again.
    show_ = [this, target](std::string text, bool live) {
      if (!target) return;
      shownText_ = text;
      shownLive_ = live;
      bodyShown_ = !text.empty();
      // The 84 is the column arrange reserves for the picture: a content width of 600 leaves 516
      // for the text, and blocks are then held to that width as well.
      const double width = beside_ ? MessageRow::contentWidth(input_.width) - 84
                                   : MessageRow::contentWidth(input_.width);
      const std::optional<double> maxBlock =
          beside_ ? std::optional<double>(width) : input_.maxBlockWidth;
      // Empty text is not sent to the view; the body is hidden, and arrange leaves it out of the
      // stack.
      if (bodyShown_) {
        target->setSource(std::move(text), width, maxBlock, input_.node.id,
                          input_.preview ? std::weak_ptr<Workspace>() : context_.workspace, live);
      }
      target->setVisible(bodyShown_ && isVisible());
      updateGeometry();
      resizeEvent(nullptr);
    };
    // Without a reveal the feed is show_ itself, so the whole text appears at once. With one, the
    // text passes through the reveal's own feed first.
    feed_ = context_.reveal ? context_.reveal(show_) : Feed(show_);
  }
  body_->setSearch(input_.matchedText, input_.citedPassage);
  feedText();
}

// feed_ is empty until buildText has made a body, for example for a prompt that was folded from
// the start, and the call then does nothing.
void MessageRowView::feedText() {
  if (feed_) feed_(bodyText(), input_.node.state == RunState::streaming);
}

// Compares the new input with the old one before replacing it, then does as little as the
// difference allows. Another message id rebuilds everything, a changed row remakes the children, a
// changed fold remakes the text part, and otherwise the text is simply fed on.
void MessageRowView::setInput(MessageRowInput input) {
  const bool sameMessage = input.node.id == input_.node.id;
  const bool widthChanged =
      input.width != input_.width || input.maxBlockWidth != input_.maxBlockWidth;
  const bool searchChanged =
      input.matchedText != input_.matchedText || input.citedPassage != input_.citedPassage;
  // A sibling's text growing is no new row; another set of siblings is (the tabs change).
  const auto ids = [](const std::vector<Message>& messages) {
    std::vector<std::string> out;
    for (const Message& m : messages) out.push_back(m.id);
    return out;
  };
  const bool rowChanged = ids(input.siblings) != ids(input_.siblings) ||
                          input.forks != input_.forks || input.preview != input_.preview ||
                          input.isFirstPrompt != input_.isFirstPrompt;
  const bool selectedChanged = input.selected != input_.selected;
  input_ = std::move(input);
  if (!sameMessage) {
    // Another message: nothing of the old one's text or reveal may carry over.
    delete body_;
    body_ = nullptr;
    // The old feed belongs to the deleted body; buildText makes a new one together with the next
    // body.
    feed_ = nullptr;
    extras_.reset();
    buildAll();
    update();
    return;
  }
  // sameShape knows nothing of the siblings or the preview flag, so the old extras are dropped to
  // make buildExtras rebuild.
  if (rowChanged) extras_.reset();
  watchRuns();
  buildExtras();
  if (searchChanged && body_) body_->setSearch(input_.matchedText, input_.citedPassage);
  const bool foldShown = folded_ != nullptr;
  const bool foldWanted =
      extras_->fold == MessageRow::PromptFold::folded && static_cast<bool>(context_.foldedPrompt);
  // The folded excerpt is made for one width and has to be made again for another. The body view
  // can stay and only needs its text laid out again.
  if (foldShown != foldWanted || (widthChanged && foldShown)) {
    buildText();
  } else {
    feedText();
    // A new width lays the shown text out again, whatever the reveal has shown of it.
    if (widthChanged && show_ && bodyShown_) show_(shownText_, shownLive_);
  }
  if (selectedChanged || rowChanged) update();
}

// Keeps width, selection and search as they are and sends the new message through setInput. The
// sibling entry with the same id is refreshed too, so the row's list does not keep an older copy
// of this message.
void MessageRowView::setMessage(const Message& node) {
  MessageRowInput next = input_;
  next.node = node;
  for (Message& sibling : next.siblings) {
    if (sibling.id == node.id) sibling = messageOutline(node);
  }
  setInput(std::move(next));
  // If the shape stayed the same, the header was kept, and its reasoning section has to be given
  // the new message directly.
  if (header_ && header_->reasoning()) header_->reasoning()->setMessage(node);
}

void MessageRowView::setSelected(bool selected) {
  if (input_.selected == selected) return;
  input_.selected = selected;
  update();
}

// Recomputes the window facts and stops when the four compared here are unchanged. facts_ is
// replaced before buildExtras, which reads it; a change of expanded also swaps the folded excerpt
// and the body.
void MessageRowView::refreshWindow() {
  const Workspace* window = input_.preview ? nullptr : context_.workspace.lock().get();
  const MessageRowWindow next = MessageRow::windowFacts(window, input_.node);
  if (next.inTrash == facts_.inTrash && next.hasRun == facts_.hasRun &&
      next.expanded == facts_.expanded && next.showsInfo == facts_.showsInfo) {
    return;
  }
  const bool foldChanged = next.expanded != facts_.expanded;
  facts_ = next;
  buildExtras();
  if (foldChanged) buildText();
  updateActions();
}

void MessageRowView::setWidth(double width) {
  if (width == input_.width) return;
  MessageRowInput next = input_;
  next.width = width;
  setInput(std::move(next));
}

void MessageRowView::setOver(bool over) {
  if (input_.preview || over_ == over) return;
  over_ = over;
  updateActions();
}

bool MessageRowView::showsActions() const {
  return MessageRow::showsActions(input_.preview, over_, actions_ && actions_->hasActionFocus(),
                                  facts_.showsInfo);
}

// Makes the action bar when it is first needed rather than with the row. Returns the existing bar
// if there is one, and null for a preview or once the workspace is gone.
MessageActionsView* MessageRowView::ensureActions() {
  if (actions_ || input_.preview || context_.workspace.expired()) return actions_;
  // The collapse action is fixed at this moment from the current fold. A later change of fold
  // changes the shape, so buildExtras replaces the bar and its action with it.
  actions_ =
      new MessageActionsView(context_.workspace, input_.node, facts_, collapseAction(), this);
  actions_->focusChanged = [this] { updateActions(); };
  if (isVisible()) actions_->show();
  updateActions();
  resizeEvent(nullptr);
  return actions_;
}

void MessageRowView::updateActions() {
  const bool shows = showsActions();
  if (actions_) actions_->setVisibleIcons(shows);
  if (timeText_) timeText_->setVisible(MessageRow::showsTimeLine(input_.isFirstPrompt, shows));
  // A reply calls this on every update, even when nothing about the icons changed, so the receiver
  // has to cope with repeated calls.
  if (input_.node.role == Role::assistant && context_.footerChanged) context_.footerChanged();
}

// Empty unless the prompt is expanded, which is how the bar can tell that there is nothing to
// collapse. The returned function may outlive the row, so it holds the row weakly.
std::function<void()> MessageRowView::collapseAction() {
  if (extras_->fold != MessageRow::PromptFold::expanded) return {};
  QPointer<MessageRowView> self = this;
  return [self] {
    if (self) self->setExpanded(false, MessageRow::FoldEdge::menu);
  };
}

void MessageRowView::setExpanded(bool expanded, MessageRow::FoldEdge edge) {
  auto window = context_.workspace.lock();
  if (!window) return;
  // Comes before the change, while the row still has its old height and place. A missing workspace
  // has already returned, so no alignment is asked for without a change to follow.
  if (context_.alignPromptFold) context_.alignPromptFold(input_.node.id, edge);
  // The window's expanded prompts notify every row; this one rebuilds from there.
  MessageActions::setExpanded(*window, input_.node.id, expanded);
}

// Tells the body which part is in sight and returns the shift it reports, or nothing if neither
// size nor position changed. The rectangle comes in the row's coordinates: with the body at (14,
// 60), a visible part starting at y 300 starts at 240 for the body.
std::optional<double> MessageRowView::setExposed(const QRect& visible) {
  if (!body_ || folded_ || !bodyShown_) return std::nullopt;
  const QSize before = body_->sizeHint();
  const double shift = body_->setExposed(visible.translated(-bodyAt_));
  if (body_->sizeHint() == before && shift == 0) return std::nullopt;
  arrange(static_cast<int>(input_.width), true);
  return shift;
}

int MessageRowView::heightForWidth(int width) const {
  if (width != static_cast<int>(input_.width)) {
    const_cast<MessageRowView*>(this)->setWidth(width);
  }
  return arrange(width, false);
}

QSize MessageRowView::sizeHint() const {
  const int width = static_cast<int>(input_.width);
  return QSize(width, arrange(width, false));
}

// Measures and places in one pass, so the height reported and the positions given follow the same
// arithmetic. With place false no child moves, but bodyAt_, bodyRect_, card_ and footer_ are
// updated all the same.
int MessageRowView::arrange(int width, bool place) const {
  const bool reply = input_.node.role == Role::assistant;
  const int content = static_cast<int>(MessageRow::contentWidth(width));
  auto put = [place](QWidget* widget, int x, int y, int w, int h) {
    if (place && widget) widget->setGeometry(x, y, w, h);
  };
  int y = 0;
  if (!reply) {
    // The time line: at least 26 tall, the meta text leading and the action bar trailing.
    int line = 26;
    if (timeText_) line = std::max(line, timeText_->sizeHint().height());
    if (timeText_) {
      const int h = timeText_->sizeHint().height();
      // In a row 600 wide with a bar 80 wide, the meta text gets at most 600 - 28 - 84 = 488,
      // which keeps it 4 clear of the bar.
      const int room = std::max(0, width - 2 * rowSide - (actions_ ? actions_->width() + 4 : 0));
      put(timeText_, rowSide, (line - h) / 2, std::min(room, timeText_->sizeHint().width()), h);
    }
    if (actions_)
      put(actions_, width - rowSide - actions_->width(), (line - 26) / 2, actions_->width(), 26);
    y += line;
  }
  const int cardTop = y;
  y += 12;
  if (tabsAbove_) {
    const int h = heightAtWidth(tabsAbove_, content);
    put(tabsAbove_, rowSide, y, content, h);
    y += h + cardSpacing;
  }
  if (header_) {
    const int h = header_->heightForWidth(content);
    put(header_, rowSide, y, content, h);
    y += h + static_cast<int>(MessageRow::bodySpacing(input_.node));
  }
  const int bodyTop = y;
  bool first = true;
  // The gap goes before a part and not after it, and the first part has none, so absent parts
  // leave no empty space.
  auto stack = [&](QWidget* widget, int w, int x = rowSide) {
    if (!widget) return;
    const int h = heightAtWidth(widget, w);
    if (!first) y += stackSpacing;
    first = false;
    put(widget, x, y, w, h);
    y += h;
  };
  stack(tools_, content);
  if (runIndicator_) stack(runIndicator_, content);
  if (folded_) {
    stack(folded_, content);
  } else if (beside_ && picture_) {
    const int textWidth = std::max(0, content - 84);
    const int textHeight = bodyShown_ && body_ ? body_->sizeHint().height() : 0;
    // The row's own tile is square; the application's picture cell keeps its own size.
    const QSize shown = dynamic_cast<AssetStripView*>(picture_)
                            ? QSize(AssetStripView::pictureSide, AssetStripView::pictureSide)
                            : picture_->sizeHint();
    // The taller of picture and text sets the height and the other is centred on it: a picture 72
    // high beside text 20 high puts the text 26 lower.
    const int h = std::max(shown.height(), textHeight);
    if (!first) y += stackSpacing;
    first = false;
    put(picture_, rowSide, y + (h - shown.height()) / 2, shown.width(), shown.height());
    if (body_) put(body_, rowSide + 84, y + (h - textHeight) / 2, textWidth, textHeight);
    bodyAt_ = QPoint(rowSide + 84, y + (h - textHeight) / 2);
    y += h;
  } else {
    if (body_ && bodyShown_) {
      const int h = body_->sizeHint().height();
      if (!first) y += stackSpacing;
      first = false;
      // A body whose hint is wider than the column keeps that width instead of being cut to it.
      put(body_, rowSide, y, std::max(content, body_->sizeHint().width()), h);
      bodyAt_ = QPoint(rowSide, y);
      y += h;
    }
    stack(foldButton_, content);
    stack(assets_, content);
  }
  stack(sources_, content);
  stack(error_, content);
  // Covers everything stacked below the header, sources and error included, but only as wide as
  // the column.
  bodyRect_ = QRect(rowSide, bodyTop, content, std::max(0, y - bodyTop));
  y += reply ? 4 : 12;
  card_ = QRect(0, cardTop, width, y - cardTop);
  // The footer strip adds 26 to the row's height but lies outside card_, so clicks there do not
  // pick the turn. The bar is placed only while it is this row's child; under another parent these
  // coordinates would be wrong.
  if (reply) {
    footer_ = QRect(0, y, width, 26);
    // At the strip's trailing end, where the transcript's overlay puts it too.
    if (actions_ && actions_->parentWidget() == this)
      put(actions_, width - rowSide - actions_->width(), y, actions_->width(), 26);
    y += 26;
  } else {
    footer_ = QRect();
  }
  return y;
}

bool MessageRowView::eventFilter(QObject* watched, QEvent* event) {
  // An attachment view whose parts changed size (a made picture that arrived) puts the row in
  // order again and has the transcript measure it.
  if (event->type() == QEvent::LayoutRequest && (watched == assets_ || watched == picture_)) {
    updateGeometry();
    resizeEvent(nullptr);
  }
  // The event is only observed; passing it on lets the attachment view handle its own layout
  // request.
  return QWidget::eventFilter(watched, event);
}

bool MessageRowView::event(QEvent* event) {
  // The body changed its height on its own (a long reply's parse came back from its worker): the
  // row follows, and asks the transcript to measure it again.
  if (event->type() == QEvent::LayoutRequest && body_ && body_->isVisible() &&
      body_->sizeHint().height() != body_->height()) {
    // Placing the body gives it its hinted height, so the height check above fails for later
    // requests and this does not repeat without end.
    updateGeometry();
    resizeEvent(nullptr);
  }
  return QWidget::event(event);
}

void MessageRowView::resizeEvent(QResizeEvent*) {
  // Kept for the comparison below, since arrange overwrites card_.
  const QRect card = card_;
  arrange(width(), true);
  // The row's own paint is a prompt's card and a selected row's outline: a streamed reply's row
  // grows without repainting what it holds.
  if (card_ != card && (input_.node.role != Role::assistant || input_.selected)) update();
}

void MessageRowView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  ensureActions();
  // While the row is hidden, show_ leaves the body hidden whatever its text, so its visibility is
  // settled here.
  if (body_) body_->setVisible(bodyShown_ && !folded_);
}

void MessageRowView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool reply = input_.node.role == Role::assistant;
  if (!reply) {
    // The half pixels put the one-wide outline on pixel centres. The other 3 leave a gap above and
    // below: a card 100 high is outlined from 3.5 to 96.5.
    const QRectF back = QRectF(card_).adjusted(0.5, 3.5, -0.5, -3.5);
    QPainterPath shape;
    shape.addRoundedRect(back, 10, 10);
    painter.fillPath(shape, Appearance::color(Palette::Role::panel));
    painter.setPen(QPen(Appearance::color(Palette::Role::rule), 1));
    painter.drawPath(shape);
  }
  if (input_.selected) {
    // For a prompt, 3 and the half pixel put the accent exactly over the card's own outline. A
    // reply has no card drawn, and its outline sits one pixel further out.
    const double inset = reply ? 2 : 3;
    QColor accent = Appearance::color(Palette::Role::accent);
    accent.setAlphaF(input_.preview ? 0.75f : 0.4f);
    painter.setPen(QPen(accent, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(card_).adjusted(0.5, inset + 0.5, -0.5, -inset - 0.5), 10, 10);
  }
}

void MessageRowView::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  setOver(true);
}

void MessageRowView::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  setOver(false);
}

void MessageRowView::mousePressEvent(QMouseEvent* event) {
  // Remembers whether the press began on the card, two pixels in from its edge. The release is
  // tested against the same area, so a drag that starts or ends outside it is no click.
  pressed_ = event->button() == Qt::LeftButton &&
             card_.adjusted(2, 2, -2, -2).contains(event->position().toPoint());
  event->accept();
}

void MessageRowView::mouseReleaseEvent(QMouseEvent* event) {
  const bool click = pressed_ && event->button() == Qt::LeftButton &&
                     card_.adjusted(2, 2, -2, -2).contains(event->position().toPoint());
  // Cleared before the early return, so that a failed click cannot lend its press to a later
  // release.
  pressed_ = false;
  if (!click || input_.preview) return;
  if (auto window = context_.workspace.lock()) {
    window->navigation().pickTurn(input_.node.id, PickTurnOptions{.byClick = true});
  }
}

void MessageRowView::contextMenuEvent(QContextMenuEvent* event) {
  const std::vector<MessageMenu::Entry> entries = MessageMenu::contextItems(
      input_.node, facts_, extras_->fold == MessageRow::PromptFold::expanded, input_.preview);
  // Tested against the card and not the whole row, so a reply's footer strip opens no context
  // menu.
  if (entries.empty() || !card_.contains(event->pos())) return;
  QMenu menu(this);
  addMenuEntries(menu, entries, context_.workspace, input_.node, collapseAction());
  menu.exec(event->globalPos());
}

} // namespace quorl
