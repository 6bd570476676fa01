#pragma once

// The picker drawer's pane: the head (the kind's symbol, the search field, the head's controls),
// the add-models bar, the list and the line of key hints; or, for the instruction editor, its
// name, its text area and its buttons. It is what the drawer layer shows for every kind but the
// command grid, and it rebuilds nothing but what changed: texts and controls are recomputed from
// the window's state (`DrawerPane`, `DrawerHead`, `DrawerHints`) whenever that state announces a
// change.

#include "Quorl/Look/Widgets/NextTurn.hpp"
#include "Quorl/Look/Widgets/SharedViews.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <memory>
#include <vector>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace quorl {

class DrawerHintLineView;
class DrawerListView;
class ModalTextView;
class PickerFieldView;
class PickerSymbolView;

class PickerDrawerView : public PaneFrame {
  Q_OBJECT

 public:
  PickerDrawerView(const std::shared_ptr<Workspace>& workspace, const Drawer& drawer,
                   QWidget* parent = nullptr);

  // The drawer layer's factory: the command grid for the ⌘K drawer, the pane for every other kind.
  static QWidget* make(const std::shared_ptr<Workspace>& workspace, const Drawer& drawer,
                       QWidget* parent);

  PickerFieldView* field() const { return field_; }
  DrawerListView* list() const { return list_; }
  DrawerHintLineView* hints() const { return hints_; }
  QWidget* answeringBar() const { return bar_; }
  ModalTextView* instructionText() const { return text_; }
  QWidget* headControls() const { return controls_; }
  // The instruction editor's buttons, in their order.
  const std::vector<class QAbstractButton*>& editorButtons() const { return editorButtons_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void buildHead(QVBoxLayout* column);
  void buildEditor(QVBoxLayout* column);
  // Once the current event is handled: the many changes of one key cost one pass.
  void refresh();
  void refreshNow();
  void refreshControls();
  void refreshBar();
  void refreshEditorButtons();
  void queryChanged();
  void confirmTagDeletion();
  void special(int action);

  std::shared_ptr<Workspace> workspace_;
  Drawer drawer_;
  PickerSymbolView* symbol_ = nullptr;
  PickerFieldView* field_ = nullptr;
  QWidget* controls_ = nullptr;
  QHBoxLayout* controlsRow_ = nullptr;
  QWidget* bar_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  DrawerListView* list_ = nullptr;
  DrawerHintLineView* hints_ = nullptr;
  QLabel* editorTitle_ = nullptr;
  ModalTextView* text_ = nullptr;
  QWidget* editorButtonsRow_ = nullptr;
  std::vector<class QAbstractButton*> editorButtons_;
  std::vector<ScopedConnection> watches_;
  bool refreshing_ = false;
  NextTurn refreshLater_{this, [this] { refreshNow(); }};
  std::string controlsKey_;
  std::string barKey_;
  std::string editorKey_;
};

} // namespace quorl
