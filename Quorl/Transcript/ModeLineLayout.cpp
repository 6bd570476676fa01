/*
 * Places a line of controls into rows and gives each control a frame. Each item is measured for
 * its ideal and minimum width, the items are broken into rows by their minimums, and then each row
 * is fitted to the width by narrowing items or handing out the space left. Measured carries the
 * item's original index through these steps, so the frames come back in item order even when the
 * last item is moved to an earlier row. sizeThatFits runs the same placement to find the height.
 */
#include "Quorl/Transcript/ModeLineLayout.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>

namespace quorl {

namespace {

struct Measured {
  std::size_t index = 0;
  double ideal = 0;
  double minimum = 0;
  bool editor = false;
  double priority = 0;
};

using Row = std::vector<Measured>;

// Only an editor control followed by a non-editor item gets the wide gap; the reverse order gets
// the narrow one.
double gapBetween(const Measured& before, const Measured& item) {
  return before.editor && !item.editor ? ModeLineLayout::editorGap : ModeLineLayout::gap;
}

double minimumLength(const Row& row) {
  double length = 0;
  for (std::size_t i = 0; i < row.size(); ++i)
    length += row[i].minimum + (i > 0 ? gapBetween(row[i - 1], row[i]) : 0);
  return length;
}

// Greedy: an item joins the current row while the row's minimum length stays within the width.
void breakInto(std::vector<Row>& rows, std::span<const Measured> items, double width) {
  // The first item opens a row without a width test, so a second call never adds to rows left by
  // the call before, and an item too wide for the row still gets a place.
  bool fresh = true;
  for (const Measured& item : items) {
    if (!fresh) {
      Row& row = rows.back();
      if (minimumLength(row) + gapBetween(row.back(), item) + item.minimum <= width) {
        row.push_back(item);
        continue;
      }
    }
    rows.push_back({item});
    fresh = false;
  }
}

} // namespace

std::vector<ModeLineFrame> ModeLineLayout::rows(std::span<const ModeLineItem> items,
                                                double width) const {
  std::vector<ModeLineFrame> frames(items.size());
  std::vector<Measured> taking;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const ModeLineItem& item = items[i];
    const double ideal = std::min(item.measure(std::nullopt), width);
    // Also skips every item when the width is zero or less, because the ideal is capped at the
    // width.
    if (!(ideal > 0)) continue;
    // The outer minimum guards against an item that answers a proposal of 0 with more than its
    // ideal width.
    const double minimum = item.priority >= 2 ? ideal : std::min(ideal, item.measure(0.0));
    taking.push_back({i, ideal, minimum, item.editorControl, item.priority});
  }
  if (taking.empty()) return frames;

  std::vector<Row> rows;
  if (minimumLength(taking) <= width) {
    rows.push_back(taking);
  } else {
    // Only the leading run of editor controls is kept together; one that follows another kind of
    // item is broken along with the rest.
    std::size_t lead = 0;
    while (lead < taking.size() && taking[lead].editor) ++lead;
    breakInto(rows, std::span(taking).first(lead), width);
    std::vector<Measured> rest(taking.begin() + static_cast<std::ptrdiff_t>(lead), taking.end());
    // The layout's very last item joins the last row of editor controls when it fits there.
    if (!rest.empty() && rest.back().index == items.size() - 1 && !rows.empty()) {
      Row& last = rows.back();
      if (minimumLength(last) + gapBetween(last.back(), rest.back()) + rest.back().minimum <=
          width) {
        last.push_back(rest.back());
        rest.pop_back();
      }
    }
    breakInto(rows, rest, width);
  }

  for (std::size_t k = 0; k < rows.size(); ++k) {
    const Row& row = rows[k];
    std::vector<double> widths(row.size());
    // Starting at minus the width makes the sum the excess itself: 100 + 2 + 80 in a width of 150
    // gives 32.
    double overflow = -width;
    for (std::size_t i = 0; i < row.size(); ++i) {
      widths[i] = row[i].ideal;
      overflow += row[i].ideal + (i > 0 ? gapBetween(row[i - 1], row[i]) : 0);
    }
    std::vector<std::size_t> order(row.size());
    std::iota(order.begin(), order.end(), 0);
    // The sort is stable, so items of equal priority are narrowed from left to right.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return row[a].priority < row[b].priority;
    });
    for (const std::size_t i : order) {
      if (!(overflow > 0)) break;
      const Measured& item = row[i];
      if (!(item.ideal > item.minimum)) continue;
      // With an overflow of 32, an ideal of 100 and a minimum of 40, the item is offered 68. It
      // may answer with another width, so the overflow falls by what it really gave up: an answer
      // of 60 leaves -8, which becomes free space.
      const double proposed = std::max(item.minimum, item.ideal - overflow);
      const double measured = items[item.index].measure(proposed);
      overflow -= widths[i] - measured;
      widths[i] = measured;
    }
    const double free = overflow > 0 ? 0 : -overflow;
    // The free space goes in once: before the row, or after its editor controls.
    bool placedFree = !row.front().editor;
    // A row of editor controls alone never places its free space and so stays at the left edge.
    double x = placedFree ? free : 0;
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) {
        x += gapBetween(row[i - 1], row[i]);
        if (!placedFree && row[i - 1].editor && !row[i].editor) {
          x += free;
          placedFree = true;
        }
      }
      frames[row[i].index] = {x, static_cast<double>(k) * rowHeight, widths[i], rowHeight};
      x += widths[i];
    }
  }
  return frames;
}

ModeLineSize ModeLineLayout::sizeThatFits(std::span<const ModeLineItem> items,
                                          std::optional<double> proposedWidth) const {
  double width = 0;
  if (proposedWidth && std::isfinite(*proposedWidth)) {
    width = *proposedWidth;
  } else {
    // Enough for one row when editor controls lead: an editor control of 50 and a toggle of 30
    // give 94, and the row needs 50 + 12 + 30 = 92.
    width = 10;
    for (const ModeLineItem& item : items) width += item.measure(std::nullopt) + 2;
  }
  double height = rowHeight;
  for (const ModeLineFrame& frame : rows(items, width))
    height = std::max(height, frame.y + frame.height);
  return {width, height};
}

} // namespace quorl
