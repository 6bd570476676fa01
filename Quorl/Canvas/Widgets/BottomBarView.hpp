#pragma once

// The band at the foot of the chat pane, as `BottomBar` decides it: the iCloud notice, the Trash
// bar, or the composer row (the tags in the left margin, the composer in the column) over the
// mode line, all laid out in the reading column. The notice, the Trash bar and the composer are
// widgets the window installs; the mode line's items are added to `modeLine()`. Behind the band
// lie the paper colour and a click surface that locates no message.

#include "Quorl/Canvas/BottomBar.hpp"
#include "Quorl/Canvas/ReadingColumn.hpp"
#include "Quorl/Canvas/TagsButton.hpp"

#include <QPointer>
#include <QWidget>

namespace quorl {

class MessageHitRegionView;
class ModeLineView;
class TagsButtonView;
class Workspace;

class BottomBarView : public QWidget {
  Q_OBJECT

 public:
  explicit BottomBarView(Workspace& workspace, QWidget* parent = nullptr);

  void setColumn(const ReadingColumn& column);
  void setDecision(const BottomBar& decision);
  const BottomBar& decision() const { return decision_; }

  // Each takes the widget as its child; none empties the slot.
  void setComposer(QWidget* composer);
  void setTrashBar(QWidget* trashBar);
  void setCloudNotice(QWidget* notice);
  QWidget* composer() const { return composer_; }
  QWidget* trashBar() const { return trashBar_; }
  QWidget* cloudNotice() const { return cloudNotice_; }

  // The open chat's tags, shown left of the composer.
  void setTags(const TagsButton& tags);
  ModeLineView& modeLine() const { return *modeLine_; }
  TagsButtonView& tagsButton() const { return *tags_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void adopt(QPointer<QWidget>& slot, QWidget* widget);
  // Places every part at `width`; returns the band's height.
  int place(int width, bool apply) const;
  void relayout();

  ReadingColumn column_;
  BottomBar decision_;
  QPointer<QWidget> composer_;
  QPointer<QWidget> trashBar_;
  QPointer<QWidget> cloudNotice_;
  TagsButtonView* tags_;
  ModeLineView* modeLine_;
  MessageHitRegionView* region_;
};

} // namespace quorl
