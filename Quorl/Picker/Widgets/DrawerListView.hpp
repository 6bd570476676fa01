#pragma once

// The drawer's list: the rows of the open drawer painted in one scrolling view, only those in
// sight, with their headings, marks, icons, stars and stamps as `RowLook` lays them out. Clicks,
// ticks, stars, menus and the pointer go to `RowActions` and `RowHover`; the list sizes itself as
// `ModelListLayout` says (capped, shrinking to its content) and fades an edge while rows hide
// beyond it.
//
// Invariants kept here:
// - The rows are read afresh from the workspace on every change it announces; the list keeps
//   only their vertical offsets, rebuilt with them.
// - Painting and hit testing cost the rows in sight, not the whole list.

#include "Quorl/Look/Widgets/NextTurn.hpp"
#include "Quorl/Picker/DrawerPane.hpp"
#include "Quorl/Workspace/ChoiceRow.hpp"
#include "Quorl/Workspace/DrawerLayout.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "QuorlCore/Platform/Signal.hpp"

#include <QAbstractScrollArea>
#include <QFont>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

class DrawerListView : public QAbstractScrollArea {
 public:
  DrawerListView(const std::shared_ptr<Workspace>& workspace, Drawer::Kind kind,
                 QWidget* parent = nullptr);

  const std::vector<ChoiceRow>& rows() const { return rows_; }
  const RowHover& hover() const { return hover_; }
  // The row's rectangle in the viewport (headings excluded); empty outside the rows.
  QRect rowRect(int index) const;
  // The tick's and the star's rectangles in the viewport; empty where the row has none.
  QRect tickRect(int index) const;
  QRect starRect(int index) const;
  // The content's height and the list's bounds as last measured.
  double contentHeight() const { return content_; }
  const ModelListLayout::Bounds& bounds() const { return bounds_; }
  // What a palette row's ⌘K question and a model's id copy do; the pane installs them.
  void setCanTakeKey(std::function<bool(const std::string&)> canTakeKey);
  void setAskKey(std::function<void(const std::string&)> askKey);
  // The list moved under a resting pointer: rows hover again only once it moves.
  void parkPointer();
  // Reads the rows again once the current event is handled: the changes one key causes (query,
  // highlight, hints) cost one rebuild. `reloadNow` reads them at once.
  void reload();
  void reloadNow();
  // Brings a row into view: the first with the list's top padding, the others by the least move.
  void scrollToRow(int index, bool toTop = false);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void tagMenu(const ChoiceRow& row, const QPoint& at);
  struct Fonts {
    QFont title;
    QFont small;
    QFont heading;
    QFont partial;
    QFont empty;
    QFont cap;
    int titleHeight = 0;
    int smallHeight = 0;
    int headingHeight = 0;
    int partialHeight = 0;
  };
  void restyle();
  void layoutRows();
  void updateBounds();
  void rowChanged();
  void setHovered(const std::optional<std::string>& previous);
  int rowAt(int y) const;
  RowHover::Point pointer() const;
  bool active(int index) const;
  int contentY(int index) const;
  void paintRow(class QPainter& painter, int index, const QRect& rect);
  void paintEmpty(class QPainter& painter);
  QRect emptyButtonRect() const;

  std::shared_ptr<Workspace> workspace_;
  Drawer::Kind kind_;
  std::vector<ChoiceRow> rows_;
  // Per row: the top of its headings and of the row itself, in content coordinates.
  std::vector<int> tops_;
  std::vector<int> rowTops_;
  std::vector<int> rowHeights_;
  std::vector<RowLook> looks_;
  double content_ = 0;
  ModelListLayout layout_;
  ModelListLayout::Bounds bounds_;
  Fonts fonts_;
  RowHover hover_;
  std::optional<RowHover::Point> lastPointer_;
  QTimer dwell_;
  bool searchSelecting_ = false;
  NextTurn reloadLater_{this, [this] { reloadNow(); }};
  std::function<bool(const std::string&)> canTakeKey_;
  std::function<void(const std::string&)> askKey_;
  std::vector<ScopedConnection> watches_;
};

} // namespace quorl
