#pragma once

// A chat's scrolling column: its heading, one row per message of the reading path, and a spacer
// at the end. Only the rows near the viewport have views: every row's height is kept in a
// `RowStack` (measured once per width, estimated from its text before that), a row's view is built
// as it comes within half a viewport of the visible area and let go of when it is far away, and a
// measurement that changes a row above the reader moves the offset by the same amount, so the
// reader's line stays where it is.
//
// Invariants kept here:
// - The stack's items are the heading ("header"), the path's messages and the spacer ("bottom"),
//   in that order; a row's view is keyed by its message id, so it keeps its state while its
//   message stays on the path.
// - A row's view shows the message it was last given; a realized row is compared in full with the
//   path's message on every change, an unrealized one only by a fingerprint that decides whether
//   its measured height still holds.
// - While the end of the content is in sight, growth keeps it in sight.
//
// A preview transcript shows the chat that the window's drawer previews instead of the open one,
// read-only: it follows only what `setPreview` hands it, never the window's chat, requests or
// scroll memory, and has no hit region, footers or editing.

#include "Quorl/Look/Look.hpp"
#include "Quorl/Transcript/MessageRow.hpp"
#include "Quorl/Transcript/RowStack.hpp"
#include "Quorl/Transcript/ScrollGlide.hpp"
#include "Quorl/Transcript/TabPan.hpp"
#include "Quorl/Transcript/TranscriptScroller.hpp"
#include "Quorl/Transcript/TranscriptScrolling.hpp"
#include "Quorl/Transcript/Widgets/MessageRowView.hpp"
#include "Quorl/Workspace/CloudSetup.hpp"
#include "Quorl/Workspace/PickerState.hpp"
#include "QuorlCore/Model/Message.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Platform/Signal.hpp"
#include "QuorlCore/Rendering/RenderedPassage.hpp"

#include <QAbstractScrollArea>
#include <QPointer>

class QTimer;

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorl {

class FormulaImages;
class Scheduler;
class Tree;
class Workspace;
class TranscriptHeaderView;
class TranscriptMarker;
class MessageHitRegionView;
class MessageRegions;
class TranscriptScrolling;
class TranscriptViewport;
class ReplyFooterOverlayView;

// Builds the view of a row, and brings an existing one up to date (false: build it anew).
struct TranscriptRowFactory {
  std::function<QWidget*(const MessageRowInput&, QWidget* parent)> make;
  std::function<bool(QWidget*, const MessageRowInput&)> update;
  // Tells a row what of it is in sight (its own coordinates); returns how far the content at the
  // top of that moved down, or none when the row's height stayed. Optional.
  std::function<std::optional<double>(QWidget*, const QRect&)> expose;
};

class TranscriptView : public QAbstractScrollArea, public TranscriptScroller {
  Q_OBJECT

 public:
  enum class Shows { windowChat, preview };

  // `scheduler` and `formulas` serve the rows' passages and outlive the view.
  TranscriptView(std::shared_ptr<Workspace> workspace, Scheduler& scheduler,
                 FormulaImages* formulas = nullptr, QWidget* parent = nullptr,
                 Shows shows = Shows::windowChat);
  ~TranscriptView() override;

  bool showsPreview() const { return shows_ == Shows::preview; }
  // A preview transcript's chat; a new preview replaces what it showed, none empties it.
  void setPreview(std::optional<ChatPreview> preview);
  const std::optional<ChatPreview>& preview() const { return preview_; }
  // The drawer's height over the pane plus 16: room kept under a preview's content while it marks
  // search terms, so the marked message can stand above the drawer.
  void setPickerHeight(double height);
  // Hidden while the pane shows something in its place; showing again keeps the reader's place
  // and state rather than carrying out the current request anew.
  void setStandingBy(bool standingBy);
  bool standingBy() const { return standingBy_; }

  // The rows are message rows unless another factory is set.
  void setRowFactory(TranscriptRowFactory factory);
  // The pane's reading column, from the viewport's leading edge, so the rows stand where the
  // composer and the banners below them do and clear of the inspector. Until a pane sets one, the
  // view centres a column of the reading width itself.
  void setColumn(double leading, double width);
  // The replica whose setup an empty chat outside the Trash offers (the iCloud offer).
  void setCloud(CloudBinding binding);
  static TranscriptRowFactory messageRows(TranscriptView& view);
  // The message surfaces of every transcript, which the application's press monitor asks
  // whether a press landed on a message.
  static MessageRegions& regions();

  const RowStack& stack() const { return stack_; }
  // The message rows that have a view now.
  std::size_t realizedRows() const;
  QWidget* rowView(const std::string& id) const;
  TranscriptScrolling& scrolling() const { return *scrolling_; }
  TranscriptViewport& readingViewport() const { return *registry_; }
  ReplyFooterOverlayView& footers() const { return *footers_; }
  const TitlebarCover& cover() const { return cover_; }
  bool reduceMotion() const { return reduceMotion_; }

  // What the scroll logic asks of the scroll view.
  void scrollToOffset(double y, std::optional<double> animation = std::nullopt) override;
  void scrollToRow(const std::string& id, RowEdge edge,
                   std::optional<double> animation = std::nullopt) override;
  double offset() const override { return offset_; }
  double maxOffset() const override;
  // The reading column's width for a viewport of `available` points.
  static double columnWidth(double available, double readingWidth);
  // Where the column's leading edge stands in the viewport.
  double columnLeft() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  bool viewportEvent(QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  struct Realized {
    QPointer<QWidget> view;
    MessageRowInput spec;
    std::uint64_t used = 0;
  };
  struct Fingerprint {
    std::size_t text = 0;
    std::size_t error = 0;
    std::size_t reasoning = 0;
    std::size_t extras = 0;
    RunState state = RunState::complete;
    friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
  };

  static Fingerprint fingerprint(const Message& message);
  MessageRowView::Context rowContext();
  bool isForkPoint(const MessageRowInput& row) const;
  void updateForks();
  void reload();
  void relayout();
  MessageRowInput specFor(std::size_t node) const;
  // Tells the scroll logic what the workspace shows now.
  void updateScene();
  // Tells the scroll logic where the laid-out rows stand.
  void report();
  void setOffset(double offset);
  double estimate(const Message& message) const;
  // Builds, updates and measures the views near the viewport, and places them.
  void placeRows();
  bool realize(std::size_t item);
  // Tells the rows near the viewport what of them is in sight, measures those that changed, and
  // moves `anchorInto` by the shift of the reader's line inside the anchor row. Returns whether a
  // height changed.
  bool exposeRows(std::optional<std::size_t> anchor, double& anchorInto);
  void release(std::size_t keepFrom, std::size_t keepTo);
  void updateScrollRange();
  double viewportHeight() const;
  // Keeps the reader's line: the offset that puts `into` points of row `anchor` at the top.
  void holdAnchor(std::optional<std::size_t> anchor, double into);
  // The offset that brings the row's edge to the same edge of the viewport.
  double rowTarget(std::size_t index, RowEdge edge) const;
  // Animated scrolls: one at a time, stepped on the scheduler at about 60 frames a second; any
  // other scroll ends it where it stands.
  void glide(double to, double seconds, std::optional<std::pair<std::string, RowEdge>> row);
  void glideStep();
  void stopGlide();
  // After a scroll, idle time builds and measures the rows the reader scrolls towards, a few
  // milliseconds at a time, so that the frames of the scroll find them built.
  void buildAheadSoon(double from, double to);
  void buildAheadInIdle();
  std::optional<std::size_t> nextRowToBuild() const;
  // Hands the footers of the reply rows in sight to the overlay, in the rows' order.
  void placeFooters();

  // The bottom spacer's height: the room for a reply and, in a preview, for the drawer.
  double bottomSpace() const;

  std::shared_ptr<Workspace> workspace_;
  Scheduler& scheduler_;
  FormulaImages* formulas_;
  Shows shows_;
  TranscriptRowFactory factory_;
  std::optional<ChatPreview> preview_;
  // The scene of the preview shown; its nodes point into `preview_`'s tree.
  TranscriptScene::Preview previewScene_;
  double pickerHeight_ = 0;
  bool standingBy_ = false;
  bool resuming_ = false;

  // The path shown: valid until the workspace's tree next changes, when `reload` runs.
  std::vector<const Message*> nodes_;
  std::vector<Fingerprint> fingerprints_;
  std::string chat_;
  std::optional<std::string> firstPrompt_;
  RowStack stack_;
  std::map<std::string, Realized> realized_;
  std::uint64_t useClock_ = 0;
  TranscriptHeaderView* header_ = nullptr;
  double width_ = 0;
  // The pane's column (leading edge, width), when a pane hosts the view.
  std::optional<std::pair<double, double>> paneColumn_;
  double readingWidth_ = 0;
  double offset_ = 0;
  bool placing_ = false;
  bool reporting_ = false;
  bool reportAgain_ = false;
  bool reduceMotion_ = false;
  TitlebarCover cover_;
  QTimer* aheadTimer_ = nullptr;
  // -1 while the reader scrolls up, 1 down, 0 before any scroll.
  int scrollDirection_ = 0;
  TranscriptViewport* registry_;
  TranscriptMarker* page_ = nullptr;
  MessageHitRegionView* hitRegion_ = nullptr;
  ReplyFooterOverlayView* footers_ = nullptr;
  std::map<std::string, std::vector<Chat>> forks_;
  std::string forksOf_;
  // The message this chat was forked at.
  std::optional<std::string> forkMessage_;
  std::unique_ptr<TranscriptScrolling> scrolling_;
  std::optional<ClickedTab> clickedTab_;

  struct Glide {
    ScrollGlide path;
    Instant start;
    // A row's edge, whose place may move while rows on the way are measured.
    std::optional<std::pair<std::string, RowEdge>> row;
  };
  std::optional<Glide> glide_;
  ScopedCancellable glideStep_;

  ScopedConnection cloudWatch_;
  ScopedConnection treeWatch_;
  ScopedConnection editorWatch_;
  ScopedConnection branchWatch_;
  ScopedConnection pickWatch_;
  ScopedConnection prefsWatch_;
  ScopedConnection requestWatch_;
  ScopedConnection placesWatch_;
  ScopedConnection drawerWatch_;
  ScopedConnection sentWatch_;
  ScopedConnection edgeWatch_;
  ScopedConnection tabSpaceWatch_;
  ScopedConnection placedWatch_;
  ScopedConnection previewWatch_;
};

} // namespace quorl
