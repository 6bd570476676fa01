#pragma once

// A chat's scrolling column: its heading, one row per message of the reading path, and a spacer
// at the end. Only the rows near the viewport have views: every row's height is kept in a
// `RowStack` (measured once per width, estimated from its text before that), a row's view is built
// as it comes within half a viewport of the visible area and let go of when it is far away, and a
// measurement that changes a row above the reader moves the offset by the same amount, so the
// reader's line stays where it is.
//
// Invariants kept here:
// - The stack's items are the heading ("header"), the path's messages and the spacer ("bottom"),
//   in that order; a row's view is keyed by its message id, so it keeps its state while its
//   message stays on the path.
// - A row's view shows the message it was last given; a realized row is compared in full with the
//   path's message on every change, an unrealized one only by a fingerprint that decides whether
//   its measured height still holds.
// - While the end of the content is in sight, growth keeps it in sight.

#include "Quorl/Transcript/RowStack.hpp"
#include "QuorlCore/Model/Message.hpp"
#include "QuorlCore/Platform/Signal.hpp"
#include "QuorlCore/Rendering/RenderedPassage.hpp"

#include <QAbstractScrollArea>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

class FormulaImages;
class Scheduler;
class Tree;
class Workspace;
class TranscriptHeaderView;

// What one row is given.
struct TranscriptRowSpec {
  Message node;
  double width = 0;
  std::optional<double> maxBlockWidth;
  bool preview = false;
  bool selected = false;
  bool isFirstPrompt = false;
  bool isLast = false;
  std::vector<std::string> matchedText;
  std::optional<RenderedPassage> citedPassage;
};

// Builds the view of a row, and brings an existing one up to date (false: build it anew).
struct TranscriptRowFactory {
  std::function<QWidget*(const TranscriptRowSpec&, QWidget* parent)> make;
  std::function<bool(QWidget*, const TranscriptRowSpec&)> update;
};

class TranscriptView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  // `scheduler` and `formulas` serve the rows' passages and outlive the view.
  TranscriptView(std::shared_ptr<Workspace> workspace, Scheduler& scheduler,
                 FormulaImages* formulas = nullptr, QWidget* parent = nullptr);
  ~TranscriptView() override;

  // The rows are Markdown passages until a factory is set.
  void setRowFactory(TranscriptRowFactory factory);

  const RowStack& stack() const { return stack_; }
  // The message rows that have a view now.
  std::size_t realizedRows() const;
  QWidget* rowView(const std::string& id) const;
  double offset() const;
  void scrollToOffset(double offset);
  void scrollToEnd();
  // The reading column's width for a viewport of `available` points.
  static double columnWidth(double available, double readingWidth);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  bool viewportEvent(QEvent* event) override;

 private:
  struct Realized {
    QPointer<QWidget> view;
    TranscriptRowSpec spec;
    std::uint64_t used = 0;
  };
  struct Fingerprint {
    std::size_t text = 0;
    std::size_t error = 0;
    std::size_t reasoning = 0;
    std::size_t extras = 0;
    RunState state = RunState::complete;
    friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
  };

  static Fingerprint fingerprint(const Message& message);
  void reload();
  void relayout();
  TranscriptRowSpec specFor(std::size_t node) const;
  double estimate(const Message& message) const;
  // Builds, updates and measures the views near the viewport, and places them.
  void placeRows();
  bool realize(std::size_t item);
  void release(std::size_t keepFrom, std::size_t keepTo);
  void updateScrollRange();
  double viewportHeight() const;

  std::shared_ptr<Workspace> workspace_;
  Scheduler& scheduler_;
  FormulaImages* formulas_;
  TranscriptRowFactory factory_;

  // The path shown: valid until the workspace's tree next changes, when `reload` runs.
  std::vector<const Message*> nodes_;
  std::vector<Fingerprint> fingerprints_;
  std::string chat_;
  std::optional<std::string> firstPrompt_;
  RowStack stack_;
  std::map<std::string, Realized> realized_;
  std::uint64_t useClock_ = 0;
  TranscriptHeaderView* header_ = nullptr;
  double width_ = 0;
  double readingWidth_ = 0;
  double offset_ = 0;
  bool atEnd_ = true;
  bool placing_ = false;

  ScopedConnection treeWatch_;
  ScopedConnection editorWatch_;
  ScopedConnection branchWatch_;
  ScopedConnection pickWatch_;
  ScopedConnection prefsWatch_;
};

} // namespace quorl
