#pragma once

// The ⌘K drawer's grid, shown in the drawer's place while the drawer is the commands drawer: one
// button per ⌘K command (key cap and title), the export formats under "Export", or the read-only
// keyboard shortcuts, laid out down then across (`CommandGrid`). A button runs its key as if it
// had been typed in the drawer. The grid stands at its natural height when the drawer gives it
// room, and scrolls when it does not.

#include "Quorl/Commands/Command.hpp"
#include "Quorl/Picker/CommandGrid.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QScrollArea;

namespace quorl {

class Workspace;

class CommandGridView : public QWidget {
  Q_OBJECT

 public:
  explicit CommandGridView(std::shared_ptr<Workspace> workspace, QWidget* parent = nullptr);
  ~CommandGridView() override;

  // What the window holds around the workspace (its tabs, clipboard, the ⌘K drawer's flags), for
  // the commands a key runs; without it the grid runs keys with the picker's flags alone.
  void setCommandWindow(std::function<CommandWindow()> around);
  // The program's view of the window around every grid, set once by the application (none
  // clears it); a grid's own `setCommandWindow` wins over it.
  static void setWindowSource(std::function<CommandWindow()> source);

  CommandGrid::Face face() const { return face_; }
  // The cells as laid out now: the choice buttons (their object names are the keys) or the
  // shortcut cells, in order.
  const std::vector<QWidget*>& cells() const { return cells_; }
  // The "Export" heading; none outside the export face.
  QLabel* heading() const { return heading_; }
  QScrollArea& scroller() const { return *scroller_; }
  // Runs the key of a choice, as a click on its button does.
  void runKey(const std::string& key);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  class Content;

  void rebuild();
  void relayout();

  std::shared_ptr<Workspace> workspace_;
  std::function<CommandWindow()> around_;
  CommandGrid::Face face_ = CommandGrid::Face::commands;
  QScrollArea* scroller_;
  Content* content_;
  QLabel* heading_ = nullptr;
  std::vector<QWidget*> cells_;
  std::vector<ScopedConnection> watches_;
};

} // namespace quorl
