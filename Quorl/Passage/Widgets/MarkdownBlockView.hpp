#pragma once

// One block of a message shown on its own: a thematic break, a code block, a table, a display
// formula (scrolling sideways when wider than its column) or text. It is handed the block, the
// frame its section gives it and the host; equal arguments change nothing, so a streamed chunk
// re-renders only the blocks whose content changed.

#include "Quorl/Passage/MarkdownSections.hpp"
#include "Quorl/Passage/PassageHost.hpp"
#include "QuorlCore/Rendering/Markdown.hpp"
#include "QuorlCore/Rendering/RenderedPassage.hpp"

#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

class CodeBlockView;
class MarkdownTableView;
class PassageOverflowView;
class SearchablePassageView;
struct PassageEnvironment;

class MarkdownBlockView : public QWidget {
  Q_OBJECT

 public:
  explicit MarkdownBlockView(QWidget* parent = nullptr);

  // Shows `block` in the frame `section` gives it (its widths and insets). `look` counts changes
  // of what the text is drawn with (palette, appearance, footnote definitions, typeset formulas):
  // a newer one converts the text again.
  void setBlock(const MarkdownDocument::Block& block, const Section& section,
                const PassageHost& host, const PassageEnvironment& environment, std::uint64_t look);
  void setSearch(const std::vector<std::string>& terms,
                 const std::optional<RenderedPassage>& citation);

  const MarkdownDocument::Block& block() const { return block_; }
  BlockContent content() const { return frame_.content; }
  // Whether its text shows a formula's source while the image is made.
  bool awaitsFormulas() const { return awaitsFormulas_; }
  // The text of a text or formula block.
  SearchablePassageView* passage() const { return passage_; }
  // The sideways scroller of a display formula.
  PassageOverflowView* overflow() const { return overflow_; }
  CodeBlockView* code() const { return code_; }
  MarkdownTableView* table() const { return table_; }

  // The section's width for text; code and tables may be wider, up to their block width.
  QSize sizeHint() const override;

 Q_SIGNALS:
  // Its size changed by itself (a code block highlighted, a table measured, a formula typeset):
  // its stack lays out again from it.
  void sizeChanged();

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // What of the section the view depends on.
  struct Frame {
    BlockContent content = BlockContent::text;
    double width = 1;
    double blockWidth = 1;
    double inset = 0;
    double contentWidth = 1;
    double contentMaxWidth = 1;
    std::size_t piece = 0;

    friend bool operator==(const Frame&, const Frame&) = default;
  };

  void render(const PassageEnvironment& environment);
  void place();
  // The leading padding of the inner view.
  double leading() const;
  // The code block, table or formula scroller, which sizes itself.
  QWidget* sized() const;

  MarkdownDocument::Block block_;
  Frame frame_;
  PassageHost host_;
  std::uint64_t look_ = 0;
  bool shown_ = false;
  bool awaitsFormulas_ = false;
  // A text block's leading padding, from its style.
  double indent_ = 0;
  SearchablePassageView* passage_ = nullptr;
  PassageOverflowView* overflow_ = nullptr;
  CodeBlockView* code_ = nullptr;
  MarkdownTableView* table_ = nullptr;
  std::vector<std::string> terms_;
  std::optional<RenderedPassage> citation_;
};

} // namespace quorl
