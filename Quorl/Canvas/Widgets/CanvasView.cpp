/*
 * Keeps the pane in step with its workspace. The constructor builds the parts and subscribes to
 * the workspace's observables; most changes lead to refresh, which reads the whole state again
 * instead of using the value that was sent, decides what shows, and ends in relayout. relayout
 * handles geometry only, so a resize calls it directly. The methods that install a widget or a
 * factory pass it to the part that holds it, and those whose content affects the layout then run
 * one of these two passes.
 */
#include "Quorl/Canvas/Widgets/CanvasView.hpp"

#include "Quorl/Canvas/Canvas.hpp"
#include "Quorl/Canvas/TagsButton.hpp"
#include "Quorl/Canvas/Widgets/BottomBarView.hpp"
#include "Quorl/Canvas/Widgets/CloudStorageNoticeView.hpp"
#include "Quorl/Canvas/Widgets/InspectorLayerView.hpp"
#include "Quorl/Canvas/Widgets/InspectorRowsView.hpp"
#include "Quorl/Canvas/Widgets/LayerMotion.hpp"
#include "Quorl/Canvas/Widgets/LightboxView.hpp"
#include "Quorl/Canvas/Widgets/ModeLineItemsView.hpp"
#include "Quorl/Canvas/Widgets/NoticeView.hpp"
#include "Quorl/Canvas/Widgets/TagsButtonView.hpp"
#include "Quorl/Canvas/Widgets/TrashBarView.hpp"
#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Transcript/TranscriptScrolling.hpp"
#include "Quorl/Transcript/Widgets/ModeLineView.hpp"
#include "Quorl/Transcript/Widgets/TranscriptView.hpp"
#include "Quorl/Workspace/CloudReplicaBinding.hpp"
#include "Quorl/Workspace/PickerState.hpp"
#include "Quorl/Workspace/Pruning.hpp"
#include "Quorl/Workspace/Trash.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"

#include <algorithm>
#include <cmath>

namespace quorl {

namespace {
// Shared by the panes and not owned. A pane passes the pointer to its transcripts while it is
// being built, so a later setFormulas does not reach those through here.
FormulaImages* paneFormulas = nullptr;
}

void CanvasView::setFormulas(FormulaImages* formulas) {
  paneFormulas = formulas;
}

FormulaImages* CanvasView::formulas() {
  return paneFormulas;
}

CanvasView::CanvasView(std::shared_ptr<Workspace> workspace, QWidget* parent)
    : QWidget(parent), workspace_(std::move(workspace)) {
  setObjectName("canvas");
  setAutoFillBackground(true);
  setMinimumSize(static_cast<int>(Canvas::minimumWidth), static_cast<int>(Canvas::minimumHeight));
  transcript_ = new TranscriptView(workspace_, workspace_->store().scheduler(), paneFormulas, this);
  // A separate view, so that previewing another chat leaves the open chat's transcript and its
  // scroll position alone. It stays hidden until refresh finds a preview.
  preview_ = new TranscriptView(workspace_, workspace_->store().scheduler(), paneFormulas, this,
                                TranscriptView::Shows::preview);
  preview_->hide();
  bottomBar_ = new BottomBarView(*workspace_, this);
  inspector_ = new InspectorLayerView(this);
  watches_.push_back(inspector_->rowsResized.connect([this] { placeInspector_.request(); }));
  drawer_ = new DrawerLayerView(workspace_, this);
  sheet_ = new SheetLayerView(workspace_, this);
  lightbox_ = new LightboxView(workspace_, this);
  notice_ = new NoticeView(workspace_, this);
  // The pane's own parts: the mode line's items, the inspector's rows and the Trash bar.
  modeLineItems_ = new ModeLineItemsView(workspace_, &bottomBar_->modeLine());
  // Made without a parent, since the bottom bar's slot adopts it. This call ends in relayout and
  // the next one in refresh, and both reach every layer, so the layers above must already exist.
  trashBar_ = new TrashBarView(workspace_);
  setTrashBar(trashBar_);
  setInspectorRows(new InspectorRowsView(workspace_));
  setNoticeUndo(
      {.restoreBranch =
           [this](const PruneUndo& branch) { workspace_->pruning().restoreBranch(branch); },
       .undoTrash = [this] { workspace_->trash().undoTrash(); }});
  // Later layers lie above earlier ones.
  drawer_->raise();
  sheet_->raise();
  lightbox_->raise();
  notice_->raise();

  const auto restyle = [this] {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Appearance::color(Palette::Role::paper));
    palette.setColor(QPalette::WindowText, Appearance::color(Palette::Role::ink));
    setPalette(palette);
  };
  restyle();
  connect(&ApplicationLook::shared(), &ApplicationLook::changed, this, restyle);

  Workspace& w = *workspace_;
  WorkspaceStore& store = w.store();
  // The value sent is ignored: refresh reads all the state itself, so the order in which several
  // observables change does not matter once the last one has fired.
  const auto watch = [this](auto& signal) {
    watches_.push_back(signal.changed.connect([this](const auto&) { refresh(); }));
  };
  watch(w.inspector());
  watch(w.drawer());
  watch(w.comparison());
  watch(w.editor());
  watch(w.draft());
  watch(store.places());
  watch(store.tagIndex());
  // A new notice, or an Undo coming or going, settles the capsule's width.
  watch(w.notice());
  watch(w.pruneUndo());
  watch(w.trashUndo());
  watches_.push_back(latestBelow_.changed.connect(
      [this](const auto&) { modeLineItems_->setLatestBelow(latestBelow_.get()); }));
  // Only the open chat's transcript tells whether its latest output lies below; a preview never.
  const Observable<bool>& below = transcript_->scrolling().latestBelow();
  // `below` belongs to the transcript, a child of this pane, so the captured reference holds as
  // long as the pane's views do.
  watches_.push_back(
      below.changed.connect([this, &below](const auto&) { setLatestBelow(below.get()); }));
  // Takes over the value as it stands now; the watch above passes on later changes.
  setLatestBelow(below.get());
  watches_.push_back(requests_.changed.connect(
      [this](const auto&) { modeLineItems_->setRequests(requests_.get()); }));
  // The jump to the latest output hides while another chat is previewed.
  watches_.push_back(w.picker().preview().changed.connect([this](const auto&) {
    // Set apart from refresh because refresh does not tell the mode line's items about the
    // preview.
    modeLineItems_->setPreviewOpen(workspace_->picker().preview().get().has_value());
    refresh();
  }));
  watches_.push_back(drawer_->pickerHeight().changed.connect(
      [this](const auto&) { preview_->setPickerHeight(drawer_->pickerHeight().get()); }));
  // The replica comes once the first window started it; the offer and the storage notice follow.
  const auto bindCloud = [this] {
    const std::shared_ptr<CloudReplica>& replica = workspace_->store().cloud().get();
    if (!replica || cloudBound_) return;
    cloudBound_ = true;
    const CloudBinding binding = bindCloudReplica(replica);
    transcript_->setCloud(binding);
    CloudStorageNoticeView::install(*this, binding);
  };
  watches_.push_back(store.cloud().changed.connect([bindCloud](const auto&) { bindCloud(); }));
  // Tried at once as well, since the store may already hold a replica when a further pane opens.
  // The flag keeps a later change from installing a second notice.
  bindCloud();
  ThemeAppearance previous = store.prefs().get().appearance;
  // `previous` lives inside the lambda from call to call. The signal fires for any preference, and
  // without the comparison every change of a width or size would pull the focus to the composer.
  watches_.push_back(store.prefs().changed.connect([this, previous](const auto&) mutable {
    // A new appearance gives the composer the keyboard focus again.
    const auto now = workspace_->store().prefs().get().appearance;
    if (now != previous) {
      previous = now;
      workspace_->bumpFocus();
    }
    refresh();
  }));
  refresh();
}

// Members are destroyed before the QWidget base deletes the child views, so the watches go while
// the views their callbacks use still exist.
CanvasView::~CanvasView() = default;

ModeLineView& CanvasView::modeLine() const {
  return bottomBar_->modeLine();
}

// The bar's height depends on what it holds, and the transcript gets the rest, so the whole pane
// is placed again.
void CanvasView::setComposer(QWidget* composer) {
  bottomBar_->setComposer(composer);
  relayout();
}

void CanvasView::setTrashBar(QWidget* trashBar) {
  bottomBar_->setTrashBar(trashBar);
  relayout();
}

void CanvasView::setCloudNotice(QWidget* notice) {
  bottomBar_->setCloudNotice(notice);
  relayout();
}

void CanvasView::setCloudStorageFull(bool full) {
  cloudStorageFull_ = full;
  refresh();
}

// Needs refresh and not just relayout, because the inspector is shown only once it has rows.
void CanvasView::setInspectorRows(QWidget* rows) {
  inspector_->setRows(rows);
  refresh();
}

void CanvasView::setDrawerContent(DrawerLayerView::Factory factory) {
  drawer_->setFactory(std::move(factory));
}

void CanvasView::setNoticeUndo(NoticeLine::Actions actions) {
  notice_->setUndoActions(std::move(actions));
}

void CanvasView::setDetailPanel(SheetLayerView::Factory factory) {
  sheet_->setFactory(std::move(factory));
}

// Forgetting the compared pair makes refresh treat the current one as new, so an open comparison
// is rebuilt with the new factory.
void CanvasView::setComparison(ComparisonFactory factory) {
  comparisonFactory_ = std::move(factory);
  compared_.reset();
  refresh();
}

QSize CanvasView::minimumSizeHint() const {
  return {static_cast<int>(Canvas::minimumWidth), static_cast<int>(Canvas::minimumHeight)};
}

QSize CanvasView::sizeHint() const {
  return {900, 640};
}

// Can run at any time and as often as needed: the preview is replaced only when its id changes,
// and a comparison only when its pair does, so a change elsewhere does not reset either.
void CanvasView::refresh() {
  const Workspace& w = *workspace_;
  const bool inTrash = w.isInTrash();
  // A recipe without combinations still counts as one request: 0 gives 1, 6 stays 6.
  const std::size_t requests =
      std::max<std::size_t>(w.draft().get().recipe.combinations().size(), 1);
  requests_.set(requests);
  const std::optional<ChatPreview>& preview = w.picker().preview().get();
  const bool comparing = Canvas::isComparing(w.comparison().get().has_value(), preview.has_value());
  const Preferences& prefs = w.store().prefs().get();
  // A new preview replaces the preview transcript's content; none hides it.
  if (const auto id = preview ? std::optional(preview->id) : std::nullopt; id != previewShown_) {
    previewShown_ = id;
    preview_->setPreview(preview);
    preview_->setVisible(preview.has_value());
  }
  transcript_->setStandingBy(preview.has_value() || comparing);
  // A new pair of replies builds a new comparison; the old one goes once its event is over.
  const auto& pair = w.comparison().get();
  // Also entered on every refresh while nothing is compared, where it only clears what is left
  // over.
  if (!comparing || pair != compared_) {
    if (comparison_) {
      // Deletion waits for the event loop, so the old view is hidden now. Clearing the pointer
      // keeps relayout from placing a view that is on its way out.
      comparison_->hide();
      comparison_->deleteLater();
      comparison_ = nullptr;
    }
    compared_.reset();
    if (comparing && comparisonFactory_) {
      comparison_ = comparisonFactory_(pair->first, pair->second, this);
      if (comparison_) {
        // Recorded only when the factory returned a view; after a null result the pair still
        // counts as new and the next refresh tries again.
        compared_ = pair;
        // A new child starts on top of its siblings. Put under the inspector, it covers the
        // transcripts but neither the inspector nor the layers above it.
        comparison_->stackUnder(inspector_);
        comparison_->show();
        comparison_->setFocus();
      }
    }
  }

  // The decision and the tags must be in place before relayout at the end, which asks the bar for
  // its height.
  bottomBar_->setDecision(
      BottomBar::decide({.cloudStorageFull = cloudStorageFull_,
                         .comparing = comparing,
                         .inTrash = inTrash,
                         .inspectorShown = Canvas::showsInspector(w.inspector().get(), inTrash),
                         .drawerOpen = w.drawer().get().has_value(),
                         .requests = requests,
                         .uiSize = prefs.uiSize}));
  bottomBar_->setTags(TagsButton::of(w.store().tagIndex().get().tagsOn(w.editor().get().chat.id)));
  // Set before relayout too, which reads the shown state to find the comparison's right edge.
  inspector_->motion().setShown(Canvas::showsInspector(w.inspector().get(), inTrash) &&
                                inspector_->rows() != nullptr);
  relayout();
}

// The order matters: the column comes first, the bar's height follows from the column's width, and
// the content gets the height that the bar leaves.
void CanvasView::relayout() {
  const Workspace& w = *workspace_;
  const Preferences& prefs = w.store().prefs().get();
  column_ = ReadingColumn::compute({.paneWidth = static_cast<double>(width()),
                                    .limitReadingWidth = prefs.limitReadingWidth,
                                    .readingWidth = Appearance::readingWidth(prefs),
                                    .inspectorWidth = prefs.inspectorWidth,
                                    .inspector = w.inspector().get(),
                                    .inTrash = w.isInTrash()});
  bottomBar_->setColumn(column_);
  // The bottom bar already puts the Trash bar at the column's left edge, so within it the column
  // starts at 0.
  if (trashBar_) trashBar_->setReadingColumn(0, static_cast<int>(std::round(column_.width)));
  const int barHeight = bottomBar_->heightForWidth(width());
  // In a pane 640 high, a bar of 90 leaves 550 for the content and starts at y 550. When the bar
  // is taller than the pane, the content shrinks to 0 and the bar starts at the top.
  const int contentHeight = std::max(height() - barHeight, 0);
  // The hidden transcript is placed as well, so that it already has the right size when it shows.
  for (TranscriptView* transcript : {transcript_, preview_}) {
    transcript->setGeometry(0, 0, width(), contentHeight);
    transcript->setColumn(column_.leading, column_.width);
  }
  if (comparison_) {
    // Clear of the inspector while it shows: it stands where the reading column leaves it.
    int right = width();
    if (inspector_->motion().shown()) {
      // The smaller edge wins. In a pane 1000 wide with an inspector of 280, the pane's side gives
      // 720; an inspector placed at 700 makes the comparison end there instead.
      right = std::min(width() - static_cast<int>(prefs.inspectorWidth),
                       static_cast<int>(std::round(column_.inspectorLeading)));
    }
    comparison_->setGeometry(0, 0, std::max(right, 0), contentHeight);
  }
  bottomBar_->setGeometry(0, contentHeight, width(), barHeight);

  const int inspectorX = static_cast<int>(std::round(column_.inspectorLeading));
  // Cut to what is left of the pane: with the inspector at 760 of 1000, a preferred 280 becomes
  // 240. A start beyond the pane's edge gives 0.
  const int inspectorWidth =
      std::max(std::min(static_cast<int>(prefs.inspectorWidth), width() - inspectorX), 0);
  const int room = contentHeight - InspectorLayerView::top - InspectorLayerView::bottom;
  inspector_->setGeometry(inspectorX, InspectorLayerView::top, inspectorWidth,
                          inspector_->heightFor(inspectorWidth, room));

  // These three span the whole pane, the bottom bar included.
  drawer_->setGeometry(rect());
  sheet_->setGeometry(rect());
  lightbox_->setGeometry(rect());
  // Must come before sizeHint, so that the capsule is measured for the current pane and not for an
  // earlier width.
  notice_->setAvailableWidth(width());
  const QSize capsule = notice_->sizeHint();
  const int capsuleWidth =
      std::min(capsule.width(), std::max(width() - 2 * NoticeView::outerSide, 0));
  // Centred after the cap on its width: a capsule of 300 in a pane of 900 starts at x 300.
  notice_->setGeometry((width() - capsuleWidth) / 2, NoticeView::outerTop, capsuleWidth,
                       capsule.height());
}

void CanvasView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

} // namespace quorl
