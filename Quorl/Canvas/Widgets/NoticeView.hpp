#pragma once

// The notice line: a capsule at the top of the pane with the window's notice, at most two lines,
// and an Undo button while a move to the Trash or a branch deletion can be undone. A click on the
// text clears the notice. The capsule comes and goes with the pane's motion; the pane places it.

#include "Quorl/Canvas/NoticeLine.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <QWidget>

#include <memory>
#include <vector>

class QLabel;

namespace quorl {

class HoverButton;
class LayerMotion;
class Workspace;

class NoticeView : public QWidget {
  Q_OBJECT

 public:
  // Clear room above the capsule and on its sides, inside the pane.
  static constexpr int outerTop = 6;
  static constexpr int outerSide = 24;

  explicit NoticeView(std::shared_ptr<Workspace> workspace, QWidget* parent = nullptr);

  void setUndoActions(NoticeLine::Actions actions) { actions_ = std::move(actions); }
  // The pane's width: the capsule's widest, less the outer room.
  void setAvailableWidth(int width);

  QString text() const;
  // The text as shown, cut to two lines.
  QString shownText() const;
  bool offersUndo() const;
  LayerMotion& motion() const { return *motion_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void fitText();

  std::shared_ptr<Workspace> workspace_;
  NoticeLine::Actions actions_;
  QString full_;
  QLabel* label_;
  HoverButton* undo_;
  LayerMotion* motion_;
  int availableWidth_ = 600;
  std::vector<ScopedConnection> watches_;
};

} // namespace quorl
