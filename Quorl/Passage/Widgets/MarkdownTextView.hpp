#pragma once

// The Markdown of one message as the transcript shows it: the blocks, from the document cache or,
// while a long reply streams, from the view's own incremental parser, laid out by a section stack.
// A finished message shows its ordinary blocks in paragraph runs; a reply this view has seen
// streaming keeps one view per block until the view goes away, so each chunk re-renders only the
// blocks it changed.
//
// Invariants kept here (`MarkdownTextView::evaluate`):
// - An equal `setSource` (same source, widths, message, workspace and liveness) does nothing.
// - The parser follows the source exactly while the reply is live and at least
//   `MarkdownSource::streamingThreshold` bytes long, and follows nothing otherwise; the blocks are
//   chosen before it is told, so a reply that just finished still finds the stream's last parse.
// - The selection group holds the footnote definitions of the blocks shown after every evaluation.
// - A finished message of `backgroundBytes` or more that the document cache does not hold is
//   parsed on a worker; until its blocks come back, the view shows its last part
//   (`MarkdownSections::previewCut`) parsed on its own, or, where no part stands alone, its last
//   bytes as plain text (`MarkdownSections::plainTail`).

#include "Quorl/Passage/PassageHost.hpp"
#include "QuorlCore/Platform/Signal.hpp"
#include "QuorlCore/Rendering/Markdown.hpp"
#include "QuorlCore/Rendering/RenderedPassage.hpp"

#include <QWidget>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

class FormulaImages;
class GrowingText;
class MarkdownSectionsView;
class PassageSelection;
class Scheduler;
class StreamingMarkdown;
class Workspace;

class MarkdownTextView : public QWidget {
  Q_OBJECT

 public:
  // `scheduler` runs the parser's background work and must outlive the view; `formulas` are the
  // application's formula images (none: formulas show as their source).
  explicit MarkdownTextView(Scheduler& scheduler, FormulaImages* formulas = nullptr,
                            QWidget* parent = nullptr);
  ~MarkdownTextView() override;

  // The message to show: its Markdown, the reading column's width, how far code and tables may
  // grow beyond it (none: not at all), its id, the window's workspace, and whether the reply
  // still streams.
  void setSource(std::string source, double width, std::optional<double> maxBlockWidth,
                 std::string messageID, std::weak_ptr<Workspace> workspace, bool live);
  // The window's search terms and the passage a recall hit cites.
  void setSearch(std::vector<std::string> terms, std::optional<RenderedPassage> citation);
  // The part of the view in sight, in its own coordinates; none (the default): all of it. A long
  // message builds only the sections near it. Returns how far the text at the exposure's top
  // moved down.
  double setExposed(std::optional<QRect> visible);

  const std::shared_ptr<PassageSelection>& selection() const { return selection_; }
  StreamingMarkdown& stream() const { return *stream_; }
  const std::optional<std::string>& streamedID() const { return streamedID_; }
  MarkdownSectionsView& sections() const { return *sections_; }
  // How many times the blocks were chosen and handed to the stack.
  std::size_t evaluations() const { return evaluations_; }
  // From this many bytes a finished message's parse runs on a worker.
  static constexpr std::size_t backgroundBytes = 256 * 1024;
  // How much of such a message's end is shown while its parse runs.
  static constexpr std::size_t previewBytes = 12 * 1024;
  // Whether a worker parses the whole message while only its end is shown.
  bool parsing() const { return parsing_ != nullptr; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void evaluate();
  void follow();
  void stopFollowing();
  void relayout();
  // The blocks of a finished message: its whole parse when at hand, else its end's while a
  // worker parses the whole.
  std::shared_ptr<const std::vector<MarkdownDocument::Block>> finishedBlocks();
  void parsed(const std::shared_ptr<const std::string>& text,
              std::shared_ptr<const std::vector<MarkdownDocument::Block>> blocks);

  // The value compared by `setSource`, shared with the workers that parse it.
  std::shared_ptr<const std::string> source_;
  double width_ = 1;
  std::optional<double> maxBlockWidth_;
  std::string messageID_;
  std::weak_ptr<Workspace> workspace_;
  bool live_ = false;
  bool set_ = false;

  std::vector<std::string> terms_;
  std::optional<RenderedPassage> citation_;
  Scheduler& scheduler_;
  FormulaImages* formulas_;

  // The view's own state.
  std::shared_ptr<PassageSelection> selection_;
  std::shared_ptr<StreamingMarkdown> stream_;
  std::optional<std::string> streamedID_;
  // The text the parser follows: appended to while the source only grows.
  std::shared_ptr<GrowingText> followed_;
  bool following_ = false;
  bool evaluating_ = false;
  // The whole parse of `documentOf_`, the text a worker parses, and the blocks of its end shown
  // meanwhile.
  std::shared_ptr<const std::vector<MarkdownDocument::Block>> document_;
  std::shared_ptr<const std::string> documentOf_;
  std::shared_ptr<const std::string> parsing_;
  std::shared_ptr<const std::vector<MarkdownDocument::Block>> preview_;
  // How far the text in sight moved down when the whole parse took the place of the end: told
  // to the transcript at the next exposure, which keeps the reader on that text.
  double pendingShift_ = 0;
  bool again_ = false;
  std::size_t evaluations_ = 0;

  MarkdownSectionsView* sections_;
  ScopedConnection published_;
  ScopedConnection preferences_;
};

} // namespace quorl
