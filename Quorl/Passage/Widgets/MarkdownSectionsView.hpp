#pragma once

// The vertical stack of views one message's blocks become: paragraph runs or single blocks,
// stacked with the plan's gaps, with the quote bars, the footnotes' rule and gutter numbers painted
// behind them, and a transparent surface underneath so a drag that starts between passages still
// selects. The same stack shows a footnote's blocks in its popover.
//
// Invariants kept here (`MarkdownSectionsView::refresh`):
// - One child per section of the current plan, in plan order; a child whose block (by id) or run
//   (by start index) is still shown is reused, and is handed its arguments again, which it ignores
//   when they are equal. With an unchanged frame, an ungrouped stack keeps its sections, views and
//   geometry up to the first changed block: a streamed chunk costs the blocks it changed, not the
//   length of the reply.
// - The plan is made again whenever the blocks, the frame, the citation or the formula images
//   change what fits.
// - A long message (`lazyBytes` of text or more) with an exposure builds views only for the
//   sections within a viewport of it; the others stand at their measured height, kept once a view
//   measured them, or else at an estimate from their text. Views far from the exposure go.

#include "Quorl/Passage/MarkdownSections.hpp"
#include "Quorl/Passage/PassageHost.hpp"
#include "Quorl/Passage/Widgets/PassageFonts.hpp"
#include "QuorlCore/Platform/Signal.hpp"
#include "QuorlCore/Rendering/Markdown.hpp"
#include "QuorlCore/Rendering/RenderedPassage.hpp"

#include <QWidget>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace quorl {

class MarkdownBlockView;
class MarkdownParagraphsView;
class PassageSelection;
class PassageWhitespace;
class Scheduler;
class StreamedBlocks;
struct PassageEnvironment;

class MarkdownSectionsView : public QWidget {
  Q_OBJECT

 public:
  using Block = MarkdownDocument::Block;

  // Everything but the blocks.
  struct Frame {
    // The reading column.
    double width = 1;
    // How far code blocks and tables may grow beyond the column; none: the column's width.
    std::optional<double> maxBlockWidth;
    // Merge ordinary blocks into paragraph runs (a finished message not seen streaming).
    bool grouped = true;
    PassageHost host;

    friend bool operator==(const Frame&, const Frame&) = default;
  };

  explicit MarkdownSectionsView(QWidget* parent = nullptr);
  // A footnote's blocks in its popover, at the look's reading scale.
  MarkdownSectionsView(std::span<const Block> blocks, double width,
                       std::shared_ptr<PassageSelection> group, FormulaImages* formulas = nullptr,
                       Scheduler* scheduler = nullptr, QWidget* parent = nullptr);
  ~MarkdownSectionsView() override;

  void setBlocks(std::span<const Block> blocks, const Frame& frame);
  // Blocks held, not copied: a document's whole parse, which the cache and other views share.
  void setBlocks(std::shared_ptr<const std::vector<Block>> blocks, const Frame& frame);
  // A stream's snapshot: only the blocks from its first change since the last one are looked at.
  void setBlocks(const StreamedBlocks& blocks, const Frame& frame);
  // The window's search terms and the passage a recall hit cites, for every passage; a cited
  // block stands alone.
  void setSearch(const std::vector<std::string>& terms,
                 const std::optional<RenderedPassage>& citation);

  // The part of the stack in sight, in its own coordinates; none (the default): all of it. Returns
  // how far the section at the exposure's top moved down as sections around it were measured.
  double setExposed(std::optional<QRect> visible);
  const std::optional<QRect>& exposed() const { return exposed_; }
  // From this many bytes of text an exposure decides which sections get views.
  static constexpr std::size_t lazyBytes = 48 * 1024;
  bool lazy() const { return exposed_.has_value() && textBytes_ >= lazyBytes; }

  const std::vector<Block>& blocks() const { return shared_ ? *shared_ : blocks_; }
  const Frame& frame() const { return frame_; }
  const SectionPlan& plan() const { return plan_; }
  // The blocks the plan is made of: `blocks` with long paragraphs cut into pieces.
  std::span<const Block> shownBlocks() const;
  // One view per section of the plan, in order: a `MarkdownParagraphsView` or a
  // `MarkdownBlockView`; none for a section a lazy stack has not built.
  const std::vector<QWidget*>& sectionViews() const { return views_; }
  // The section's bounds in this view, the top gap included.
  QRect sectionRect(std::size_t section) const;
  PassageWhitespace& whitespace() const { return *whitespace_; }

  QSize sizeHint() const override { return size_; }
  QSize minimumSizeHint() const override { return size_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Where a section landed: its left edge (the guide's offset), top and bottom, and the right edge
  // of the stack up to it.
  struct Placed {
    double x = 0;
    double top = 0;
    double bottom = 0;
    double right = 0;
    bool paints = false; // a quote bar, the notes' rule or a note label of its own
  };
  // What a section's view is found by: a run's start index or a block's id and piece.
  struct Key {
    bool run = false;
    std::int64_t key = 0;
    std::size_t piece = 0;
  };

  // The blocks as the view's own, with the first `keep` of them as they are, to change the rest.
  std::vector<Block>& ownBlocks(std::size_t keep);
  // Cuts the blocks from `first` on into pieces again; returns where the first of them is shown.
  std::size_t cutPieces(std::size_t first);
  // Blocks from `first` on changed (`same`: none did).
  void blocksChanged(std::size_t first, bool same, const Frame& frame);
  void setFrame(const Frame& frame);
  // Plans, reuses views and lays out again; sections before `from` are kept as they are.
  void refresh(std::size_t from);
  void relayout(std::size_t from);
  // Gives section `index` its view, reused from `spare*_` when there is one.
  void attach(std::size_t index, const PassageEnvironment& environment);
  // Builds the sections within reach of the exposure (all without one) and lets go of those far
  // from it.
  void buildExposed();
  std::size_t sectionAt(double y) const;
  SectionMetrics sectionMetrics() const;
  void childResized(QWidget* view);
  void lookChanged();
  void formulasTypeset();

  // The blocks shown: `shared_` when set, else `blocks_`.
  std::vector<Block> blocks_;
  std::shared_ptr<const std::vector<Block>> shared_;
  // `blocks_` with long paragraphs in pieces; empty while none is long.
  MarkdownSections::Pieces pieces_;
  std::size_t textBytes_ = 0;
  std::optional<QRect> exposed_;
  // The stream snapshot `blocks_` was last taken from.
  std::unique_ptr<StreamedBlocks> streamed_;
  Frame frame_;
  SectionPlan plan_;
  std::vector<std::string> terms_;
  std::optional<RenderedPassage> citation_;
  std::uint64_t look_ = 1;
  bool hadDefinitions_ = false;
  bool planned_ = false;

  QtPassageMetrics metrics_;
  PassageWhitespace* whitespace_;
  std::vector<QWidget*> views_;
  std::vector<Key> keys_;
  std::vector<Placed> placed_;
  // Each section's height, gap included: measured by its view, else estimated.
  struct Height {
    double value = 0;
    bool measured = false;
  };
  std::vector<Height> heights_;
  // What the measured heights were measured with.
  std::uint64_t heightsLook_ = 0;
  double heightsWidth_ = 0;
  // Views that may be reused while the plan is made again, by block id and piece or run start.
  std::map<std::pair<std::int64_t, std::size_t>, MarkdownBlockView*> spareBlocks_;
  std::unordered_map<std::size_t, MarkdownParagraphsView*> spareRuns_;
  QSize size_;

  FormulaImages* watchedFormulas_ = nullptr;
  ScopedConnection typeset_;
  ScopedConnection preferences_;
  ScopedConnection palette_;
};

} // namespace quorl
