/*
 * Lays out, paints and handles input for a drawer's list, drawing the rows itself instead of
 * keeping a widget for each. `reloadNow` takes the rows from the workspace, and `layoutRows` turns
 * them into parallel arrays of looks, tops and heights, which painting, hit testing and scrolling
 * read by the same index. Changes in the picker and the store mostly ask for a reload through
 * `reloadLater_`, while a moved highlight is laid out at once. The hovered row lives in `hover_`;
 * whoever changes it passes the earlier row to `setHovered`.
 */
#include "Quorl/Picker/Widgets/DrawerListView.hpp"

#include "Quorl/Look/ViewStyles.hpp"
#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Look/Widgets/SharedViews.hpp"
#include "Quorl/Picker/TagRowActions.hpp"
#include "Quorl/Picker/Widgets/PickerSymbolView.hpp"
#include "Quorl/Transcript/Widgets/ModelIcon.hpp"
#include "Quorl/Workspace/Drawers.hpp"
#include "Quorl/Workspace/LibraryReload.hpp"
#include "Quorl/Workspace/PickerState.hpp"
#include "Quorl/Workspace/Ports.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Store/ChatDays.hpp"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCursor>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QInputDialog>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace quorl {

namespace {

using Kind = Drawer::Kind;

QColor role(Palette::Role r) {
  return Appearance::color(r);
}

// Scales the alpha the colour already has instead of replacing it: 0.5 faded by 0.4 gives 0.2.
QColor faded(QColor color, double opacity) {
  color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
  return color;
}

// The heading's serif at the interface size.
QFont serifFont(double size) {
  QFont font(QStringLiteral("serif"));
  font.setStyleHint(QFont::Serif);
  font.setItalic(true);
  font.setWeight(QFont::DemiBold);
  Appearance::setDesignSize(font, size);
  return font;
}

// The interface size the user chose, as the look scales 13.
double interfaceSize() {
  return Appearance::designSize(Appearance::interfaceFont(13));
}

// Line breaks become spaces so that the text stays on one line. A negative width, which a very
// narrow row can produce, counts as zero.
QString elided(const QFontMetrics& metrics, const std::string& text, int width) {
  QString line = QString::fromStdString(text);
  line.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return metrics.elidedText(line, Qt::ElideRight, std::max(width, 0));
}

} // namespace

// The hover starts from the cursor's place in screen coordinates, the same system that `pointer`
// and `mouseMoveEvent` use, so the points can be compared.
DrawerListView::DrawerListView(const std::shared_ptr<Workspace>& workspace, Kind kind,
                               QWidget* parent)
    : QAbstractScrollArea(parent), workspace_(workspace),
      kind_(kind), layout_{.limit = DrawerPane::listLimit(kind)},
      hover_(RowHover::Point{QCursor::pos().x() * 1.0, QCursor::pos().y() * 1.0}) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  viewport()->setMouseTracking(true);
  viewport()->setAutoFillBackground(false);
  setAttribute(Qt::WA_TranslucentBackground);
  viewport()->setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::NoFocus);
  setAccessibleName(QStringLiteral("Choices"));
  dwell_.setSingleShot(true);
  dwell_.setInterval(RowHover::dwellMilliseconds);
  // The row is looked up again when the timer fires, because the hover may have ended or the row
  // may have no target by then.
  connect(&dwell_, &QTimer::timeout, this, [this] {
    const std::optional<std::string>& hovered = hover_.hoveredRow();
    if (!hovered) return;
    if (const auto index = RowHover::dwellTarget(*workspace_, kind_, *hovered)) {
      workspace_->drawers().highlightRow(*index);
    }
  });
  connect(&ApplicationLook::shared(), &ApplicationLook::changed, this, [this] {
    // The fonts and their heights must be renewed first, as the layout is computed from them.
    restyle();
    layoutRows();
  });

  PickerState& picker = workspace_->picker();
  WorkspaceStore& store = workspace_->store();
  const auto again = [this](const auto&) { reload(); };
  watches_.push_back(picker.query().changed.connect(again));
  watches_.push_back(picker.search().changed.connect(again));
  watches_.push_back(picker.searchSelections().changed.connect(again));
  watches_.push_back(picker.allModels().changed.connect([this](const auto&) {
    // Reloads at once instead of asking for it, because the scroll that follows needs the tops of
    // the new rows.
    reloadNow();
    // Between the favourites and the catalogue, the highlighted model comes to the top.
    if (kind_ == Kind::models) scrollToRow(workspace_->picker().row().get(), true);
  }));
  watches_.push_back(picker.lead().changed.connect(again));
  watches_.push_back(picker.asked().changed.connect(again));
  watches_.push_back(workspace_->draft().changed.connect(again));
  watches_.push_back(store.favorites().changed.connect(again));
  watches_.push_back(store.catalog().changed.connect(again));
  watches_.push_back(store.tagIndex().changed.connect(again));
  watches_.push_back(picker.row().changed.connect([this](const auto&) { rowChanged(); }));
  // The order matters: the layout inside `reloadNow` reads the heights measured here, and
  // scrolling reads the tops that the layout sets.
  restyle();
  reloadNow();
  scrollToRow(picker.row().get());
}

void DrawerListView::setCanTakeKey(std::function<bool(const std::string&)> canTakeKey) {
  canTakeKey_ = std::move(canTakeKey);
}

void DrawerListView::setAskKey(std::function<void(const std::string&)> askKey) {
  askKey_ = std::move(askKey);
}

// Fonts and line heights are kept here so that layout and painting work from the same numbers.
void DrawerListView::restyle() {
  fonts_.title = Appearance::interfaceFont(13);
  fonts_.small = Appearance::interfaceFont(11);
  fonts_.partial = Appearance::interfaceFont(11, FontWeight::medium);
  fonts_.cap = Appearance::interfaceFont(KeyCap::fontSize, FontWeight::medium);
  fonts_.heading = serifFont(interfaceSize());
  // Keeps the proportion of 14 to 13 at the user's size: at 13 the empty text is 14, at 26 it is
  // 28.
  fonts_.empty = serifFont(14 * interfaceSize() / 13);
  fonts_.titleHeight = QFontMetrics(fonts_.title).height();
  fonts_.smallHeight = QFontMetrics(fonts_.small).height();
  fonts_.headingHeight = QFontMetrics(fonts_.heading).height();
  fonts_.partialHeight = QFontMetrics(fonts_.partial).height();
}

void DrawerListView::parkPointer() {
  // Copied, not referenced, because parking may change the hovered row and `setHovered` needs the
  // old one to compare with.
  const std::optional<std::string> before = hover_.hoveredRow();
  hover_.park(pointer());
  setHovered(before);
}

void DrawerListView::reload() {
  reloadLater_.request();
}

void DrawerListView::reloadNow() {
  // This call does the work of a waiting request, so the request is dropped. The rows and
  // `searchSelecting_` must both be new before the layout, which builds each look from them.
  reloadLater_.cancel();
  rows_ = workspace_->drawers().choices();
  searchSelecting_ = !workspace_->picker().searchSelections().get().empty();
  layoutRows();
}

// Works down the list in content coordinates, where 0 is the top of the unscrolled list. The
// scroll offset is taken off later, in `rowRect` and in painting, so scrolling needs no new
// layout.
void DrawerListView::layoutRows() {
  const std::size_t count = rows_.size();
  looks_.resize(count);
  tops_.resize(count);
  rowTops_.resize(count);
  rowHeights_.resize(count);
  const int row = workspace_->picker().row().get();
  const std::optional<std::string>& hovered = hover_.hoveredRow();
  double y = RowLook::listPadding;
  for (std::size_t i = 0; i < count; ++i) {
    // A row counts as active when it is highlighted or hovered, the same test as in `active`,
    // which `setHovered` uses to renew single looks.
    const bool isActive = static_cast<int>(i) == row || (hovered && *hovered == rows_[i].id);
    looks_[i] = RowLook::of(kind_, rows_, i, isActive, searchSelecting_);
    const RowLook& look = looks_[i];
    // `tops_` marks where a row's headings begin and `rowTops_` where its body begins; without
    // headings they are equal. Scrolling up to a row uses the first so that its headings show too,
    // and hit testing uses the second.
    tops_[i] = static_cast<int>(y);
    if (look.dayHeading) {
      y += look.dayHeadingTop + fonts_.headingHeight + RowLook::dayHeadingBelow;
    }
    if (look.partialHeading) y += RowLook::partialHeadingTop + fonts_.partialHeight;
    const int text = fonts_.titleHeight + (look.detailLine ? 2 + fonts_.smallHeight : 0);
    // The text with its padding can push a row beyond its minimum. A title of 17 and a detail line
    // of 14 make 17 + 2 + 14 = 33; with a padding of 5 and a minimum of 34 the row is 43 high.
    const int height =
        static_cast<int>(std::max<double>(look.minHeight, text + 2 * look.verticalPadding));
    rowTops_[i] = static_cast<int>(y);
    rowHeights_[i] = height;
    y += height + (i + 1 < count ? RowLook::rowSpacing : 0);
  }
  // An empty list still reserves one line, by the same formula that `paintEmpty` uses for its
  // height.
  if (count == 0) y += std::max(34, QFontMetrics(fonts_.empty).height() + 12);
  y += RowLook::listPadding;
  const double previous = content_;
  content_ = std::ceil(y);
  QScrollBar* bar = verticalScrollBar();
  bar->setSingleStep(34);
  bar->setPageStep(std::max(viewport()->height(), 1));
  // Content 500 high in a viewport of 300 scrolls from 0 to 200; content that fits gets an empty
  // range. Setting the range also pulls the value back inside it, so `updateBounds` must come
  // afterwards.
  bar->setRange(0, std::max(0, static_cast<int>(content_) - viewport()->height()));
  updateBounds();
  // The parent layout is told only when the height differs. Its answer may be a resize, which runs
  // this method again, and the unchanged height then ends the round.
  if (previous != content_) updateGeometry();
  viewport()->update();
}

// Works out which edges have rows hidden beyond them, for the fades. It runs after each scroll and
// each layout, since either can change the answer.
void DrawerListView::updateBounds() {
  const double top = verticalScrollBar()->value();
  const ModelListLayout::Bounds next =
      ModelListLayout::measure(content_, top, top + viewport()->height());
  if (next == bounds_) return;
  bounds_ = next;
  viewport()->update();
}

// The width is ignored because rows shorten their text instead of wrapping it. With a limit of
// 340, content of 500 gives 340 and content of 200 gives 200; without a limit the full content
// height is returned.
int DrawerListView::heightForWidth(int) const {
  const std::optional<double> most = layout_.maxHeight(ModelListLayout::Bounds{.height = content_});
  return static_cast<int>(most ? std::min(*most, content_) : content_);
}

QSize DrawerListView::sizeHint() const {
  return {400, heightForWidth(400)};
}

QSize DrawerListView::minimumSizeHint() const {
  // Room for a 34-point line and the padding, but not more than the list would ask for anyway.
  return {120, std::min(heightForWidth(400), 34 + 2 * static_cast<int>(RowLook::listPadding))};
}

void DrawerListView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  layoutRows();
}

// Repaints the whole viewport instead of shifting its pixels, because the fades stay at the edges
// while the rows move under them.
void DrawerListView::scrollContentsBy(int, int) {
  updateBounds();
  viewport()->update();
}

// The index must be valid; `rowRect` and `scrollToRow` check it before they call this.
int DrawerListView::contentY(int index) const {
  return rowTops_[static_cast<std::size_t>(index)];
}

// Gives the row's body in viewport coordinates, without its headings. An index out of range gives
// an empty rectangle, which the tick and star rectangles pass on.
QRect DrawerListView::rowRect(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= rows_.size()) return {};
  const int pad = static_cast<int>(RowLook::listPadding);
  return QRect(pad, contentY(index) - verticalScrollBar()->value(), viewport()->width() - 2 * pad,
               rowHeights_[static_cast<std::size_t>(index)]);
}

// Empty for a row without a mark. An empty rectangle contains no point, so the tooltip code can
// test it for each row without asking first.
QRect DrawerListView::tickRect(int index) const {
  const QRect row = rowRect(index);
  if (row.isEmpty() || looks_[static_cast<std::size_t>(index)].mark == RowLook::Mark::none) {
    return {};
  }
  const int x = row.left() + static_cast<int>(RowLook::horizontalPadding);
  // The tick's hit area reaches 7 points beside and 5 above and below its 16-point frame.
  return QRect(x - 7, row.center().y() - 8 - 5, 16 + 14, 16 + 10);
}

QRect DrawerListView::starRect(int index) const {
  const QRect row = rowRect(index);
  if (row.isEmpty() || !looks_[static_cast<std::size_t>(index)].star) return {};
  const int right = row.right() - static_cast<int>(RowLook::horizontalPadding);
  // `right` is the last pixel inside, hence the 1: with `right` at 380 the star covers 357 to 380,
  // which is 24 pixels.
  return QRect(right - 24 + 1, row.center().y() - 12, 24, 24);
}

// Finds the last row that starts at or above the point, then checks that the point is not past its
// end. With rows at 10 and 50, each 36 high, 30 gives row 0, while 48 falls in the gap and gives
// -1. Headings and the list's padding also give -1. The horizontal position is not considered.
int DrawerListView::rowAt(int y) const {
  const int at = y + verticalScrollBar()->value();
  const auto after = std::upper_bound(rowTops_.begin(), rowTops_.end(), at);
  if (after == rowTops_.begin()) return -1;
  const int index = static_cast<int>(after - rowTops_.begin()) - 1;
  if (at >=
      rowTops_[static_cast<std::size_t>(index)] + rowHeights_[static_cast<std::size_t>(index)]) {
    return -1;
  }
  return index;
}

RowHover::Point DrawerListView::pointer() const {
  // Where the list last saw the pointer, else where the system says it is.
  if (lastPointer_) return *lastPointer_;
  const QPoint at = QCursor::pos();
  return {static_cast<double>(at.x()), static_cast<double>(at.y())};
}

// The index must be valid, since the hover test reads the row's id.
bool DrawerListView::active(int index) const {
  const std::optional<std::string>& hovered = hover_.hoveredRow();
  return index == workspace_->picker().row().get() ||
         (hovered && *hovered == rows_[static_cast<std::size_t>(index)].id);
}

// Without `toTop` the list moves as little as possible, and not at all if the row is in view. With
// 300 visible from 100 on, a row ending at 450 scrolls to 150. Row 0 goes to 0, not to its own
// top, so that the padding above it shows as well.
void DrawerListView::scrollToRow(int index, bool toTop) {
  if (index < 0 || static_cast<std::size_t>(index) >= rows_.size()) return;
  QScrollBar* bar = verticalScrollBar();
  if (index == 0) {
    bar->setValue(0);
    return;
  }
  const int top = tops_[static_cast<std::size_t>(index)];
  const int bottom = contentY(index) + rowHeights_[static_cast<std::size_t>(index)];
  const int visible = viewport()->height();
  if (toTop) {
    bar->setValue(top);
  } else if (top < bar->value()) {
    bar->setValue(top);
  } else if (bottom > bar->value() + visible) {
    bar->setValue(bottom - visible);
  }
}

void DrawerListView::rowChanged() {
  // The new index counts the current choices, so a waiting reload must run first or the index
  // could meet the old rows.
  if (reloadLater_.requested()) reloadNow();
  const int index = workspace_->picker().row().get();
  const std::optional<std::string> before = hover_.hoveredRow();
  // The hover decides whether the list should follow the highlight, and may itself change in doing
  // so, which is why its earlier row is saved above. The scroll waits until the layout is done.
  const bool scroll = hover_.highlightMoved(kind_, rows_, index, pointer());
  if (before != hover_.hoveredRow()) setHovered(before);
  layoutRows();
  if (scroll) scrollToRow(index);
}

// Expects the hovered row as it was before `hover_` changed. Each change stops the dwell timer and
// starts it afresh only in chat lists, so a pointer passing over rows highlights none of them
// until it rests.
void DrawerListView::setHovered(const std::optional<std::string>& previous) {
  if (previous == hover_.hoveredRow()) return;
  dwell_.stop();
  if (hover_.hoveredRow() && DrawerPane::group(kind_) == DrawerGroup::chatList) dwell_.start();
  // The star and the tick show under the pointer, which may change a row's look.
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if ((previous && rows_[i].id == *previous) ||
        (hover_.hoveredRow() && rows_[i].id == *hover_.hoveredRow())) {
      // Only the look is renewed; the tops and heights stay as they were laid out.
      looks_[i] = RowLook::of(kind_, rows_, i, active(static_cast<int>(i)), searchSelecting_);
    }
  }
  viewport()->update();
}

void DrawerListView::mouseMoveEvent(QMouseEvent* event) {
  const QPointF global = event->globalPosition();
  // Kept in screen coordinates, so it remains comparable when the list scrolls under a still
  // pointer.
  lastPointer_ = RowHover::Point{global.x(), global.y()};
  const int index = rowAt(static_cast<int>(event->position().y()));
  const std::optional<std::string> before = hover_.hoveredRow();
  // The old row is left before the new one is entered. Over a gap or heading the index is -1, so
  // the old row is left and none is entered.
  if (before && (index < 0 || rows_[static_cast<std::size_t>(index)].id != *before)) {
    hover_.changed(false, *before, kind_, pointer());
  }
  if (index >= 0) hover_.changed(true, rows_[static_cast<std::size_t>(index)].id, kind_, pointer());
  setHovered(before);
  viewport()->setCursor(index >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
  QAbstractScrollArea::mouseMoveEvent(event);
}

void DrawerListView::leaveEvent(QEvent* event) {
  const std::optional<std::string> before = hover_.hoveredRow();
  if (before) hover_.changed(false, *before, kind_, pointer());
  setHovered(before);
  QAbstractScrollArea::leaveEvent(event);
}

void DrawerListView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  const QPoint at = event->position().toPoint();
  // Without rows, only the button beside the empty text reacts to a press.
  if (rows_.empty()) {
    if (emptyButtonRect().contains(at)) DrawerPane::showElsewhere(*workspace_);
    return;
  }
  const int index = rowAt(at.y());
  if (index < 0) return;
  // A copy, because an action may reload `rows_` while it runs. `look` can stay a reference, as it
  // is read only before an action starts.
  const ChoiceRow row = rows_[static_cast<std::size_t>(index)];
  const RowLook& look = looks_[static_cast<std::size_t>(index)];
  // Keep the view alive through actions that may close the drawer and delete it.
  const std::shared_ptr<Workspace> window = workspace_;
  // The small targets are tested before the row itself, and each returns, so that a press on one
  // does not also tap the row. Marks of a kind other than `tick` fall through to the tap.
  if (look.mark == RowLook::Mark::tick && tickRect(index).contains(at)) {
    RowActions::tick(*window, kind_, index);
    return;
  }
  if (look.star && starRect(index).contains(at)) {
    RowActions::toggleFavorite(*window, kind_, row);
    return;
  }
  if (look.toolsButton) {
    // `star` holds the whole row's rectangle here; the 24-point target is set in from its right
    // edge by the horizontal padding.
    const QRect star = rowRect(index);
    const QRect tools(star.right() - static_cast<int>(RowLook::horizontalPadding) - 24,
                      star.center().y() - 12, 24, 24);
    if (tools.contains(at)) {
      window->drawers().openDrawer(Drawer{.kind = Kind::serverTools, .server = row.id});
      return;
    }
  }
  // Qt reports the Command key as `ControlModifier` on macOS and the Ctrl key elsewhere, so one
  // test serves both.
  const Qt::KeyboardModifiers held = event->modifiers();
  RowActions::tapped(
      *window, kind_, index,
      {.shift = (held & Qt::ShiftModifier) != 0, .command = (held & Qt::ControlModifier) != 0});
}

void DrawerListView::contextMenuEvent(QContextMenuEvent* event) {
  const int index = rowAt(event->pos().y());
  if (index < 0) return;
  const ChoiceRow row = rows_[static_cast<std::size_t>(index)];
  // In the list of a server's tools, a row with a detail text gets no menu.
  if (kind_ == Kind::serverTools && !row.detail.empty()) return;
  if (kind_ == Kind::tags) {
    tagMenu(row, event->globalPos());
    return;
  }
  const std::vector<RowActions::MenuItem> items =
      RowActions::menu(*workspace_, kind_, row, askKey_ ? canTakeKey_ : nullptr);
  if (items.empty()) return;
  QMenu menu(this);
  for (const RowActions::MenuItem& item : items) {
    QAction* action = menu.addAction(QString::fromStdString(item.title));
    const std::shared_ptr<Workspace> window = workspace_;
    // The item and row are captured by value: `exec` runs its own event loop, in which a reload
    // can replace `rows_`. Copying the id and asking for a key are handled here; the other actions
    // go to `RowActions::perform`.
    connect(action, &QAction::triggered, this, [this, window, item, index, row] {
      using A = RowActions::MenuItem::Action;
      if (item.action == A::copyModelID) {
        QApplication::clipboard()->setText(QString::fromStdString(row.id));
      } else if (item.action == A::assignKey) {
        if (askKey_) askKey_(row.id);
      } else {
        RowActions::perform(*window, item, index);
      }
    });
  }
  menu.exec(event->globalPos());
}

// A tag row's own menu: rename it (all but the default hidden tag) or ask to delete it.
void DrawerListView::tagMenu(const ChoiceRow& row, const QPoint& at) {
  const std::shared_ptr<Workspace> window = workspace_;
  std::optional<ChatTag> tag;
  // The tag is looked up by the row's id and copied, so the menu works on its own copy if the
  // index reloads. A row that matches no available tag gets no menu.
  for (const ChatTag& offered : window->store().tagIndex().get().available()) {
    if (offered.id == row.id) tag = offered;
  }
  if (!tag) return;
  QMenu menu(this);
  if (canRenameTag(*tag)) {
    connect(menu.addAction(QStringLiteral("Rename…")), &QAction::triggered, this,
            [this, window, tag] {
              bool saved = false;
              const QString name = QInputDialog::getText(this, QStringLiteral("Rename tag"),
                                                         QStringLiteral("Name"), QLineEdit::Normal,
                                                         QString::fromStdString(tag->name), &saved);
              if (!saved) return;
              try {
                // The tags are reloaded only if the rename does not throw. Exceptions must not
                // travel through Qt's event handling, so a failure ends here and its text is shown
                // as an alert.
                renameTag(window->store().library(), *tag, name.toStdString());
                window->reloading().reloadTags();
              } catch (const std::exception& e) {
                if (const std::shared_ptr<Alerts>& alerts = window->hooks().alerts) {
                  alerts->ask(Alert{.message = e.what(), .buttons = {{"OK", false}}});
                }
              }
            });
  }
  connect(menu.addAction(QStringLiteral("Delete tag…")), &QAction::triggered, this, [window, tag] {
    // Gathers the chats that carry the tag and hands both to the picker; this deletes nothing
    // itself. If chat a has tags x and y and chat b has y, choosing y yields a and b.
    std::set<std::string> chats;
    for (const auto& [chat, tags] : window->store().tagIndex().get().memberships) {
      if (tags.contains(tag->id)) chats.insert(chat);
    }
    window->picker().setTagDeletion(TagDeletion{*tag, std::move(chats)});
  });
  menu.exec(at);
}

bool DrawerListView::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const int index = rowAt(help->pos().y());
    QString tip;
    if (index >= 0) {
      const ChoiceRow& row = rows_[static_cast<std::size_t>(index)];
      // The small targets come first, as with presses, so the tick and the star win over the text
      // for the row as a whole.
      if (tickRect(index).contains(help->pos()) && kind_ != Kind::effort) {
        tip = QString::fromStdString(
            std::string(row.on ? "Remove from selection" : "Add to selection") + " (Space)");
      } else if (starRect(index).contains(help->pos())) {
        tip = QStringLiteral("Toggle favorite (⌘D)");
      } else if (kind_ == Kind::serverTools && !row.detail.empty()) {
        tip = QString::fromStdString(row.detail);
      } else if (kind_ == Kind::mcp) {
        tip = QStringLiteral("Choose individual tools (Tab)");
      }
    }
    if (tip.isEmpty()) {
      // Also clears a tooltip left from another row when the pointer rests where there is none to
      // show.
      QToolTip::hideText();
    } else {
      QToolTip::showText(help->globalPos(), plainToolTip(tip), viewport());
    }
    return true;
  }
  return QAbstractScrollArea::viewportEvent(event);
}

// Places the button 12 points after the end of the empty text. If the two paddings add up to 20
// and the sentence is 200 wide, the button starts at 232. Presses and painting share this
// rectangle, so it must measure the same sentence and fonts that `paintEmpty` draws.
QRect DrawerListView::emptyButtonRect() const {
  const std::optional<std::string> button = DrawerPane::elsewhereButton(*workspace_, kind_);
  if (!button) return {};
  const QFontMetrics empty(fonts_.empty);
  const QString sentence = QString::fromStdString(DrawerPane::emptyText(*workspace_, kind_));
  const int x = static_cast<int>(RowLook::listPadding + RowLook::horizontalPadding) +
                empty.horizontalAdvance(sentence) + 12;
  const QFontMetrics small(fonts_.title);
  const int y = static_cast<int>(RowLook::listPadding) - verticalScrollBar()->value();
  return QRect(x, y, small.horizontalAdvance(QString::fromStdString(*button)) + 8, 34);
}

void DrawerListView::paintEmpty(QPainter& painter) {
  const int y = static_cast<int>(RowLook::listPadding) - verticalScrollBar()->value();
  const int x = static_cast<int>(RowLook::listPadding + RowLook::horizontalPadding);
  const int height = std::max(34, QFontMetrics(fonts_.empty).height() + 12);
  painter.setFont(fonts_.empty);
  painter.setPen(role(Palette::Role::secondary));
  const QString sentence = QString::fromStdString(DrawerPane::emptyText(*workspace_, kind_));
  painter.drawText(QRect(x, y, viewport()->width() - 2 * x, height),
                   Qt::AlignLeft | Qt::AlignVCenter, sentence);
  if (const auto button = DrawerPane::elsewhereButton(*workspace_, kind_)) {
    painter.setFont(fonts_.title);
    painter.setPen(role(Palette::Role::accent));
    // The button's box is 34 high; the difference is added so that its text centres on the same
    // line as the sentence. With a height of 40 it grows by 6.
    painter.drawText(emptyButtonRect().adjusted(0, 0, 0, height - 34),
                     Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(*button));
  }
}

void DrawerListView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  painter.setRenderHint(QPainter::Antialiasing);
  if (rows_.empty()) {
    paintEmpty(painter);
    return;
  }
  const int scroll = verticalScrollBar()->value();
  const QRect exposed = event->rect();
  // `rowAt` adds the scroll offset itself, while the search below must add it. When the top edge
  // lies on a gap or heading, that search steps back to the row before it, or to row 0, so no
  // exposed heading is missed.
  int first = rowAt(std::max(exposed.top(), 0));
  if (first < 0) {
    const auto after = std::upper_bound(rowTops_.begin(), rowTops_.end(), exposed.top() + scroll);
    first = std::max(0, static_cast<int>(after - rowTops_.begin()) - 1);
  }
  for (std::size_t i = static_cast<std::size_t>(first); i < rows_.size(); ++i) {
    // Tested against `tops_`, so a row of which only the heading is exposed is still painted.
    if (tops_[i] - scroll > exposed.bottom()) break;
    paintRow(painter, static_cast<int>(i), rowRect(static_cast<int>(i)));
  }
  // The edges fade while rows hide beyond them.
  const QColor ground = role(Palette::Role::panel);
  // The ground's own colour at zero alpha, so the gradient changes only in opacity and does not
  // pass through another tint. The fades are drawn after the rows in order to cover them.
  QColor clear = ground;
  clear.setAlpha(0);
  const int fade = static_cast<int>(ModelListLayout::fade);
  if (bounds_.above) {
    QLinearGradient top(0, 0, 0, fade);
    top.setColorAt(0, ground);
    top.setColorAt(1, clear);
    painter.fillRect(QRect(0, 0, viewport()->width(), fade), top);
  }
  if (bounds_.below) {
    const int bottom = viewport()->height();
    QLinearGradient edge(0, bottom - fade, 0, bottom);
    edge.setColorAt(0, clear);
    edge.setColorAt(1, ground);
    painter.fillRect(QRect(0, bottom - fade, viewport()->width(), fade), edge);
  }
}

// `left` and `right` bound the space still free. Each leading part moves `left` on and each
// trailing part moves `right` back, so the order of the blocks is the order on screen, and the
// title gets what remains.
void DrawerListView::paintRow(QPainter& painter, int index, const QRect& rect) {
  const ChoiceRow& row = rows_[static_cast<std::size_t>(index)];
  const RowLook& look = looks_[static_cast<std::size_t>(index)];
  const int scroll = verticalScrollBar()->value();
  const int pad = static_cast<int>(RowLook::horizontalPadding);
  // Headings above the row.
  int y = tops_[static_cast<std::size_t>(index)] - scroll;
  if (look.dayHeading) {
    y += static_cast<int>(look.dayHeadingTop);
    painter.setFont(fonts_.heading);
    painter.setPen(role(Palette::Role::ink));
    // Relies on `day` being set wherever the look has a day heading.
    const QString day = QString::fromStdString(*row.day);
    const int width = QFontMetrics(fonts_.heading).horizontalAdvance(day);
    const QRect text(rect.left() + pad, y, width, fonts_.headingHeight);
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, day);
    // A one-point rule fills the line after the day. With the text ending at 110, the row at 400
    // and a padding of 10, it starts at 120 and is 270 wide.
    painter.fillRect(
        QRect(text.right() + 10, text.center().y(), rect.right() - pad - text.right() - 10, 1),
        role(Palette::Role::rule));
    y += fonts_.headingHeight + static_cast<int>(RowLook::dayHeadingBelow);
  }
  if (look.partialHeading) {
    y += static_cast<int>(RowLook::partialHeadingTop);
    painter.setFont(fonts_.partial);
    painter.setPen(role(Palette::Role::secondary));
    painter.drawText(QRect(rect.left() + pad, y, rect.width() - 2 * pad, fonts_.partialHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Partial matches"));
  }
  // The highlight, or the hover at a lighter fill.
  const bool highlighted = index == workspace_->picker().row().get();
  // The highlight wins when the hovered row is also the highlighted one, so the two fills do not
  // add up.
  const bool hovered = !highlighted && hover_.hoveredRow() && *hover_.hoveredRow() == row.id;
  if (highlighted || hovered) {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect), RowLook::cornerRadius, RowLook::cornerRadius);
    painter.fillPath(shape,
                     faded(role(Palette::Role::raised), highlighted ? 1.0 : RowLook::hoverOpacity));
  }
  int left = rect.left() + pad;
  int right = rect.right() + 1 - pad;
  const int middle = rect.center().y();
  const double spacing = RowLook::partSpacing;
  // Mark.
  if (look.mark != RowLook::Mark::none) {
    const QRectF mark(left, middle - 8, 16, 16);
    // An invisible mark still takes its 16 points below, so the title does not shift when the tick
    // appears.
    if (look.markOpacity > 0) {
      painter.setOpacity(look.markOpacity);
      paintPickerSymbol(painter, mark.adjusted(1, 1, -1, -1),
                        row.on ? "checkmark.circle.fill" : "circle",
                        role(row.on ? Palette::Role::accent : Palette::Role::tertiary));
      painter.setOpacity(1);
    } else if (look.runIndicator) {
      // The run indicator stands in the mark's place while the mark is invisible: a bar 5 wide and
      // 11 high about its centre. It relies on `writing` being set.
      const double width = 11.0 * 5 / 11;
      painter.fillRect(QRectF(mark.center().x() - width / 2, mark.center().y() - 5.5, width, 11),
                       role(*row.writing ? Palette::Role::accent : Palette::Role::tertiary));
    }
    left += 16 + static_cast<int>(spacing);
  }
  if (look.icon) {
    // The icon is 16 wide with one point on each side, which makes the 18 added to `left`.
    paintModelIcon(painter, QRectF(left + 1, middle - 8, 16, 16), row.id,
                   role(Palette::Role::secondary));
    left += 18 + static_cast<int>(spacing);
  }
  // Trailing parts, right to left.
  if (look.star) {
    const QRect star = starRect(index);
    if (look.starOpacity > 0) {
      const QColor color =
          row.favorite ? role(look.starAccent ? Palette::Role::accent : Palette::Role::secondary)
                       : role(Palette::Role::tertiary);
      paintPickerSymbol(painter, QRectF(star).adjusted(6, 6, -6, -6),
                        row.favorite ? "star.fill" : "star", color);
    }
    // The star's place is kept even at zero opacity, so the parts beside it stay put when it
    // appears.
    right = star.left() - static_cast<int>(spacing);
  }
  if (look.toolsButton) {
    const QRectF tools(right - 24, middle - 12, 24, 24);
    paintPickerSymbol(painter, tools.adjusted(7, 7, -7, -7), "chevron.right",
                      role(Palette::Role::secondary));
    right -= 24 + static_cast<int>(spacing);
  }
  if (look.keyCap) {
    // For a row with a key cap, `detail` holds the key to show.
    const QString key = QString::fromStdString(row.detail);
    const int text = QFontMetrics(fonts_.cap).horizontalAdvance(key);
    const int width = static_cast<int>(std::ceil(KeyCap::width(text)));
    const int height = QFontMetrics(fonts_.cap).height() + 3;
    const QRectF cap(right - width, middle - height / 2.0, width, height);
    QPainterPath shape;
    shape.addRoundedRect(cap, KeyCap::radius, KeyCap::radius);
    painter.fillPath(shape, role(Palette::Role::selection));
    painter.setFont(fonts_.cap);
    painter.setPen(role(Palette::Role::secondary));
    painter.drawText(cap, Qt::AlignCenter, key);
    right -= width + static_cast<int>(spacing);
  }
  const QFontMetrics title(fonts_.title);
  const QFontMetrics small(fonts_.small);
  if (row.listed) {
    // Listing layout: title and preview on one line, model icons, then the stamp.
    std::string stamp = row.detail;
    // A detail text takes precedence; only without one is the stamp made from the time of the last
    // change.
    if (stamp.empty() && row.modified) {
      stamp = ChatDays::stamp(*row.modified, kind_ == Kind::chats, Date::now());
    }
    if (!stamp.empty()) {
      const QString text = QString::fromStdString(stamp);
      const int width = small.horizontalAdvance(text);
      painter.setFont(fonts_.small);
      painter.setPen(role(Palette::Role::tertiary));
      painter.drawText(QRect(right - width, rect.top(), width, rect.height()),
                       Qt::AlignRight | Qt::AlignVCenter, text);
      right -= width + 8;
    }
    // Walked backwards because the icons are placed from the right, so they read in the order of
    // `models` from left to right. Each takes 12 + 5 = 17 points.
    for (auto model = row.models.rbegin(); model != row.models.rend(); ++model) {
      paintModelIcon(painter, QRectF(right - 12, middle - 6, 12, 12), *model,
                     role(Palette::Role::tertiary));
      right -= 12 + 5;
    }
    // After an icon's gap of 5 this makes 8 between the title's space and the icons.
    right -= 3;
    const int available = right - left;
    const QString head = elided(title, row.title, available);
    painter.setFont(fonts_.title);
    painter.setPen(role(Palette::Role::ink));
    painter.drawText(QRect(left, rect.top(), available, rect.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, head);
    const int used = title.horizontalAdvance(head);
    // The preview appears only if more than 20 points are left after the title and a gap of 8. Of
    // 300 available, a title of 250 leaves 42 and the preview is drawn; one of 275 leaves 17 and
    // it is not.
    if (!row.preview.empty() && available - used - 8 > 20) {
      painter.setFont(fonts_.small);
      painter.setPen(role(Palette::Role::secondary));
      // On the title's baseline.
      const int baseline = middle - title.height() / 2 + title.ascent();
      painter.drawText(QPoint(left + used + 8, baseline),
                       elided(small, row.preview, available - used - 8));
    }
    return;
  }
  const int available = right - left;
  // Title and detail are centred as one block, with the same gap of 2 that `layoutRows` counts.
  // With heights of 17 and 14 the block is 33, so about a middle of 50 it starts at 34.
  const int block = fonts_.titleHeight + (look.detailLine ? 2 + fonts_.smallHeight : 0);
  const int top = middle - block / 2;
  painter.setFont(fonts_.title);
  painter.setPen(role(Palette::Role::ink));
  painter.drawText(QRect(left, top, available, fonts_.titleHeight),
                   Qt::AlignLeft | Qt::AlignVCenter, elided(title, row.title, available));
  if (look.detailLine) {
    painter.setFont(fonts_.small);
    painter.setPen(role(Palette::Role::secondary));
    painter.drawText(QRect(left, top + fonts_.titleHeight + 2, available, fonts_.smallHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, elided(small, row.detail, available));
  }
}

} // namespace quorl
