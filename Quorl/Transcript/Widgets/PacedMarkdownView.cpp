/*
 * Hands a Markdown view the part of the source that the reveal has reached. The callback given to
 * `setContent` reads width, message id and workspace from the fields, so `setSource` must store
 * them before it passes on the text.
 */
#include "Quorl/Transcript/Widgets/PacedMarkdownView.hpp"

#include "Quorl/Passage/Widgets/MarkdownTextView.hpp"

#include <utility>

namespace quorl {

PacedMarkdownView::PacedMarkdownView(Scheduler& scheduler, FormulaImages* formulas, QWidget* parent)
    : PacedView(scheduler, parent), markdown_(new MarkdownTextView(scheduler, formulas)) {
  setContent(markdown_, [this](std::string_view visible, bool live) {
    markdown_->setSource(std::string(visible), width_, maxBlockWidth_, messageID_, workspace_,
                         live);
  });
}

void PacedMarkdownView::setSource(std::string source, double width,
                                  std::optional<double> maxBlockWidth, std::string messageID,
                                  std::weak_ptr<Workspace> workspace, bool writing) {
  // Weak pointers have no equality operator; two that do not order before each other share an
  // owner, which holds even after it has expired.
  const bool frameChanged = width != width_ || maxBlockWidth != maxBlockWidth_ ||
                            messageID != messageID_ || workspace.owner_before(workspace_) ||
                            workspace_.owner_before(workspace);
  width_ = width;
  maxBlockWidth_ = maxBlockWidth;
  messageID_ = std::move(messageID);
  workspace_ = std::move(workspace);
  setText(std::move(source), writing);
  // The visible text is unchanged but its frame is not.
  if (frameChanged) paced().refresh();
}

} // namespace quorl
