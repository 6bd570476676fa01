#pragma once

// A long prompt shown folded: the passages of its first lines, the fold bar saying how many lines
// are hidden, and the passages of its last lines, all in one selection group, so that a drag from
// the head into the tail selects across the bar. `expand` runs when the reader asks for the whole
// prompt.

#include "QuorlCore/Rendering/PromptExcerpt.hpp"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

namespace quorl {

class FormulaImages;
class MarkdownSectionsView;
class PassageSelection;
class PassageWhitespace;
class PromptFoldButton;
class Scheduler;
class Workspace;

class FoldedPromptView : public QWidget {
  Q_OBJECT

 public:
  // `scheduler` serves the passages' own waits; `formulas` are the application's formula images
  // (none: formulas show as their source).
  explicit FoldedPromptView(Scheduler* scheduler = nullptr, FormulaImages* formulas = nullptr,
                            QWidget* parent = nullptr);
  ~FoldedPromptView() override;

  // The excerpt, the width of the prompt's passages, its message and the window's workspace.
  void setExcerpt(const PromptExcerpt& excerpt, double width, std::string messageID,
                  std::weak_ptr<Workspace> workspace);
  // Run when the fold bar is clicked.
  void setExpand(std::function<void()> expand) { expand_ = std::move(expand); }

  const std::shared_ptr<PassageSelection>& selection() const { return selection_; }
  MarkdownSectionsView& head() const { return *head_; }
  MarkdownSectionsView& tail() const { return *tail_; }
  PromptFoldButton& bar() const { return *bar_; }

  QSize sizeHint() const override { return size_; }
  QSize minimumSizeHint() const override { return size_; }
  bool hasHeightForWidth() const override { return false; }

 protected:
  bool event(QEvent* event) override;

 private:
  void relayout();

  Scheduler* scheduler_;
  FormulaImages* formulas_;
  std::shared_ptr<PassageSelection> selection_;
  std::function<void()> expand_;
  double width_ = 1;
  PassageWhitespace* whitespace_;
  MarkdownSectionsView* head_;
  PromptFoldButton* bar_;
  MarkdownSectionsView* tail_;
  QSize size_;
};

} // namespace quorl
