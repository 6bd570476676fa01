#pragma once

// A tab's chat pane: the open chat's transcript with the bottom bar under it (the composer row
// and the mode line, or the Trash bar), the inspector layer at the column's side, and the three
// layers over the whole pane: the drawer, the lightbox and the notice line, in that order from
// below. The pane computes the reading column on every layout and hands it to its parts.
//
// What other views fill in is installed here: the composer, the Trash bar, the iCloud notice, the
// inspector's rows, the drawer's content, the mode line's items (`modeLine()`) and what the
// notice's Undo runs.

#include "Quorl/Canvas/BottomBar.hpp"
#include "Quorl/Canvas/NoticeLine.hpp"
#include "Quorl/Canvas/ReadingColumn.hpp"
#include "Quorl/Canvas/Widgets/DrawerLayerView.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <QWidget>

#include <cstddef>
#include <memory>
#include <vector>

namespace quorl {

class BottomBarView;
class FormulaImages;
class InspectorLayerView;
class LightboxView;
class ModeLineItemsView;
class ModeLineView;
class NoticeView;
class TranscriptView;
class TrashBarView;
class Workspace;

class CanvasView : public QWidget {
  Q_OBJECT

 public:
  explicit CanvasView(std::shared_ptr<Workspace> workspace, QWidget* parent = nullptr);
  ~CanvasView() override;

  // The application's formula images, which every pane's passages draw with; none until the
  // application sets them.
  static void setFormulas(FormulaImages* formulas);

  TranscriptView& transcript() const { return *transcript_; }
  BottomBarView& bottomBar() const { return *bottomBar_; }
  InspectorLayerView& inspectorLayer() const { return *inspector_; }
  DrawerLayerView& drawerLayer() const { return *drawer_; }
  LightboxView& lightbox() const { return *lightbox_; }
  NoticeView& noticeLine() const { return *notice_; }
  const ReadingColumn& column() const { return column_; }

  // ---- What other views install

  // The mode line's container; its items are added to it.
  ModeLineView& modeLine() const;
  // The composer, in the column right of the tags. The pane takes it.
  void setComposer(QWidget* composer);
  // Shown in place of the composer row and the mode line while the chat is in the Trash.
  void setTrashBar(QWidget* trashBar);
  // The iCloud storage notice above the bar, shown while `setCloudStorageFull(true)`.
  void setCloudNotice(QWidget* notice);
  void setCloudStorageFull(bool full);
  // The inspector's rows.
  void setInspectorRows(QWidget* rows);
  // Builds the open drawer's content.
  void setDrawerContent(DrawerLayerView::Factory factory);
  // What the notice's Undo runs.
  void setNoticeUndo(NoticeLine::Actions actions);

  // ---- What the mode line's items read

  // The latest output lies below the visible part of the transcript; the transcript sets it.
  const Observable<bool>& latestBelow() const { return latestBelow_; }
  void setLatestBelow(bool below) { latestBelow_.set(below); }
  // The requests one send of the draft makes: the combinations of its recipe.
  const Observable<std::size_t>& requestsPerSend() const { return requests_; }
  // The open drawer's height plus 16, 0 while closed.
  const Observable<double>& pickerHeight() const { return drawer_->pickerHeight(); }

  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refresh();
  void relayout();

  std::shared_ptr<Workspace> workspace_;
  TranscriptView* transcript_;
  BottomBarView* bottomBar_;
  InspectorLayerView* inspector_;
  DrawerLayerView* drawer_;
  LightboxView* lightbox_;
  NoticeView* notice_;
  ModeLineItemsView* modeLineItems_ = nullptr;
  TrashBarView* trashBar_ = nullptr;
  ReadingColumn column_;
  bool cloudStorageFull_ = false;
  Observable<bool> latestBelow_{false};
  Observable<std::size_t> requests_{1};
  std::vector<ScopedConnection> watches_;
};

} // namespace quorl
