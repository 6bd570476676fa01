#pragma once

// A tab's chat pane: the open chat's transcript. The composer and the mode line join it later.

#include <QWidget>

#include <memory>

namespace quorl {

class FormulaImages;
class TranscriptView;
class Workspace;

class TabCanvas : public QWidget {
  Q_OBJECT

 public:
  explicit TabCanvas(std::shared_ptr<Workspace> workspace, QWidget* parent = nullptr);

  TranscriptView& transcript() const { return *transcript_; }

  // The application's formula images, which every pane's passages draw with; none until the
  // application sets them.
  static void setFormulas(FormulaImages* formulas);

 private:
  TranscriptView* transcript_;
};

} // namespace quorl
