#pragma once

// A tab's chat pane: the open chat's transcript with the bottom bar under it (the composer row
// and the mode line, or the Trash bar), the inspector layer at the column's side, and the four
// layers over the whole pane: the drawer, the detail panel's sheet, the lightbox and the notice
// line, in that order from below. While two replies are compared, the comparison stands in the
// transcript's place, clear of the open inspector; while the drawer previews a chat, a second,
// read-only transcript of that chat does. The open chat's transcript then stands by, hidden but
// whole, and shows again where it was. The pane computes the reading column on every layout and
// hands it to its parts.
//
// What other views fill in is installed here: the composer, the Trash bar, the iCloud notice, the
// inspector's rows, the drawer's content, the detail panel's content, the comparison, the mode
// line's items (`modeLine()`) and what the notice's Undo runs.

#include "Quorl/Canvas/BottomBar.hpp"
#include "Quorl/Canvas/NoticeLine.hpp"
#include "Quorl/Canvas/ReadingColumn.hpp"
#include "Quorl/Canvas/Widgets/DrawerLayerView.hpp"
#include "Quorl/Canvas/Widgets/SheetLayerView.hpp"
#include "Quorl/Look/Widgets/NextTurn.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <QPointer>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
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
  static FormulaImages* formulas();

  // Builds the view comparing two replies (the current one first) as a child of `parent`.
  using ComparisonFactory = std::function<QWidget*(const std::string& current,
                                                   const std::string& other, QWidget* parent)>;

  TranscriptView& transcript() const { return *transcript_; }
  // The transcript of the chat the drawer previews; hidden while there is none.
  TranscriptView& previewTranscript() const { return *preview_; }
  BottomBarView& bottomBar() const { return *bottomBar_; }
  InspectorLayerView& inspectorLayer() const { return *inspector_; }
  DrawerLayerView& drawerLayer() const { return *drawer_; }
  SheetLayerView& sheetLayer() const { return *sheet_; }
  // The comparison shown in the transcript's place; none while no replies are compared.
  QWidget* comparison() const { return comparison_; }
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
  // Builds the detail panel's content for the workspace's panel.
  void setDetailPanel(SheetLayerView::Factory factory);
  // Builds the comparison of the workspace's two replies.
  void setComparison(ComparisonFactory factory);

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
  TranscriptView* preview_;
  // The id of the preview shown, so that other changes leave the preview as it is.
  std::optional<std::string> previewShown_;
  BottomBarView* bottomBar_;
  InspectorLayerView* inspector_;
  DrawerLayerView* drawer_;
  SheetLayerView* sheet_;
  ComparisonFactory comparisonFactory_;
  QPointer<QWidget> comparison_;
  std::optional<std::pair<std::string, std::string>> compared_;
  LightboxView* lightbox_;
  NoticeView* notice_;
  ModeLineItemsView* modeLineItems_ = nullptr;
  TrashBarView* trashBar_ = nullptr;
  ReadingColumn column_;
  bool cloudStorageFull_ = false;
  // The store's replica is bound to the offer and the notice once.
  bool cloudBound_ = false;
  Observable<bool> latestBelow_{false};
  Observable<std::size_t> requests_{1};
  std::vector<ScopedConnection> watches_;
  // The inspector's rows changed their height: the layer is placed again once they are laid out.
  NextTurn placeInspector_{this, [this] { relayout(); }};
};

} // namespace quorl
