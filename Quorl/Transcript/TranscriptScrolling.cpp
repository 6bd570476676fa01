/*
 * Decides where a transcript stands and when it moves. A scene, taken from the live workspace or a
 * preview, comes in through appear and setScene; a changed identity leads to reveal, which scrolls
 * directly, pins a place in reflow_ or starts a settling. Layout reports then place a sent prompt
 * or restore the pin, and geometry reports keep a followed reply's end in view. The reader's own
 * scrolling, paging and edge jumps cancel the settling, the pin and the following first, so that
 * older targets don't pull the view back. Previews share these paths but skip the workspace's
 * hooks and its remembered offsets.
 */
#include "Quorl/Transcript/TranscriptScrolling.hpp"

#include "Quorl/Look/Look.hpp"
#include "Quorl/Transcript/ReadingProbe.hpp"
#include "Quorl/Workspace/BranchNavigation.hpp"
#include "Quorl/Workspace/PickerState.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Model/Message.hpp"
#include "QuorlCore/Runs/RunQueue.hpp"

#include <algorithm>
#include <cmath>

namespace quorl {

namespace {

const std::string bottomRowName(bottomRowID);

// Content besides the text that makes a row costly whatever its text length; eagerTail stops in
// front of such a message.
bool heavyForTail(const Message& m) {
  const MessageInfo& info = m.info;
  return (info.images && !info.images->empty()) || (info.files && !info.files->empty()) ||
         (info.reasoning && !info.reasoning->empty()) ||
         (info.toolRounds && !info.toolRounds->empty());
}

bool cursorAmongLast(const Tree::Path& nodes, std::size_t tail,
                     const std::optional<std::string>& cursor) {
  if (!cursor) return false;
  const std::size_t n = nodes.size();
  // The clamp keeps the unsigned subtraction from wrapping when the tail is longer than the path.
  for (std::size_t i = n - std::min(tail, n); i < n; ++i) {
    if (nodes[i]->id == *cursor) return true;
  }
  return false;
}

} // namespace

TranscriptScene TranscriptScene::live(Workspace& workspace, bool pickerShowsPreview,
                                      bool reduceMotion) {
  TranscriptScene scene;
  const TranscriptRequest& request = workspace.transcriptRequest().get();
  const ChatEditor& editor = workspace.editor().get();
  scene.identity = std::to_string(request.id);
  scene.chat = editor.chat.id;
  scene.destination = request.destination;
  scene.cursor = editor.cursor;
  const Tree::Path nodes = workspace.navigation().readingNodes();
  const std::optional<Drawer>& drawer = workspace.drawer().get();
  const bool listsChats = drawer && (drawer->isChatList() || drawer->kind == Drawer::Kind::find);
  const std::optional<std::string>& picked = workspace.navigation().pickedTurn().get();
  // The match is passed on only while the picked turn is also the cursor, and not while a chat
  // list or the find drawer is open.
  if (!listsChats && picked == scene.cursor) scene.matchedText = request.matchedText;
  if (!listsChats) scene.selectedMessage = picked;
  if (!nodes.empty()) {
    const Message& last = *nodes.back();
    scene.last = LastMessage::of(last);
    const std::optional<std::string>& sent = workspace.sentPrompt().get();
    // send is set only when the last message is the direct reply to the sent prompt, so a scene
    // with send also has last.
    if (sent && last.role == Role::assistant && last.parent == sent) scene.send = sent;
  }
  scene.nodeCount = nodes.size();
  // The order matters: eagerTail reads the destination and the cursor, and cursorInTail reads the
  // tail's length.
  scene.eagerTail = TranscriptScrolling::eagerTail(nodes, scene.destination, scene.cursor);
  scene.cursorInTail = cursorAmongLast(nodes, scene.eagerTail, scene.cursor);
  scene.drawerOpen = drawer.has_value();
  scene.drawerShowsPreview = pickerShowsPreview;
  scene.treeEmpty = workspace.tree().get().empty();
  scene.rows = static_cast<std::int64_t>(workspace.tree().get().size());
  scene.activeReplies =
      static_cast<std::int64_t>(workspace.store().runQueue().replyCount(scene.chat));
  scene.reduceMotion = reduceMotion;
  scene.uiSize = Appearance::look().preferences().get().uiSize;
  return scene;
}

TranscriptScene::Preview TranscriptScene::previewOf(Workspace& workspace,
                                                    const ChatPreview& shown) {
  Preview preview;
  preview.id = shown.id;
  preview.chat = shown.hit.chat;
  preview.cursor = shown.cursor;
  preview.hitMessage = shown.hit.message;
  preview.matchedText = shown.hit.matchedText;
  preview.query = workspace.picker().query().get();
  if (auto scroll = workspace.scrolls().find(preview.chat); scroll != workspace.scrolls().end())
    preview.rememberedOffset = scroll->second;
  preview.activeReplies =
      static_cast<std::int64_t>(workspace.store().runQueue().replyCount(preview.chat));
  // Without a tree the preview keeps no nodes and zero rows, which previewing turns into an empty
  // tree.
  if (!shown.tree) return preview;
  RememberedChoices remembered;
  // The open chat takes its branch choices from the window's current state, another chat from its
  // stored place; with neither, the path is built from empty choices.
  if (preview.chat == workspace.editor().get().chat.id) {
    remembered = workspace.branches().get().children;
  } else if (const auto& places = workspace.store().places().get();
             places.find(preview.chat) != places.end()) {
    remembered = places.at(preview.chat).remembered;
  }
  // A path of its own: the window's cached path belongs to the open chat's tree.
  preview.nodes = ReadingPath().nodes(*shown.tree, shown.cursor, remembered);
  preview.rows = static_cast<std::int64_t>(shown.tree->size());
  return preview;
}

TranscriptScene TranscriptScene::previewing(const Preview& preview, bool reduceMotion) {
  TranscriptScene scene;
  scene.preview = true;
  scene.identity = preview.id;
  scene.chat = preview.chat;
  // A search hit wins over the remembered offset, since the preview should open at the hit; with
  // neither, the scene keeps its default destination.
  if (preview.hitMessage) {
    scene.destination = TranscriptRequest::Cursor{};
  } else if (preview.rememberedOffset) {
    scene.destination = TranscriptPosition{.offset = *preview.rememberedOffset};
  }
  scene.cursor = preview.cursor;
  scene.matchedText = preview.matchedText;
  if (!preview.query.empty()) scene.selectedMessage = preview.hitMessage;
  if (!preview.nodes.empty()) scene.last = LastMessage::of(*preview.nodes.back());
  scene.nodeCount = preview.nodes.size();
  scene.eagerTail = TranscriptScrolling::eagerTail(preview.nodes, scene.destination, scene.cursor);
  scene.cursorInTail = cursorAmongLast(preview.nodes, scene.eagerTail, scene.cursor);
  scene.drawerOpen = true;
  scene.drawerShowsPreview = true;
  scene.treeEmpty = preview.rows == 0;
  scene.rows = preview.rows;
  scene.activeReplies = preview.activeReplies;
  scene.reduceMotion = reduceMotion;
  scene.uiSize = Appearance::look().preferences().get().uiSize;
  return scene;
}

TranscriptScrolling::TranscriptScrolling(Scheduler& scheduler, TranscriptScroller& scroller,
                                         ReadingProbe& probe, TitlebarCover& cover,
                                         PerformanceTrace& trace)
    : scheduler_(scheduler), scroller_(scroller), probe_(probe), cover_(cover), trace_(trace),
      traceFrames_(trace) {}

TranscriptScrolling::~TranscriptScrolling() {
  // Destroyed first, while the members handed to the settling still exist.
  settling_.reset();
  // The trace keys leaves by owner address, which a later transcript may reuse.
  if (!scene_.preview) trace_.showLeaf(std::nullopt, leafOwner_.get());
}

// ---- Rules

std::optional<double> TranscriptScrolling::animation(double distance, double viewportHeight,
                                                     bool reduceMotion) {
  if (reduceMotion) return std::nullopt;
  // Up to one viewport of travel takes 0.28 s, and each further one adds 0.04 s until the extra
  // reaches 0.18 s. Moving 1200 in a viewport of 400 gives r = 2 and 0.36 s; from 5.5 viewports on
  // it stays at 0.46 s. The floor of 1 avoids dividing by a zero height.
  const double r = std::abs(distance) / std::max(viewportHeight, 1.0) - 1;
  if (r < 0) return 0.28;
  return 0.28 + std::min(0.04 * r, 0.18);
}

std::size_t TranscriptScrolling::eagerTail(const Tree::Path& nodes,
                                           const TranscriptRequest::Destination& destination,
                                           const std::optional<std::string>& cursor) {
  const std::size_t n = nodes.size();
  const auto* position = std::get_if<TranscriptPosition>(&destination);
  // For a strip position the tail reaches back to the cursor, and to the message before it when
  // the cursor is a reply. With 20 messages and a reply at index 15 it starts at 14 and holds 6. A
  // tail of 9 or more is given up for the size rule below.
  if (position && position->stripY && cursor) {
    for (std::size_t k = n; k-- > 0;) {
      if (nodes[k]->id != *cursor) continue;
      const std::size_t start = nodes[k]->role == Role::assistant && k > 0 ? k - 1 : k;
      if (n - start < 9) return n - start;
      break;
    }
  }
  // Starts with the last two messages, whatever their size, and adds at most 12 more. With 20
  // messages whose earlier texts have 200 bytes each, six fit exactly into 1200 and the seventh
  // breaks the limit, so the tail is 8. A path under 15 messages can be taken whole if its texts
  // are light.
  std::size_t t = std::min<std::size_t>(n, 2);
  const std::size_t limit = n < 15 ? 4096 : 1200;
  std::size_t total = 0;
  for (std::size_t walked = 0; walked < 12 && t < n; ++walked) {
    const Message& m = *nodes[n - t - 1];
    total += m.text.size();
    if ((m.text.size() >= 256 && n >= 15) || total > limit || heavyForTail(m)) break;
    ++t;
  }
  return t;
}

// ---- Events

void TranscriptScrolling::appear(TranscriptScene scene) {
  scene_ = std::move(scene);
  // The first scene has no earlier one to be compared with, so the leaf is reported here; later
  // setScene does so when the last message's id changes.
  lastMessageChanged();
  installHooks();
  reveal();
}

void TranscriptScrolling::disappear() {
  if (!scene_.preview) trace_.showLeaf(std::nullopt, leafOwner_.get());
  traceFrames_.flush();
  cancelSettling();
}

void TranscriptScrolling::setScene(TranscriptScene scene) {
  // Swapped in before any handler runs, because the handlers read scene_ and must see the new
  // scene.
  const TranscriptScene old = std::exchange(scene_, std::move(scene));
  // Only a new identity moves the view. A scene that changes under the same identity, such as a
  // reply gaining text, leaves the position to the layout and geometry reports.
  if (old.identity != scene_.identity) {
    if (scene_.preview) {
      previewChanged();
    } else {
      requestChanged();
    }
  }
  const auto lastID = [](const TranscriptScene& s) {
    return s.last ? std::optional(s.last->id) : std::nullopt;
  };
  if (lastID(old) != lastID(scene_)) lastMessageChanged();
}

void TranscriptScrolling::layoutMeasured(ReadingFrames frames, double height) {
  // Must come before the frames are moved into the layout below.
  const std::optional<double> output =
      TranscriptLayout::offsetShowingOutput(scene_.last, frames, height);
  // The first measurement counts as a change even when it yields no offset, so latestBelow_ is set
  // from it.
  if (!metrics_.layout || output != metrics_.offsetShowingOutput) {
    metrics_.offsetShowingOutput = output;
    updateLatestBelow();
  }
  TranscriptLayout layout{.height = height, .send = scene_.send, .frames = std::move(frames)};
  if (!metrics_.layout || *metrics_.layout != layout) {
    // A copy, because layoutChanged overwrites metrics_.layout before it reads the old layout.
    const std::optional<TranscriptLayout> old = metrics_.layout;
    layoutChanged(old, layout);
  }
}

void TranscriptScrolling::layoutChanged(const std::optional<TranscriptLayout>& old,
                                        const TranscriptLayout& now) {
  metrics_.layout = now;
  // A sent prompt comes before any held place. Once placed_ names it, later layouts skip this, so
  // the prompt isn't moved again as its reply grows.
  if (now.send && (!placed_.get() || placed_.get()->prompt != *now.send) && scene_.last) {
    placeSentPrompt(*now.send, scene_.last->id, now.frames, now.height);
    return;
  }
  const std::optional<double> oldWidth = old ? old->columnWidth() : std::nullopt;
  const bool widthChanged = oldWidth != now.columnWidth();
  // The place is measured in the old frames, since the new ones have already been wrapped to the
  // new width and no longer show what the reader was looking at.
  if (widthChanged && old) {
    if (std::optional<ReflowPosition> held =
            ReflowPosition::measure(old->frames, old->height, this->now())) {
      reflow_ = std::move(held);
    }
  }
  // A pin is restored over several layouts while rows take their final heights; each successful
  // restore uses up one adjustment, which bounds the corrections.
  if (reflow_ && reflow_->live(this->now()) && restore()) {
    --reflow_->adjustments;
    return;
  }
  // After a width change the viewport may stand where no message row is laid out, which leaves
  // nothing to measure. Scrolling to a known row brings rows back.
  if (widthChanged && scene_.nodeCount > 0 && TranscriptLayout::lacksMessageFrames(now.frames)) {
    if (metrics_.atBottom) {
      scroller_.scrollToRow(bottomRowName, RowEdge::bottom);
    } else if (scene_.cursor) {
      scroller_.scrollToRow(*scene_.cursor, RowEdge::top);
    }
  }
}

void TranscriptScrolling::placeSentPrompt(const std::string& prompt, const std::string& reply,
                                          const ReadingFrames& frames, double height) {
  reflow_.reset();
  metrics_.following.reset();
  // Read before the reset below, as it tells whether an earlier pass has already scrolled to the
  // end for this prompt.
  const bool realizing = metrics_.realizingPrompt == prompt;
  // Leaves placed_ unset, so a later layout with a real height tries again.
  if (height <= 0) return;
  const ReadingRect* asked = findFrame(frames, ReadingAnchor::forMessage(prompt));
  const ReadingRect* answer = findFrame(frames, ReadingAnchor::forMessage(reply));
  if (asked && answer) {
    // The prompt keeps its own height above the reply, but at most a quarter of the viewport or
    // 120, plus 8. A 60 high prompt in a viewport of 800 gives 68. A reply starting at 700 then
    // moves up by 632 and gets a replySpace of 724.
    const double space = std::min({asked->height, 0.25 * height, 120.0}) + 8;
    const double top = answer->minY();
    const bool upperHalf = 0 <= top + 12 && top + 12 <= 0.5 * height;
    // A reply already starting in the upper half stays where it is, so d is 0 and nothing scrolls.
    // That isn't granted after the jump to the end, because its place then comes from that jump
    // and not from where the reader stood.
    const double gap = realizing ? space : (upperHalf ? top : space);
    metrics_.realizingPrompt.reset();
    placed_.set(Placed{.prompt = prompt, .replySpace = std::max(height - gap - 8, 0.0)});
    const double d = top - gap;
    if (d == 0) return;
    ReflowPosition::scroll(scroller_, d, frames, animation(d, height, scene_.reduceMotion));
    return;
  }
  // The jump to the end is made once per prompt; after that, layouts without both rows just wait
  // for their frames.
  if (realizing) return;
  metrics_.realizingPrompt = prompt;
  const ReadingRect* content = findFrame(frames, ReadingAnchor::content());
  // Serves only to choose the animation's length; without a content frame the distance counts as
  // 0.
  const double d = (content ? content->maxY() : height) - height;
  scroller_.scrollToRow(bottomRowName, RowEdge::bottom, animation(d, height, scene_.reduceMotion));
}

void TranscriptScrolling::geometryChanged(ScrollGeometry geometry) {
  const ReadingRect viewport{0, geometry.offset, geometry.width, geometry.height};
  // Content that shrank at its end takes a viewport standing there up with it (a reply's last
  // line taken back, a partial word the reveal hides again): that is no scroll of the reader's.
  const bool pulledUp =
      geometry_ && geometry.contentHeight < geometry_->contentHeight &&
      geometry.offset - contentTopMargin + geometry.height >= geometry.contentHeight - 1;
  // Runs before geometry_ and metrics_.viewport are replaced, since it compares the new viewport
  // with the old one.
  if (!geometry_ || viewport != metrics_.viewport) viewportChanged(viewport, pulledUp);

  const double y = geometry.offset;
  const double x = y / 8;
  // The cover fades in over the first 8 points in quarter steps, so small movements often repeat
  // the same value: an offset of 3 gives 0.375, rounded to 0.5. A negative offset gives 0.
  cover_.setAmount(x < 0 ? 0 : std::round(std::min(x, 1.0) * 4) / 4);
  cover_.setPastHeading(y >= scene_.uiSize * 26 / 13);
  // A viewport within 24 of the content's end counts as being at the bottom.
  metrics_.atBottom =
      geometry.offset - contentTopMargin + geometry.height >= geometry.contentHeight - 24;

  const bool grew = geometry_ && geometry.contentHeight > geometry_->contentHeight;
  // Stored before the scroll below, so that a geometry report caused by it is compared with this
  // one. Only growth of the content triggers that scroll, and only while the followed reply is
  // still the last message.
  geometry_ = geometry;
  if (grew && metrics_.following && scene_.last && *metrics_.following == scene_.last->id) {
    scroller_.scrollToRow(bottomRowName, RowEdge::bottom);
  }
}

void TranscriptScrolling::viewportChanged(const ReadingRect& viewport, bool pulledUp) {
  // A reference to the stored viewport, so it must be used before the assignment below.
  const ReadingRect& was = metrics_.viewport;
  // Moving up by more than 1 at an unchanged height is taken as the reader leaving the end, which
  // stops the following. A resize or content that shrank doesn't stop it.
  if (!pulledUp && viewport.height == was.height && viewport.minY() < was.minY() - 1)
    metrics_.following.reset();
  traceViewport(std::nullopt, viewport);
  metrics_.viewport = viewport;
  updateLatestBelow();
  // Offsets are remembered only for a live, non-empty transcript with no drawer open; otherwise
  // the chat's saved place would be overwritten by a passing one.
  if (scene_.preview || scene_.drawerOpen || scene_.treeEmpty) return;
  if (const std::shared_ptr<Workspace> workspace = workspace_.lock()) {
    workspace->rememberScroll(scene_.chat, viewport.minY());
  }
}

void TranscriptScrolling::phaseChanged(ScrollPhase phase) {
  traceViewport(phase, metrics_.viewport);
  // Just these two phases belong to the reader's own scroll; the others leave the settling, the
  // pin and the following alone.
  if (phase != ScrollPhase::interacting && phase != ScrollPhase::decelerating) return;
  cancelSettling();
  reflow_.reset();
  metrics_.following.reset();
}

void TranscriptScrolling::page(int direction) {
  cancelSettling();
  metrics_.following.reset();
  reflow_.reset();
  const double s = direction > 0 ? 1 : -1;
  const ReadingRect& v = metrics_.viewport;
  // A page is 0.9 of the viewport, so at a height of 600 it moves 540 and keeps 60 in sight. A
  // direction of zero pages up. The scroller clamps the far end.
  scroller_.scrollToOffset(std::max(v.minY() + s * 0.9 * v.height, 0.0));
}

void TranscriptScrolling::edge(bool bottom) {
  cancelSettling();
  reflow_.reset();
  tabSpace_.set(0);
  if (scene_.preview) return;
  metrics_.following.reset();
  // Following begins here and only for a reply still being made; geometryChanged then keeps its
  // end in view as it grows.
  if (bottom && scene_.last && scene_.last->active) metrics_.following = scene_.last->id;
  if (!bottom) {
    scroller_.scrollToOffset(0);
    return;
  }
  const std::optional<Placed>& placed = placed_.get();
  if (placed && scene_.send == placed->prompt && metrics_.layout && scene_.last) {
    const ReadingRect* row =
        findFrame(metrics_.layout->frames, ReadingAnchor::forMessage(scene_.last->id));
    // The reply is shorter than the space reserved for it and its end is in view, so the view
    // already shows its latest output. Going to the bottom row would only move it up over blank
    // space.
    if (row && placed->replySpace > row->height && 0 <= row->maxY() &&
        row->maxY() <= metrics_.layout->height) {
      return;
    }
  }
  // Gives up the reserved space first, so that the bottom row meets the end of the reply instead
  // of the end of a blank area. The prompt stays recorded, which keeps layoutChanged from placing
  // it again.
  if (placed) placed_.set(Placed{.prompt = placed->prompt, .replySpace = 0});
  scroller_.scrollToRow(bottomRowName, RowEdge::bottom);
}

void TranscriptScrolling::alignPromptFold(const std::string& message, PromptFoldEdge edge) {
  metrics_.following.reset();
  if (!metrics_.layout) return;
  const ReadingFrames& frames = metrics_.layout->frames;
  const ReadingRect* row = findFrame(frames, ReadingAnchor::forMessage(message));
  const ReadingRect* content = findFrame(frames, ReadingAnchor::content());
  if (!row || !content) return;
  const ReadingAnchor anchor = ReadingAnchor::forMessage(message);
  // The pin holds one edge of the prompt while its height changes, and the following layouts
  // restore it: the top when opening, the bottom when ending, and for the menu the top, but no
  // higher than 8.
  switch (edge) {
  case PromptFoldEdge::opening:
    reflow_ = ReflowPosition::pinned(anchor, 0, row->minY(), now());
    return;
  case PromptFoldEdge::ending:
    reflow_ = ReflowPosition::pinned(anchor, 1, row->maxY(), now());
    break;
  case PromptFoldEdge::menu:
    reflow_ = ReflowPosition::pinned(anchor, 0, std::max(row->minY(), 8.0), now());
    break;
  }
  // A prompt whose top lies above the viewport is brought to its start. With the row at -120 and
  // the content at -500, the offset is 380 plus contentTopMargin.
  if (row->minY() < 0) {
    scroller_.scrollToOffset(std::max(row->minY() - content->minY() + contentTopMargin, 0.0));
  }
}

void TranscriptScrolling::wheel() {
  cancelSettling();
}

// ---- Handlers

void TranscriptScrolling::requestChanged() {
  cancelSettling();
  if (scene_.preview) return;
  const bool toCursor = std::holds_alternative<TranscriptRequest::Cursor>(scene_.destination);
  // While the drawer shows a preview, a jump to the cursor would move the transcript behind it, so
  // the view stays put.
  if (scene_.drawerShowsPreview && toCursor) return;
  metrics_.following.reset();
  reflow_.reset();
  const auto* position = std::get_if<TranscriptPosition>(&scene_.destination);
  // Cursor and strip targets go on being corrected after the first scroll. A plain offset is
  // clamped to the document as it stands, so it waits a turn for the new rows.
  if (toCursor || (position && position->stripY)) {
    reveal();
  } else {
    afterLayout([this] { reveal(); });
  }
}

void TranscriptScrolling::previewChanged() {
  cancelSettling();
  reflow_.reset();
  reveal();
}

void TranscriptScrolling::lastMessageChanged() {
  const std::optional<std::string> last =
      scene_.last ? std::optional(scene_.last->id) : std::nullopt;
  if (!scene_.preview) trace_.showLeaf(last, leafOwner_.get());
  // A pin with a fallback was set for a cursor in the tail. When the last message changes, it
  // survives only if it still points at the current cursor.
  if (reflow_ && reflow_->fallback &&
      !(scene_.cursor && reflow_->anchor == ReadingAnchor::forMessage(*scene_.cursor))) {
    reflow_.reset();
  }
  // Following is tied to one reply's id, so a new last message ends it.
  if (metrics_.following != last) metrics_.following.reset();
}

void TranscriptScrolling::reveal() {
  const auto* position = std::get_if<TranscriptPosition>(&scene_.destination);
  if (!(position && position->stripY)) tabSpace_.set(0);
  if (std::holds_alternative<TranscriptRequest::Cursor>(scene_.destination)) {
    if (scene_.cursor) revealCursor(*scene_.cursor);
    return;
  }
  if (!position) {
    scroller_.scrollToRow(bottomRowName, RowEdge::bottom);
    // The first scroll may rest on estimated row heights; the repeat meets the end once the rows
    // are laid out.
    afterLayout([this] { scroller_.scrollToRow(bottomRowName, RowEdge::bottom); });
    return;
  }
  const TranscriptPosition p = *position;
  const std::optional<std::string> cursor = scene_.cursor;
  // The most exact place is tried first: glyph, then strip position, then the bookmark's fraction
  // if the width has changed, then the row's y, and the bare offset last.
  if (!p.clickedTab && p.bookmark && p.bookmark->glyph) {
    const TranscriptBookmark::Glyph glyph = *p.bookmark->glyph;
    // Goes near the place first, so that the probe has laid out text in which to locate the glyph.
    scroller_.scrollToOffset(p.offset);
    settle(
        glyph.y, [this, glyph] { return probe_.locate(glyph); }, glyph.message, false,
        scene_.cursorInTail && cursor == glyph.message);
    return;
  }
  if (cursor && p.stripY) {
    const std::string row = *cursor;
    settle(
        *p.stripY, [this, row] { return probe_.offsetOf(row); }, row, p.clickedTab,
        scene_.cursorInTail);
    return;
  }
  if (p.bookmark && metrics_.layout) {
    const std::optional<double> width = metrics_.layout->columnWidth();
    // With another column width the text wraps differently and the saved offset points elsewhere,
    // so the bookmark's anchor is pinned instead. Differences up to 1 are ignored.
    if (width && std::abs(*width - p.bookmark->width) > 1) {
      reflow_ = ReflowPosition::pinned(p.bookmark->anchor, p.bookmark->fraction,
                                       p.bookmark->screenY, now());
      restore();
      return;
    }
  }
  if (cursor && p.rowY) {
    // If the row has no frame yet, the pin stays and the plain offset below brings the view near;
    // layoutChanged then restores the pin.
    reflow_ = ReflowPosition::pinned(ReadingAnchor::forMessage(*cursor), 0, *p.rowY, now());
    if (metrics_.layout && findFrame(metrics_.layout->frames, ReadingAnchor::forMessage(*cursor))) {
      restore();
      return;
    }
  }
  scroller_.scrollToOffset(p.offset);
}

void TranscriptScrolling::revealCursor(const std::string& cursor) {
  if (!scene_.cursorInTail && scene_.matchedText.empty()) {
    scroller_.scrollToRow(cursor, RowEdge::top);
    afterLayout([this, cursor] {
      // The cursor may have moved on by the time the step runs, and the view must not jump back to
      // the old one.
      if (scene_.cursor == cursor) scroller_.scrollToRow(cursor, RowEdge::top);
    });
    return;
  }
  ReflowPosition held = ReflowPosition::pinned(ReadingAnchor::forMessage(cursor), 0, 0, now());
  if (scene_.cursorInTail) held.fallback = bottomRowName;
  held.seeksMatch = !scene_.matchedText.empty();
  reflow_ = std::move(held);
  if (metrics_.layout && findFrame(metrics_.layout->frames, ReadingAnchor::forMessage(cursor))) {
    restore();
    return;
  }
  if (scene_.cursorInTail) {
    scroller_.scrollToRow(bottomRowName, RowEdge::bottom);
  } else {
    scroller_.scrollToRow(cursor, RowEdge::top);
  }
}

bool TranscriptScrolling::restore() {
  // False tells layoutChanged that nothing was restored, so it goes on to its check for missing
  // rows.
  if (!reflow_ || !metrics_.layout) return false;
  return reflow_->restore(scroller_, metrics_.layout->frames, metrics_.layout->height);
}

void TranscriptScrolling::cancelSettling() {
  if (settling_) settling_->cancel();
}

void TranscriptScrolling::settle(double target, std::function<std::optional<double>()> measure,
                                 const std::string& message, bool clickedTab, bool fromBottom) {
  // Cancelled before it is replaced, so that two settlings never scroll against each other.
  cancelSettling();
  settling_ = std::make_unique<ScrollSettling>(scheduler_, scroller_, tabSpace_, trace_,
                                               ScrollSettling::Target{.target = target,
                                                                      .measure = std::move(measure),
                                                                      .message = message,
                                                                      .clickedTab = clickedTab,
                                                                      .fromBottom = fromBottom,
                                                                      .chat = scene_.chat});
  settling_->start();
}

void TranscriptScrolling::afterLayout(std::function<void()> step) {
  // Drops finished steps, which keeps the list from growing with each request.
  std::erase_if(deferred_, [](const ScopedCancellable& c) { return !c.isPending(); });
  deferred_.push_back(scheduler_.after(Duration::zero(),
                                       [this, identity = scene_.identity, step = std::move(step)] {
                                         // A step queued for an earlier request or preview must
                                         // not scroll the one now shown.
                                         if (scene_.identity == identity) step();
                                       }));
}

void TranscriptScrolling::updateLatestBelow() {
  if (scene_.preview) return;
  const std::optional<double>& output = metrics_.offsetShowingOutput;
  // True while the viewport's top is above the offset that shows the end of the last output; no
  // such offset means there is nothing further down to point to.
  latestBelow_.set(output && metrics_.viewport.minY() < *output);
}

// ---- The workspace's hooks

void TranscriptScrolling::installHooks() {
  if (scene_.preview) return;
  const std::shared_ptr<Workspace> workspace = workspace_.lock();
  if (!workspace) return;
  // The existing hooks are taken and handed back with two replaced, so the others are kept.
  WindowHooks hooks = workspace->hooks();
  // The hooks can outlive this object. leafOwner_ expires with it, so the check comes before any
  // use of the captured this.
  const std::weak_ptr<int> alive = leafOwner_;
  hooks.captureBookmark = [this, alive]() -> std::optional<TranscriptBookmark> {
    if (alive.expired()) return std::nullopt;
    return captureBookmark();
  };
  hooks.positionAtRow = [this,
                         alive](const std::string& message) -> std::optional<TranscriptPosition> {
    if (alive.expired()) return std::nullopt;
    return positionAtRow(message);
  };
  workspace->setHooks(std::move(hooks));
}

std::optional<TranscriptBookmark> TranscriptScrolling::captureBookmark() const {
  if (!metrics_.layout) return std::nullopt;
  std::optional<TranscriptBookmark> bookmark =
      measureBookmark(metrics_.layout->frames, metrics_.layout->height, scheduler_.now());
  // The top and content anchors don't lie in a message's text, so no glyph is asked for there.
  if (bookmark && bookmark->anchor.kind != ReadingAnchor::Kind::top &&
      bookmark->anchor.kind != ReadingAnchor::Kind::content) {
    bookmark->glyph = probe_.readingGlyph();
  }
  return bookmark;
}

TranscriptPosition TranscriptScrolling::positionAtRow(const std::string& message) const {
  TranscriptPosition position{.offset = metrics_.viewport.minY()};
  if (metrics_.layout) {
    position = measurePosition(metrics_.viewport.minY(), message, metrics_.layout->frames,
                               metrics_.layout->height);
  }
  position.stripY = probe_.offsetOf(message);
  return position;
}

ScrollReading TranscriptScrolling::centreMessage() const {
  // Frames are relative to the viewport, so its middle is half its size, whatever the offset.
  const ReadingRect& v = metrics_.viewport;
  return {.anchor =
              metrics_.layout ? metrics_.layout->message(v.width / 2, v.height / 2) : std::nullopt,
          .offset = v.minY()};
}

std::optional<double> TranscriptScrolling::lastRowMinimum() const {
  if (scene_.preview || !scene_.send) return std::nullopt;
  // Until the prompt is placed the last row is given the full viewport height, which makes room to
  // scroll the prompt up. Afterwards it needs just the reserved space, which edge may have set to
  // 0.
  if (placed_.get() && placed_.get()->prompt == *scene_.send) return placed_.get()->replySpace;
  if (metrics_.layout) return metrics_.layout->height;
  return std::nullopt;
}

std::optional<std::string> TranscriptScrolling::locate(double x, double y) const {
  if (scene_.preview || !metrics_.layout) return std::nullopt;
  return metrics_.layout->message(x, y);
}

// ---- Tracing

void TranscriptScrolling::traceViewport(std::optional<ScrollPhase> phase, const ReadingRect& v) {
  // With tracing off, none of the closures below are built during scrolling.
  if (!trace_.enabled()) return;
  traceFrames_.observe(phase, ScrollRect{v.x, v.y, v.width, v.height}, traceTranscript());
}

ScrollFrameTrace::Transcript TranscriptScrolling::traceTranscript() {
  ScrollFrameTrace::Transcript transcript;
  // The closures read the scene and the layout when they are called, so a trace reports the state
  // at that moment.
  transcript.position = [this] { return centreMessage(); };
  transcript.place = [this] {
    return std::optional<PerformanceTrace::Place>(PerformanceTrace::Place{
        .chat = scene_.chat,
        .message = scene_.last ? std::optional(scene_.last->id) : std::nullopt,
        .rows = scene_.rows,
        .activeReplies = scene_.activeReplies});
  };
  transcript.link = [this](ScrollFrameTrace& frames) -> std::unique_ptr<FrameLink> {
    return links_ ? links_(frames) : nullptr;
  };
  return transcript;
}

} // namespace quorl
