/*
 * Turns a parsed table into placed text views, either one passage for the whole table or one per
 * cell, with the rules painted behind them. A new table, host or width, or a changed look, goes
 * through one rebuild: style the cells, measure the columns, make the views, then hand the
 * resulting geometry to the content widget inside the overflow view. The measuring class supplies
 * the text widths the column measurement asks for. The measure, the geometry and the list of
 * passages are kept between rebuilds; size hints and search changes read them without laying out
 * again.
 */
#include "Quorl/Passage/Widgets/MarkdownTableView.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Passage/FormulaImages.hpp"
#include "Quorl/Passage/PassageStyle.hpp"
#include "Quorl/Passage/Widgets/PassageFonts.hpp"
#include "Quorl/Passage/Widgets/PassageOverflowView.hpp"
#include "Quorl/Passage/Widgets/PassageTextView.hpp"
#include "Quorl/Passage/Widgets/SearchablePassageView.hpp"
#include "Quorl/Workspace/Preferences.hpp"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace quorl {

namespace {

// Rounds up, so a fractional extent such as 100.2 gets 101 whole pixels and its last part is not
// cut off.
int ceiled(double value) {
  return static_cast<int>(std::ceil(value));
}

} // namespace

QtTableMeasuring::QtTableMeasuring(const std::vector<std::vector<StyledPassage>>& cells,
                                   const PassageMetrics& metrics, const Preferences& preferences)
    : cells_(cells), metrics_(metrics), preferences_(preferences) {}

// Looks the cell up by row and column without a bounds check, so the cell must belong to the table
// the passages were styled from.
const StyledPassage& QtTableMeasuring::passage(const TableCell& cell) const {
  return cells_[cell.row][cell.column];
}

// Adds up the styled runs as if the cell never wrapped. Run offsets count UTF-16 units, and
// kerning is added once per unit: a run of 3 units with a kern of 0.5 adds 1.5. A run with an
// attachment counts the image's width for each of its units instead of measuring text.
double QtTableMeasuring::lineWidth(const TableCell& cell) {
  const StyledPassage& text = passage(cell);
  double width = 0;
  for (const StyledPassage::Run& run : text.runs()) {
    const PassageAttributes& attributes = text.attributes(run);
    if (attributes.attachment) {
      width += attributes.attachment->width * run.length();
    } else {
      width += metrics_.width(std::u16string_view(text.text()).substr(run.begin, run.length()),
                              attributes.font);
    }
    width += attributes.kern * run.length();
  }
  return width;
}

// Here `begin` and `end` are byte offsets into the cell's source text, not the UTF-16 offsets of
// the styled passage, so each clipped piece is converted before it is measured.
double QtTableMeasuring::segmentWidth(const TableCell& cell, std::size_t begin, std::size_t end) {
  // The piece in the source's terms, each run in the face its emphasis and code take; formulas
  // count through their images.
  const PassageFont base{
      Appearance::readingFont(preferences_, MarkdownTable::cellFontSize,
                              cell.header ? FontWeight::semibold : FontWeight::regular)};
  const std::string& source = cell.text->text();
  double width = 0;
  for (const StyledText::Run& run : cell.text->runs()) {
    // Clips the run to the segment: for a segment 4 to 10 and a run 6 to 20, only 6 to 10 is
    // measured. Runs that do not overlap end up with `from >= to` and are skipped.
    const std::size_t from = std::max(begin, run.begin);
    const std::size_t to = std::min(end, run.end);
    if (from >= to || run.attributes.formula) continue;
    const InlineIntents intents = run.attributes.intents;
    PassageFont font = intents.contains(InlineIntent::code)
                           ? PassageFont{Appearance::codeFont(preferences_, base.spec.size)}
                           : base;
    if (intents.contains(InlineIntent::stronglyEmphasized)) font.bold = true;
    if (intents.contains(InlineIntent::emphasized)) font.italic = true;
    width += metrics_.width(utf16(std::string_view(source).substr(from, to - from)), font);
  }
  return width;
}

// Gives one entry per unit of an attachment's run, matching how `lineWidth` counts them; a cell
// without attachments gives an empty list.
std::vector<double> QtTableMeasuring::attachmentWidths(const TableCell& cell) {
  const StyledPassage& text = passage(cell);
  std::vector<double> widths;
  for (const StyledPassage::Run& run : text.runs()) {
    const PassageAttributes& attributes = text.attributes(run);
    if (!attributes.attachment) continue;
    widths.insert(widths.end(), run.length(), attributes.attachment->width);
  }
  return widths;
}

// The table at its natural width: the passages placed on it and the rules it paints.
class MarkdownTableView::Content : public QWidget {
 public:
  // Takes over the size and the rules together. The explicit `update` is needed because the rules
  // can change while the size stays the same, and then the resize alone would not repaint.
  void setFrame(const TableGeometry& geometry) {
    rules_ = geometry.rules;
    size_ = QSize(ceiled(geometry.width), ceiled(geometry.height));
    resize(size_);
    updateGeometry();
    update();
  }
  QSize sizeHint() const override { return size_; }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    const QRectF clip = event->rect();
    const QColor rule = Appearance::color(Palette::Role::rule);
    // The rules are sorted top to bottom: find the first in sight.
    auto rule0 =
        std::lower_bound(rules_.begin(), rules_.end(), clip.top() - MarkdownTable::ruleHeight,
                         [](const TableRule& each, double top) { return each.y < top; });
    for (auto it = rule0; it != rules_.end() && it->y <= clip.bottom(); ++it) {
      QColor color = rule;
      color.setAlphaF(static_cast<float>(color.alphaF() * it->opacity));
      painter.fillRect(QRectF(0, it->y, width(), MarkdownTable::ruleHeight), color);
    }
  }

 private:
  std::vector<TableRule> rules_;
  QSize size_{1, 0};
};

// The overflow view is built from `content_`, so `content_` has to be initialized first. The fixed
// size policy makes a layout follow `sizeHint`. A look change before the first `setTable` is
// ignored, as there is no table to build yet.
MarkdownTableView::MarkdownTableView(QWidget* parent)
    : QWidget(parent), content_(new Content),
      overflow_(new PassageOverflowView(content_, 1, this)) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(&ApplicationLook::shared(), &ApplicationLook::changed, this, [this] {
    if (set_) rebuild();
  });
}

MarkdownTableView::~MarkdownTableView() = default;

void MarkdownTableView::setTable(const MarkdownDocument::Table& table, std::int64_t blockID,
                                 double width, double maxWidth, const PassageHost& host) {
  // `set_` makes the first call build even when its arguments equal the default members.
  // `firstRow` is compared separately, so the same rows starting at another position still
  // rebuild.
  if (set_ && table == table_ && table.firstRow == table_.firstRow && blockID == blockID_ &&
      width == width_ && maxWidth == maxWidth_ && host == host_) {
    return;
  }
  table_ = table;
  blockID_ = blockID;
  width_ = width;
  maxWidth_ = maxWidth;
  host_ = host;
  set_ = true;
  rebuild();
}

// Passes the search on to the present views without laying the table out again. The terms are
// stored because a rebuild replaces those views, and `passageView` gives them to the new ones.
void MarkdownTableView::setSearch(const std::vector<std::string>& terms,
                                  const std::optional<RenderedPassage>& citation) {
  if (terms == terms_ && citation == citation_) return;
  terms_ = terms;
  citation_ = citation;
  for (SearchablePassageView* passage : passages_) passage->setSearch(terms_, citation_);
}

void MarkdownTableView::rebuild() {
  const QSize before = sizeHint();
  const Preferences& preferences = Appearance::look().preferences().get();
  const QtPassageMetrics metrics;
  const PassageEnvironment environment{preferences, Appearance::look().palette().get(),
                                       ApplicationLook::shared().isDark(), metrics, host_.formulas};
  const std::size_t columns = table_.columns.size();
  // Every row gets exactly `columns` passages, which the row by row indexing in `buildGrid` relies
  // on.
  std::vector<std::vector<StyledPassage>> cells(table_.rows.size());
  for (std::size_t r = 0; r < table_.rows.size(); ++r) {
    cells[r].reserve(columns);
    for (std::size_t c = 0; c < columns; ++c) {
      cells[r].push_back(MarkdownTable::cellText(table_, r, c, environment));
    }
  }
  QtTableMeasuring measuring(cells, metrics, preferences);
  // Measuring has to come before the views are built: both build paths take their column widths
  // from `measure_`, and `buildGrid` moves the passages out of `cells`.
  measure_ = MarkdownTable::measure(table_, measuring, maxWidth_, host_.scale);

  // The old views go at once and the list is cleared with them, so no dangling pointer is left for
  // `setSearch` to reach.
  for (SearchablePassageView* passage : passages_) delete passage;
  passages_.clear();
  if (measure_.plain) {
    buildText(cells, host_.scale);
  } else {
    buildGrid(std::move(cells), host_.scale);
  }
  // Only now is `geometry_` that of the new table, since the build step above sets it from the
  // heights of the laid out text.
  content_->setFrame(geometry_);
  overflow_->setColumnWidth(width_);
  if (sizeHint() != before) updateGeometry();
  overflow_->setGeometry(rect());
}

// Returns a view that is sized and has the current search, but no text. The caller sets the
// passage, asks for its height, places it and then calls `show`, since a child added to a visible
// parent stays hidden until then.
SearchablePassageView* MarkdownTableView::passageView(int width) {
  auto* view = new SearchablePassageView(content_);
  // At its width before it holds text: a table's text laid out at a default width would wrap at
  // every tab stop, which costs the square of the columns.
  view->resize(width, 1);
  view->view().resize(width, 1);
  view->setSearch(terms_, citation_);
  return view;
}

// Puts the whole table into a single view as tabbed text, ordered by the block alone. The view's
// height at the table's width is needed first, as the row tops and rules are derived from it.
// `rowTops` must not be empty, because the view is placed at its first entry.
void MarkdownTableView::buildText(const std::vector<std::vector<StyledPassage>>& cells,
                                  double scale) {
  const Preferences& preferences = Appearance::look().preferences().get();
  const TabbedLayout layout = MarkdownTable::tabbedLayout(table_, measure_.widths, scale);
  // At least one pixel wide, even when the measured columns add up to nothing.
  const int width = ceiled(std::max(measure_.totalWidth, 1.0));
  SearchablePassageView* view = passageView(width);
  view->setPassage(PassageText{
      .text = MarkdownTable::tabbedText(cells, layout, MarkdownTable::cellFont(preferences)),
      .group = host_.group,
      .order = {static_cast<int>(blockID_)},
      .workspace = host_.workspace,
      .messageID = host_.messageID,
      .wraps = true,
      .separator = "\n",
      .live = host_.live,
      .isCodeBlock = false,
      .tablePadding = MarkdownTable::rowPadding * scale});
  const int height = view->view().heightForWidth(width);
  geometry_ = MarkdownTable::textGeometry(table_, measure_.widths, height, scale);
  view->setGeometry(0, static_cast<int>(std::round(geometry_.rowTops.front())), width, height);
  view->show();
  passages_.push_back(view);
}

// Works in two passes, because a row's top depends on the heights of the rows above it. The first
// fills and measures every cell, the second places them. Cells of 20, 44 and 20 pixels make a row
// 44 high, while each view keeps its own height and starts at the row's top.
void MarkdownTableView::buildGrid(std::vector<std::vector<StyledPassage>> cells, double scale) {
  const std::size_t columns = table_.columns.size();
  std::vector<double> rowHeights(cells.size(), 0);
  passages_.reserve(cells.size() * columns);
  for (std::size_t r = 0; r < cells.size(); ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      const int width = ceiled(measure_.widths[c]);
      SearchablePassageView* view = passageView(width);
      view->setPassage(PassageText{
          .text = std::move(cells[r][c]),
          .group = host_.group,
          .order = {static_cast<int>(blockID_), static_cast<int>(r), static_cast<int>(c)},
          .workspace = host_.workspace,
          .messageID = host_.messageID,
          .wraps = true,
          .separator = c == 0 ? "\n" : "\t",
          .live = host_.live,
          .isCodeBlock = false});
      const int height = view->view().heightForWidth(width);
      rowHeights[r] = std::max(rowHeights[r], static_cast<double>(height));
      passages_.push_back(view);
    }
  }
  geometry_ = MarkdownTable::gridGeometry(table_, measure_.widths, rowHeights, scale);
  for (std::size_t r = 0; r < cells.size(); ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      // Views were appended row by row, so with 3 columns the cell at row 2, column 1 is entry 7.
      // Changing the order of the first pass would break this lookup.
      SearchablePassageView* view = passages_[r * columns + c];
      // Must be the same rounded width as in the first pass, or the text could wrap to a height
      // the row was not given.
      const int width = ceiled(measure_.widths[c]);
      view->setGeometry(static_cast<int>(std::round(geometry_.columnX[c])),
                        static_cast<int>(std::round(geometry_.rowTops[r])), width,
                        view->view().heightForWidth(width));
      view->show();
    }
  }
}

// Empty until a table is set. Afterwards the width is worked out from the table's natural width,
// the column and the allowed maximum, while the height is that of the last build.
QSize MarkdownTableView::sizeHint() const {
  if (!set_) return {0, 0};
  return {ceiled(MarkdownTable::frameWidth(measure_.totalWidth, width_, maxWidth_)),
          ceiled(geometry_.height)};
}

void MarkdownTableView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The overflow view is in no layout, so it is kept at the full size of this widget by hand.
  overflow_->setGeometry(rect());
}

} // namespace quorl
