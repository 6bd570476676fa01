#include "Quorl/Passage/Widgets/MarkdownTextView.hpp"

#include "Quorl/Look/Look.hpp"
#include "Quorl/Passage/MarkdownSections.hpp"
#include "Quorl/Passage/PassageSelection.hpp"
#include "Quorl/Passage/Widgets/MarkdownSectionsView.hpp"
#include "Quorl/Workspace/Preferences.hpp"
#include "QuorlCore/Rendering/PromptExcerpt.hpp"
#include "QuorlCore/Rendering/StreamingMarkdown.hpp"

#include <QEvent>
#include <QPointer>
#include <QShowEvent>

#include <cmath>
#include <utility>

namespace quorl {

namespace {

// The trailing run of blocks that carry a note number, of a stream's snapshot.
std::vector<MarkdownDocument::Block> footnoteDefinitions(const StreamedBlocks& blocks) {
  std::size_t first = blocks.size();
  while (first > 0 && blocks[first - 1].noteNumber) --first;
  std::vector<MarkdownDocument::Block> definitions;
  for (std::size_t i = first; i < blocks.size(); ++i) definitions.push_back(blocks[i]);
  return definitions;
}

} // namespace

MarkdownTextView::MarkdownTextView(Scheduler& scheduler, FormulaImages* formulas, QWidget* parent)
    : QWidget(parent), scheduler_(scheduler), formulas_(formulas),
      selection_(std::make_shared<PassageSelection>()),
      stream_(StreamingMarkdown::create(scheduler)), sections_(new MarkdownSectionsView(this)) {
  // Growing, it repaints only what changed (what a taller view uncovers).
  setAttribute(Qt::WA_StaticContents);
  published_ = stream_->changed.connect([this] { evaluate(); });
  preferences_ = Appearance::look().preferences().changed.connect([this](const Preferences&) {
    if (set_) evaluate();
  });
}

MarkdownTextView::~MarkdownTextView() {
  stopFollowing();
}

void MarkdownTextView::setSource(std::string source, double width,
                                 std::optional<double> maxBlockWidth, std::string messageID,
                                 std::weak_ptr<Workspace> workspace, bool live) {
  const bool sameWorkspace =
      !workspace.owner_before(workspace_) && !workspace_.owner_before(workspace);
  // A long reply's text is compared once, not once to return early and again to keep it.
  const bool sameText = source_ && source == *source_;
  if (set_ && sameText && width == width_ && maxBlockWidth == maxBlockWidth_ &&
      messageID == messageID_ && live == live_ && sameWorkspace) {
    return;
  }
  const bool liveChanged = !set_ || live != live_;
  set_ = true;
  if (!sameText) source_ = std::make_shared<const std::string>(std::move(source));
  width_ = width;
  maxBlockWidth_ = maxBlockWidth;
  messageID_ = std::move(messageID);
  workspace_ = std::move(workspace);
  live_ = live;
  if (liveChanged && live_) streamedID_ = messageID_;
  evaluate();
}

void MarkdownTextView::setSearch(std::vector<std::string> terms,
                                 std::optional<RenderedPassage> citation) {
  terms_ = std::move(terms);
  citation_ = std::move(citation);
  sections_->setSearch(terms_, citation_);
  relayout();
}

double MarkdownTextView::setExposed(std::optional<QRect> visible) {
  // The caller's rect predates a move of the text it shows: it stands where the text went.
  double shift = std::exchange(pendingShift_, 0);
  if (visible && shift != 0) visible = visible->translated(0, static_cast<int>(std::lround(shift)));
  shift += sections_->setExposed(visible);
  relayout();
  return shift;
}

void MarkdownTextView::evaluate() {
  if (!set_) return;
  // The parser may publish while it is told what to follow: evaluate once more afterwards.
  if (evaluating_) {
    again_ = true;
    return;
  }
  evaluating_ = true;
  do {
    again_ = false;
    ++evaluations_;
    const std::optional<StreamedBlocks>& streamed = stream_->blocks();
    const MarkdownSource choosing{
        .source = *source_,
        .live = live_,
        .streamHasBlocks = streamed && !streamed->empty(),
        .messageID = messageID_,
        .streamedID = streamedID_ ? std::optional<std::string_view>(*streamedID_) : std::nullopt};
    const BlockChoice choice = choosing.choose();
    const MarkdownSectionsView::Frame frame{
        .width = width_,
        .maxBlockWidth = maxBlockWidth_,
        .grouped = choice.grouped,
        .host = PassageHost{.group = selection_,
                            .workspace = workspace_,
                            .messageID = messageID_,
                            .live = live_,
                            .scale = Appearance::look().preferences().get().fontSize / 13,
                            .formulas = formulas_,
                            .scheduler = &scheduler_}};
    if (choice.fromStream) {
      const StreamedBlocks blocks = *streamed;
      selection_->setDefinitions(footnoteDefinitions(blocks));
      sections_->setBlocks(blocks, frame);
    } else {
      std::shared_ptr<const MarkdownBlocks> blocks = finishedBlocks();
      selection_->setDefinitions(quorl::footnoteDefinitions(*blocks));
      sections_->setBlocks(std::move(blocks), frame);
    }
    relayout();
    follow();
  } while (again_);
  evaluating_ = false;
}

std::shared_ptr<const MarkdownBlocks> MarkdownTextView::finishedBlocks() {
  if (document_ && documentOf_ == source_) return document_;
  const std::string& text = *source_;
  const bool reusable = stream_->blocks() && stream_->parsedSource() == text;
  if (live_ || text.size() < backgroundBytes || reusable) {
    document_ = documentBlocks(text, stream_.get());
  } else {
    document_ = cachedDocumentBlocks(text);
  }
  if (document_) {
    documentOf_ = source_;
    parsing_.reset();
    preview_.reset();
    return document_;
  }
  documentOf_.reset();
  if (parsing_ != source_) {
    parsing_ = source_;
    // The worker holds the text, not the view: a view gone meanwhile drops the result, which the
    // cache keeps for the next view of the message.
    scheduler_.background([text = source_, view = QPointer(this), &scheduler = scheduler_] {
      auto blocks = parseDocumentBlocks(*text);
      scheduler.post([text, view, blocks = std::move(blocks)]() mutable {
        if (view) view->parsed(text, std::move(blocks));
      });
    });
    preview_.reset();
    const std::optional<std::size_t> cut = MarkdownSections::previewCut(text, previewBytes);
    MarkdownBlocks shown;
    if (cut) {
      shown = MarkdownDocument::parseSegment(std::string_view(text).substr(*cut), {}).blocks;
    } else {
      // Nothing stands alone (one line of megabytes, one long fence): the end as plain text for
      // the worker's few milliseconds, so the reader at the end stays there when the parse
      // comes back, rather than meeting an empty body that puts the chat's top in sight.
      shown.emplace_back(0, StyledText(MarkdownSections::plainTail(text, previewBytes)));
      shown.back().finishParsing();
    }
    preview_ = std::make_shared<const MarkdownBlocks>(std::move(shown));
  }
  return preview_;
}

void MarkdownTextView::parsed(const std::shared_ptr<const std::string>& text,
                              std::shared_ptr<const MarkdownBlocks> blocks) {
  if (text != parsing_) return;
  const double before = sections_->sizeHint().height();
  parsing_.reset();
  preview_.reset();
  document_ = std::move(blocks);
  documentOf_ = text;
  evaluate();
  // The end shown so far now stands below the rest of the text: what was in sight moves with it.
  const std::optional<QRect> exposed = sections_->exposed();
  if (!exposed || exposed->height() <= 0) return;
  // A reader who saw the text's end keeps it in sight. The whole text's last part wraps and
  // measures otherwise than the part shown alone, so the text at the top of sight would not.
  const bool endInSight = exposed->bottom() + 1 >= static_cast<int>(std::floor(before));
  const double grown = sections_->sizeHint().height() - before;
  const double moved =
      sections_->setExposed(exposed->translated(0, static_cast<int>(std::lround(grown))));
  pendingShift_ += endInSight ? sections_->sizeHint().height() - before : grown + moved;
  relayout();
}

void MarkdownTextView::follow() {
  const MarkdownSource choosing{.source = *source_, .live = live_};
  const std::optional<std::string_view> text = choosing.followedText();
  if (!text) {
    stopFollowing();
    return;
  }
  const bool grows = followed_ && text->starts_with(followed_->view());
  if (following_ && grows && followed_->size() == text->size()) return;
  if (grows) {
    followed_->append(text->substr(followed_->size()));
  } else {
    followed_ = std::make_shared<GrowingText>(std::string(*text));
  }
  following_ = true;
  // The parser starts from the blocks shown when it has none of its own.
  stream_->follow(followed_, stream_->blocks() ? MarkdownBlocks() : sections_->blocks());
}

void MarkdownTextView::stopFollowing() {
  if (!following_) return;
  following_ = false;
  followed_.reset();
  stream_->follow(nullptr);
}

void MarkdownTextView::relayout() {
  const QSize size = sections_->sizeHint();
  if (sections_->size() != size) {
    sections_->resize(size);
    updateGeometry();
  }
}

QSize MarkdownTextView::sizeHint() const {
  return sections_->sizeHint();
}

bool MarkdownTextView::event(QEvent* event) {
  if (event->type() == QEvent::LayoutRequest) relayout();
  return QWidget::event(event);
}

void MarkdownTextView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;
  // Coming on screen: a live reply counts as seen streaming.
  if (live_) streamedID_ = messageID_;
  evaluate();
}

void MarkdownTextView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous()) return;
  stopFollowing();
  streamedID_.reset();
}

} // namespace quorl
