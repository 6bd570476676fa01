#pragma once

// A reply's reasoning: the line under its header (instruction, separator, reasoning control) and,
// while open, the reasoning text as a selectable passage. The passage is built when first opened.

#include "Quorl/Transcript/MessageRow.hpp"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

namespace quorl {

class FormulaImages;
class MarkdownTextView;
class PassageSelection;
class Scheduler;
class Workspace;

// The reasoning text of a reply as a selectable passage in the secondary colour: inline Markdown
// only, its line breaks kept (`reasoningMarkdown`).
class ReasoningPassage : public QWidget {
 public:
  ReasoningPassage(std::string messageID, std::weak_ptr<Workspace> workspace, Scheduler& scheduler,
                   FormulaImages* formulas, QWidget* parent = nullptr);
  void setText(std::string text, double width, bool live);
  MarkdownTextView& text() const { return *text_; }
  const std::shared_ptr<PassageSelection>& selection() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::string messageID_;
  std::weak_ptr<Workspace> workspace_;
  // The Markdown the passage renders.
  std::string source_;
  bool live_ = false;
  // The width the text was last laid out at.
  mutable double width_ = 0;
  MarkdownTextView* text_;
};

// The reasoning label with its chevron, turned down while open.
class ReasoningToggle : public QAbstractButton {
 public:
  ReasoningToggle(QString label, QWidget* parent);
  void setOpen(bool open);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class ReasoningSectionView : public QWidget {
 public:
  // Feeds the reasoning text (full text, still writing) to what shows it; the reveal pacer plugs
  // in here. The default shows the text at once, live while writing.
  using Feed = std::function<void(std::string text, bool writing)>;
  using Show = std::function<void(std::string text, bool live)>;
  using RevealFactory = std::function<Feed(Show show)>;

  struct Context {
    std::weak_ptr<Workspace> workspace;
    Scheduler* scheduler = nullptr;
    FormulaImages* formulas = nullptr;
    RevealFactory reveal;
  };

  ReasoningSectionView(const MessageRowInput& row, Context context, QWidget* parent = nullptr);

  const MessageRow::ReasoningLine& line() const { return line_; }
  bool open() const { return open_; }
  void setOpen(bool open);
  // A new text of the same reply while it streams.
  void setMessage(const Message& node);

  ReasoningToggle* toggle() const { return toggle_; }
  ReasoningPassage* passage() const { return passage_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

  std::function<void()> heightChanged;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  int lineHeight() const;

  MessageRow::ReasoningLine line_;
  Message node_;
  bool preview_ = false;
  Context context_;
  std::vector<QWidget*> items_;
  ReasoningToggle* toggle_ = nullptr;
  QPointer<ReasoningPassage> passage_;
  Feed feed_;
  bool open_ = false;
};

} // namespace quorl
