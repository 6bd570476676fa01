#pragma once

// The transcript's scroll logic: it carries out the workspace's requests, keeps the reader's
// place across reflows, places a just-sent prompt with room for its reply, follows a streaming
// reply at the bottom, pages, jumps to the edges, drives the titlebar cover and the flag that
// the latest output lies below, and writes the reading place back to the workspace.
//
// The view feeds it plain events (a measured layout, the scroll geometry and phase, the scene
// it shows, page and edge commands, folded prompts) and it acts through `TranscriptScroller`.
//
// Invariants kept here:
// - At most one settling pass runs; every handler that takes the scroll position over cancels
//   it first.
// - A held reflow acts at most 6 times within 0.35 s of being taken.
// - Deferred steps run only while the request (or preview) that scheduled them is current.
// - Per event the work is bounded by the reported frames (laid-out rows), not by the chat.

#include "Quorl/Transcript/ReflowPosition.hpp"
#include "Quorl/Transcript/ScrollSettling.hpp"
#include "Quorl/Transcript/TranscriptLayout.hpp"
#include "Quorl/Transcript/TranscriptScroller.hpp"
#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Model/Tree.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Platform/Signal.hpp"
#include "QuorlCore/Trace/ScrollFrameTrace.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

struct ChatPreview;
class ReadingProbe;
class TitlebarCover;
class Workspace;

// Which edge of a folded prompt moved.
enum class PromptFoldEdge { opening, ending, menu };

// What the transcript shows, recomputed by the view whenever what it reads changes.
struct TranscriptScene {
  bool preview = false;
  // The request id (live) or the preview's id: deferred steps check that it still stands.
  std::optional<std::string> identity;
  // The shown chat.
  std::string chat;
  TranscriptRequest::Destination destination = TranscriptRequest::End{};
  std::optional<std::string> cursor;
  std::vector<std::string> matchedText;
  std::optional<std::string> selectedMessage;
  std::optional<std::string> send;
  std::optional<LastMessage> last;
  std::size_t nodeCount = 0;
  std::size_t eagerTail = 0;
  bool cursorInTail = false;
  bool drawerOpen = false;
  // The drawer shows a chat preview (over the live transcript).
  bool drawerShowsPreview = false;
  bool treeEmpty = true;
  // For the trace's place.
  std::int64_t rows = 0;
  std::int64_t activeReplies = 0;
  bool reduceMotion = false;
  double uiSize = 13;

  // The live transcript of a workspace; `pickerShowsPreview` from the picker's state.
  static TranscriptScene live(Workspace& workspace, bool pickerShowsPreview, bool reduceMotion);

  // A previewed chat.
  struct Preview {
    std::string id;
    std::string chat;
    // The preview tree's path through its cursor with the chat's remembered branches.
    Tree::Path nodes;
    std::optional<std::string> cursor;
    // The search hit's message and terms, and the drawer's query.
    std::optional<std::string> hitMessage;
    std::vector<std::string> matchedText;
    std::string query;
    // The offset the workspace remembers for the chat.
    std::optional<double> rememberedOffset;
    std::int64_t rows = 0;
    std::int64_t activeReplies = 0;
  };
  static TranscriptScene previewing(const Preview& preview, bool reduceMotion);
  // What the window's drawer previews: the preview tree's path through its cursor with the branch
  // choices remembered for that chat (the window's own while it is the open chat). The nodes
  // point into `shown.tree`.
  static Preview previewOf(Workspace& workspace, const ChatPreview& shown);
};

// The scroll view's geometry: the offset (document y of the viewport's top), the viewport and
// the height of the rows stack without its margins.
struct ScrollGeometry {
  double offset = 0;
  double width = 0;
  double height = 0;
  double contentHeight = 0;
  friend bool operator==(const ScrollGeometry&, const ScrollGeometry&) = default;
};

class TranscriptScrolling {
 public:
  // The sent prompt brought to the top, and the room kept under it for its reply.
  struct Placed {
    std::string prompt;
    double replySpace = 0;
    friend bool operator==(const Placed&, const Placed&) = default;
  };
  // The handlers' shared memory; writing it notifies nothing.
  struct Metrics {
    ReadingRect viewport;
    std::optional<double> offsetShowingOutput;
    bool atBottom = true;
    std::optional<std::string> following;
    std::optional<std::string> realizingPrompt;
    std::optional<TranscriptLayout> layout;
  };

  TranscriptScrolling(Scheduler& scheduler, TranscriptScroller& scroller, ReadingProbe& probe,
                      TitlebarCover& cover, PerformanceTrace& trace = PerformanceTrace::shared());
  ~TranscriptScrolling();
  TranscriptScrolling(const TranscriptScrolling&) = delete;
  TranscriptScrolling& operator=(const TranscriptScrolling&) = delete;

  // The live transcript's workspace: scroll memory and hooks go there. Not set for a preview.
  void attach(std::weak_ptr<Workspace> workspace) { workspace_ = std::move(workspace); }
  // Frame links for the scroll-frame trace; none leaves frames untimed.
  void setFrameLinks(std::function<std::unique_ptr<FrameLink>(ScrollFrameTrace&)> links) {
    links_ = std::move(links);
  }

  // ---- Events

  // The first scene comes with `appear`; later ones run the change handlers.
  void appear(TranscriptScene scene);
  void disappear();
  void setScene(TranscriptScene scene);
  void layoutMeasured(ReadingFrames frames, double height);
  void geometryChanged(ScrollGeometry geometry);
  void phaseChanged(ScrollPhase phase);
  // Page Down (+1) and Page Up (-1).
  void page(int direction);
  void edge(bool bottom);
  void alignPromptFold(const std::string& message, PromptFoldEdge edge);
  // A scroll-wheel event in the transcript's window.
  void wheel();

  // ---- What the view shows

  const Observable<double>& tabSpace() const { return tabSpace_; }
  const Observable<std::optional<Placed>>& placed() const { return placed_; }
  const Observable<bool>& latestBelow() const { return latestBelow_; }
  // The minimum height of the last row: room for the reply of a just-sent prompt.
  std::optional<double> lastRowMinimum() const;
  // The message under a viewport point, for the hit region.
  std::optional<std::string> locate(double x, double y) const;
  const Metrics& metrics() const { return metrics_; }
  const std::optional<ReflowPosition>& reflow() const { return reflow_; }
  const TranscriptScene& scene() const { return scene_; }
  bool settling() const { return settling_ && !settling_->finished(); }

  // ---- The workspace's hooks

  std::optional<TranscriptBookmark> captureBookmark() const;
  TranscriptPosition positionAtRow(const std::string& message) const;
  // The viewport's top and the message under its centre.
  ScrollReading centreMessage() const;

  // ---- Rules

  // Seconds of the animation for a scroll over `distance`; none with reduced motion.
  static std::optional<double> animation(double distance, double viewportHeight, bool reduceMotion);
  // How many of the last messages the row stack builds at once.
  static std::size_t eagerTail(const Tree::Path& nodes,
                               const TranscriptRequest::Destination& destination,
                               const std::optional<std::string>& cursor);

 private:
  void layoutChanged(const std::optional<TranscriptLayout>& old, const TranscriptLayout& now);
  void placeSentPrompt(const std::string& prompt, const std::string& reply,
                       const ReadingFrames& frames, double height);
  // `pulledUp`: the viewport moved only as the content shrank beneath it.
  void viewportChanged(const ReadingRect& viewport, bool pulledUp);
  void requestChanged();
  void previewChanged();
  void lastMessageChanged();
  void reveal();
  void revealCursor(const std::string& cursor);
  void cancelSettling();
  void settle(double target, std::function<std::optional<double>()> measure,
              const std::string& message, bool clickedTab, bool fromBottom);
  // Restores the held reflow against the last layout; whether it scrolled.
  bool restore();
  void afterLayout(std::function<void()> step);
  void updateLatestBelow();
  void installHooks();
  void traceViewport(std::optional<ScrollPhase> phase, const ReadingRect& viewport);
  ScrollFrameTrace::Transcript traceTranscript();
  Instant now() const { return scheduler_.now(); }

  Scheduler& scheduler_;
  TranscriptScroller& scroller_;
  ReadingProbe& probe_;
  TitlebarCover& cover_;
  PerformanceTrace& trace_;
  std::weak_ptr<Workspace> workspace_;
  std::function<std::unique_ptr<FrameLink>(ScrollFrameTrace&)> links_;

  TranscriptScene scene_;
  Metrics metrics_;
  std::optional<ScrollGeometry> geometry_;
  std::optional<ReflowPosition> reflow_;
  Observable<double> tabSpace_{0};
  Observable<std::optional<Placed>> placed_;
  Observable<bool> latestBelow_{false};
  std::unique_ptr<ScrollSettling> settling_;
  std::vector<ScopedCancellable> deferred_;
  ScrollFrameTrace traceFrames_;
  // Stands for this view in the trace's leaf table.
  std::shared_ptr<int> leafOwner_ = std::make_shared<int>(0);
};

} // namespace quorl
