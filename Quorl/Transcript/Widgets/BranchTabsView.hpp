#pragma once

// The branch tabs row of a message: one tab per model or edited prompt, segmented tabs as
// capsules, and the add-models button. The list stands at its natural width when it fits and
// scrolls sideways in a `BranchStripView` when it does not. A click switches branch (queued, so
// the row may be rebuilt by the switch without pulling the tab out from under its own event).

#include "Quorl/Transcript/BranchTabs.hpp"
#include "Quorl/Transcript/Widgets/BranchTabButtonView.hpp"

#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QHBoxLayout;

namespace quorl {

class BranchStripView;
class BranchTabMenuTarget;
class Workspace;

class BranchTabsView : public QWidget {
  Q_OBJECT

 public:
  struct Setup {
    Message node;
    // The node's sibling group, the node included.
    std::vector<Message> siblings;
    bool preview = false;
    BranchStripContext strip;
    // The run indicator of a tab's glyph; nothing is drawn there while none is given.
    RunIndicatorFactory runIndicator;
    bool reduceMotion = false;
  };

  BranchTabsView(Workspace& workspace, Setup setup, QWidget* parent = nullptr);
  ~BranchTabsView() override;

  // The row's strip pan (the row's `tabPan`), kept up to date by the strip.
  const TabPan& tabPan() const { return pan_; }
  // The id under which the transcript's viewport finds this strip: the row's message.
  const std::string& markerID() const { return setup_.node.id; }
  // How far the host shifts the view into the card's side padding (negative: leftwards).
  double leadingInset() const { return row_.leadingInset(); }
  bool scrolls() const;
  const std::vector<BranchTabButtonView*>& buttons() const { return buttons_; }
  const std::vector<BranchTabMenuTarget*>& menus() const { return menus_; }
  BranchStripView* strip() const { return strip_; }
  QWidget* addModelsButton() const { return addModels_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int) const override { return BranchTabButtonView::height; }

 Q_SIGNALS:
  void tabPanChanged(quorl::TabPan pan);

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* buildList();
  BranchTabButtonView* addButton(QHBoxLayout* layout, const std::vector<Message>& runs,
                                 const std::string& name, bool segment);
  void click(const BranchTabButton& button, Qt::KeyboardModifiers modifiers);
  void fit();
  std::optional<double> selectedCenter() const;

  std::weak_ptr<Workspace> workspace_;
  Workspace& frame_;
  Setup setup_;
  BranchTabOperations operations_;
  BranchTabRow row_;
  QWidget* list_ = nullptr;
  BranchStripView* strip_ = nullptr;
  QWidget* addModels_ = nullptr;
  std::vector<BranchTabButtonView*> buttons_;
  std::vector<BranchTabMenuTarget*> menus_;
  // The clicked strip's pan this row takes over, read when the row is made.
  std::optional<TabPan> restoring_;
  TabPan pan_;
};

} // namespace quorl
