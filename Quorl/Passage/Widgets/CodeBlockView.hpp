#pragma once

// A fenced code block of a message: a rounded box in the `well` colour holding the header (the
// language and the copy button) and the code, which never wraps. The box is as wide as the
// column for narrow code, grows with wider code up to `maxWidth`, and beyond that the code
// scrolls sideways inside it with its right edge faded. The code is a passage of the message's
// selection group, so a selection runs from the text around into it.
//
// Invariants kept here (`CodeBlockView::setBlock`):
// - Equal arguments change nothing; new code keeps the copy confirmation, a new language or host
//   makes the block (and its confirmation) anew.
// - The copy button writes the code as the message holds it, a final line feed included.

#include "Quorl/Passage/CodeBlock.hpp"
#include "Quorl/Passage/PassageHost.hpp"
#include "QuorlCore/Rendering/RenderedPassage.hpp"

#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

class CodeBlockHeaderView;
class PassageOverflowView;
class SearchablePassageView;

class CodeBlockView : public QWidget {
  Q_OBJECT

 public:
  explicit CodeBlockView(QWidget* parent = nullptr);
  ~CodeBlockView() override;

  // `order` is the id of the block; widths in points.
  void setBlock(std::string code, std::optional<std::string> language, int order,
                double columnWidth, double maxWidth, const PassageHost& host);
  void setSearch(const std::vector<std::string>& terms,
                 const std::optional<RenderedPassage>& citation);

  // The copy button's target: by default the desktop's clipboard.
  void setCopier(PlainTextWriter copier);
  // The main queue the copy confirmation waits on when the host brings neither a workspace (whose
  // store's queue it uses) nor a queue of its own.
  void setScheduler(Scheduler* scheduler);

  // The box's whole size: its width for the code between the column and the limit.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  CodeBlockHeaderView* header() const { return header_; }
  SearchablePassageView* code() const { return code_; }
  PassageOverflowView* overflow() const { return overflow_; }
  const CodeBlock* block() const { return block_.get(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  Scheduler* scheduler();
  void makeBlock();
  void refreshCode();
  void place();
  int boxWidth() const;

  std::string source_;
  std::optional<std::string> language_;
  int order_ = 0;
  double columnWidth_ = 1;
  double maxWidth_ = 1;
  PassageHost host_;
  bool set_ = false;

  PlainTextWriter copier_;
  Scheduler* scheduler_ = nullptr;
  std::unique_ptr<CodeBlock> block_;
  CodeBlockHeaderView* header_ = nullptr;
  QWidget* inset_;
  SearchablePassageView* code_;
  PassageOverflowView* overflow_;
};

} // namespace quorl
