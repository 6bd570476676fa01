#pragma once

// The heights of a transcript's rows, so that only the rows near the viewport need a view.
//
// A row's height is either measured (at one width, by laying the row out) or estimated (from its
// text, before it was ever laid out). Document positions are the running sums of those heights,
// recomputed lazily from the first row that changed, so a streaming last row costs one step and
// a width change costs one pass. Nothing here grows with the chat's length per scroll step:
// finding the row at a position is a binary search.

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorl {

class RowStack {
 public:
  struct Row {
    std::string id;
    double height = 0;
    bool measured = false;
  };

  // Replaces the rows, keeping the measured height of every id that stays (its content did not
  // change, or the caller marks it with `invalidate`). `estimates` gives the new rows' heights.
  void assign(const std::vector<std::string>& ids, const std::vector<double>& estimates);

  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  const Row& row(std::size_t index) const { return rows_[index]; }
  std::optional<std::size_t> indexOf(const std::string& id) const;

  // Where a row starts, from the top of the stack.
  double top(std::size_t index) const;
  double bottom(std::size_t index) const { return top(index) + rows_[index].height; }
  double height() const;
  // The row that holds document position `y` (the last row for positions past the end, the
  // first for positions above the top); none for an empty stack.
  std::optional<std::size_t> indexAt(double y) const;

  void setMeasured(std::size_t index, double height);
  // The row's content changed: its height is an estimate again until it is measured.
  void invalidate(std::size_t index, std::optional<double> estimate = std::nullopt);
  // Every measured height was for another width: each becomes the estimate it is now.
  void invalidateAll();

  // How many rows are measured: the views that were laid out at least once since the last width.
  std::size_t measuredCount() const { return measured_; }

 private:
  void touch(std::size_t index) {
    if (index < validTops_) validTops_ = index;
  }
  void settle() const;

  std::vector<Row> rows_;
  std::unordered_map<std::string, std::size_t> index_;
  // tops_[i] is valid for i < validTops_; tops_ has size()+1 entries, the last being the total.
  mutable std::vector<double> tops_{0};
  mutable std::size_t validTops_ = 0;
  std::size_t measured_ = 0;
};

} // namespace quorl
