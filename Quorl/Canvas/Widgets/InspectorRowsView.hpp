#pragma once

// The inspector's column of rows for one window's workspace: what the next send will use, each row
// opening its drawer, the web row toggling web search at once. Rebuilt when the draft, the
// connections or the tool servers change.

#include "Quorl/Canvas/InspectorRows.hpp"
#include "Quorl/Look/Widgets/NextTurn.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <QWidget>

#include <memory>
#include <vector>

class QVBoxLayout;

namespace quorl {

class PaneRowView;
class Workspace;

class InspectorRowsView : public QWidget {
  Q_OBJECT

 public:
  explicit InspectorRowsView(std::shared_ptr<Workspace> workspace, QWidget* parent = nullptr);
  ~InspectorRowsView() override;

  // Reads the window again now.
  void refresh();
  const std::vector<InspectorRow>& rows() const { return rows_; }
  const std::vector<PaneRowView*>& rowViews() const { return views_; }

 private:
  void rebuild();

  std::shared_ptr<Workspace> workspace_;
  std::vector<InspectorRow> rows_;
  std::vector<PaneRowView*> views_;
  QVBoxLayout* column_;
  NextTurn later_{this, [this] { refresh(); }};
  std::vector<ScopedConnection> watches_;
};

} // namespace quorl
