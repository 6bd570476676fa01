#pragma once

// Fills a mode line with its items for one window's workspace and keeps them current: the mode
// badge, the spend figures, the jump to the latest output, the reply or edit banner, the recipe
// chips (while the inspector is hidden), the warnings chip with its popover and the requests menu.
// What the pane owns (newer output below, a previewed chat) it hands in through the setters.

#include "Quorl/Canvas/ModeLineItems.hpp"
#include "Quorl/Look/Widgets/NextTurn.hpp"

#include "QuorlCore/Platform/Signal.hpp"

#include <QObject>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class QFrame;
class QLabel;
class QMenu;

namespace quorl {

class ChipButton;
class ModeLineView;
class SpendItemsView;
class TargetBannerView;
class CautionListView;
class Workspace;

class ModeLineItemsView : public QObject {
  Q_OBJECT

 public:
  ModeLineItemsView(std::shared_ptr<Workspace> workspace, ModeLineView* line);
  ~ModeLineItemsView() override;

  void setLatestBelow(bool below);
  void setPreviewOpen(bool open);
  // The requests one send makes, when the pane counts them; otherwise counted from the draft.
  void setRequests(std::optional<std::size_t> requests);
  // Reads the window again now (changes are otherwise gathered and applied once per turn of the
  // event loop).
  void refresh();

  // The control of an item kind (a chip, the badge, the banner, the spend figures).
  QWidget* control(ModeLineChip::Kind kind) const;
  ChipButton* chip(ModeLineChip::Kind kind) const;
  TargetBannerView* banner() const { return banner_; }
  SpendItemsView* spend() const { return spend_; }
  // The cautions' popover; shown while the window's warnings are.
  QFrame* warningsPopover() const { return popover_; }
  CautionListView* cautionList() const { return cautionList_; }
  // The requests menu as a click builds it.
  QMenu* buildRequestsMenu(QWidget* parent) const;

 private:
  void showPopover(bool shown);

  std::shared_ptr<Workspace> workspace_;
  ModeLineView* line_;
  bool latestBelow_ = false;
  bool previewOpen_ = false;
  std::optional<std::size_t> requests_;
  NextTurn later_{this, [this] { refresh(); }};

  QLabel* badge_;
  SpendItemsView* spend_;
  TargetBannerView* banner_;
  QWidget* trailing_;
  std::map<ModeLineChip::Kind, ChipButton*> chips_;
  QFrame* popover_;
  CautionListView* cautionList_;
  std::vector<ScopedConnection> watches_;
};

} // namespace quorl
