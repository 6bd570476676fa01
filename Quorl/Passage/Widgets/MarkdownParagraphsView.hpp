#pragma once

// A run of ordinary blocks of a finished message shown as one selectable, searchable text, so that
// selection, search and layout work on fewer, larger passages. Equal arguments change nothing.

#include "Quorl/Passage/PassageHost.hpp"
#include "QuorlCore/Rendering/Markdown.hpp"
#include "QuorlCore/Rendering/RenderedPassage.hpp"

#include <QWidget>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorl {

class SearchablePassageView;
struct PassageEnvironment;

class MarkdownParagraphsView : public QWidget {
  Q_OBJECT

 public:
  explicit MarkdownParagraphsView(QWidget* parent = nullptr);

  // Shows `blocks` as one text `width` wide; `look` as for a block view.
  void setBlocks(std::span<const MarkdownDocument::Block> blocks, double width,
                 const PassageHost& host, const PassageEnvironment& environment,
                 std::uint64_t look);
  void setSearch(const std::vector<std::string>& terms,
                 const std::optional<RenderedPassage>& citation);

  const std::vector<MarkdownDocument::Block>& blocks() const { return blocks_; }
  bool awaitsFormulas() const { return awaitsFormulas_; }
  SearchablePassageView& passage() const { return *passage_; }

  QSize sizeHint() const override;

 Q_SIGNALS:
  // Its text's size changed by itself: its stack lays out again from it.
  void sizeChanged();

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::vector<MarkdownDocument::Block> blocks_;
  double width_ = 1;
  PassageHost host_;
  std::uint64_t look_ = 0;
  bool shown_ = false;
  bool awaitsFormulas_ = false;
  SearchablePassageView* passage_;
};

} // namespace quorl
