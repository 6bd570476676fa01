#pragma once

// A message's Markdown revealed at a steady pace while it streams: a `PacedView` around a
// `MarkdownTextView`, which is handed the visible part of the source with the other arguments of
// its `setSource`. The reply body and the reasoning passage are each one of these.

#include "Quorl/Transcript/Widgets/PacedView.hpp"

#include <memory>
#include <optional>
#include <string>

namespace quorl {

class FormulaImages;
class MarkdownTextView;
class Scheduler;
class Workspace;

class PacedMarkdownView : public PacedView {
  Q_OBJECT

 public:
  explicit PacedMarkdownView(Scheduler& scheduler, FormulaImages* formulas = nullptr,
                             QWidget* parent = nullptr);

  // As `MarkdownTextView::setSource`, with `writing` (the run is streaming) in place of `live`:
  // the text view is live while writing or while the reveal still catches up.
  void setSource(std::string source, double width, std::optional<double> maxBlockWidth,
                 std::string messageID, std::weak_ptr<Workspace> workspace, bool writing);

  MarkdownTextView& markdown() const { return *markdown_; }

 private:
  MarkdownTextView* markdown_;
  double width_ = 1;
  std::optional<double> maxBlockWidth_;
  std::string messageID_;
  std::weak_ptr<Workspace> workspace_;
};

} // namespace quorl
