#pragma once

// Two replies side by side in place of the transcript (one above the other when the pane is too
// narrow for two columns of 40 characters), each with its model's icon, label and status over its
// answer, under a "Compare replies" heading with "Done". The comparison ends itself as soon as
// the two replies are no longer both in the window's chat. The decisions are `ReplyComparison`'s.

#include "QuorlCore/Model/Message.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace quorl {

class FormulaImages;
class MarkdownTextView;
class Scheduler;
class Workspace;

class ComparisonPaneView : public QWidget {
  Q_OBJECT

 public:
  // Builds the row of a reply's generated pictures; none leaves them out.
  using Pictures = std::function<QWidget*(const std::vector<std::string>& ids, QWidget* parent)>;

  ComparisonPaneView(std::shared_ptr<Workspace> workspace, Message reply,
                     std::optional<std::string> modelName, Scheduler& scheduler,
                     FormulaImages* formulas, Pictures pictures, QWidget* parent = nullptr);

  const Message& reply() const { return reply_; }
  // Shows the reply as it is now (a streaming reply grows).
  void setReply(Message reply, std::optional<std::string> modelName);
  // Lays the pane out again for new preferences or colours.
  void refresh() { fill(); }

  QLabel& label() const { return *label_; }
  QLabel& status() const { return *status_; }
  // None for a reply without an error.
  QLabel* error() const { return error_; }
  // None for a reply without answer text.
  MarkdownTextView* text() const { return text_; }
  QWidget* pictures() const { return pictures_; }
  QScrollArea& scroller() const { return *scroller_; }
  // The width of the text column as laid out now.
  double columnWidth() const { return columnWidth_; }
  // The content has scrolled under the pane's top edge.
  bool scrolled() const { return scrolled_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  class Shade;

  void fill();
  void relayout();

  std::shared_ptr<Workspace> workspace_;
  Message reply_;
  std::optional<std::string> modelName_;
  Scheduler& scheduler_;
  FormulaImages* formulas_;
  Pictures picturesFactory_;
  QWidget* header_;
  QWidget* icon_ = nullptr;
  QLabel* label_;
  QLabel* status_;
  QScrollArea* scroller_;
  QWidget* column_;
  QVBoxLayout* columnLayout_;
  QWidget* pictures_ = nullptr;
  MarkdownTextView* text_ = nullptr;
  QLabel* error_ = nullptr;
  Shade* shade_;
  double columnWidth_ = 1;
  bool scrolled_ = false;
  std::vector<std::string> shownPictures_;
};

class ReplyComparisonView : public QWidget {
  Q_OBJECT

 public:
  ReplyComparisonView(std::shared_ptr<Workspace> workspace, std::string current, std::string other,
                      Scheduler& scheduler, FormulaImages* formulas,
                      ComparisonPaneView::Pictures pictures = {}, QWidget* parent = nullptr);
  ~ReplyComparisonView() override;

  const std::vector<ComparisonPaneView*>& panes() const { return panes_; }
  QPushButton& doneButton() const { return *done_; }
  QLabel& heading() const { return *heading_; }
  // The rule between the two panes.
  QWidget& divider() const { return *divider_; }
  bool sideBySide() const { return sideBySide_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void follow();
  void relayout();
  void close();

  std::shared_ptr<Workspace> workspace_;
  std::string current_;
  std::string other_;
  Scheduler& scheduler_;
  FormulaImages* formulas_;
  ComparisonPaneView::Pictures pictures_;
  QWidget* headerRow_;
  QLabel* heading_;
  QPushButton* done_;
  QWidget* rule_;
  QWidget* area_;
  QWidget* divider_;
  std::vector<ComparisonPaneView*> panes_;
  bool sideBySide_ = true;
  bool closing_ = false;
  std::vector<ScopedConnection> watches_;
};

} // namespace quorl
