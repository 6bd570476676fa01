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

#include "Quorl/Passage/MarkdownSections.hpp"
#include "Quorl/Passage/PassageHost.hpp"
#include "Quorl/Passage/Widgets/PassageFonts.hpp"
#include "QuorlCore/Platform/Signal.hpp"
#include "QuorlCore/Rendering/Markdown.hpp"
#include "QuorlCore/Rendering/RenderedPassage.hpp"

#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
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
  // A stream's snapshot: only the blocks from its first change since the last one are looked at.
  void setBlocks(const StreamedBlocks& blocks, const Frame& frame);
  // The window's search terms and the passage a recall hit cites, for every passage; a cited
  // block stands alone.
  void setSearch(const std::vector<std::string>& terms,
                 const std::optional<RenderedPassage>& citation);

  const std::vector<Block>& blocks() const { return blocks_; }
  const Frame& frame() const { return frame_; }
  const SectionPlan& plan() const { return plan_; }
  // One view per section of the plan, in order: a `MarkdownParagraphsView` or a
  // `MarkdownBlockView`.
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
  };
  // What a section's view is found by: a run's start index or a block's id.
  struct Key {
    bool run = false;
    std::int64_t key = 0;
  };

  // Blocks from `first` on changed (`same`: none did).
  void blocksChanged(std::size_t first, bool same, const Frame& frame);
  void setFrame(const Frame& frame);
  // Plans, reuses views and lays out again; sections before `from` are kept as they are.
  void refresh(std::size_t from);
  void relayout(std::size_t from);
  void childResized(QWidget* view);
  void lookChanged();
  void formulasTypeset();

  std::vector<Block> blocks_;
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
  QSize size_;

  FormulaImages* watchedFormulas_ = nullptr;
  ScopedConnection typeset_;
  ScopedConnection preferences_;
  ScopedConnection palette_;
};

} // namespace quorl
