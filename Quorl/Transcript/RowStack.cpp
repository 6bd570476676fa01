/*
 * Keeps row heights and turns them into document positions through a cached list of running sums.
 * Methods that change a height only lower the mark up to which the sums hold; they add nothing up
 * themselves. The position queries first extend the sums from that mark, so several edits between
 * two queries cost one pass.
 */
#include "Quorl/Transcript/RowStack.hpp"

#include <algorithm>

namespace quorl {

// A kept id that was never measured takes its new estimate, as a new row does; a missing estimate
// counts as 0.
void RowStack::assign(const std::vector<std::string>& ids, const std::vector<double>& estimates) {
  std::vector<Row> next;
  next.reserve(ids.size());
  std::unordered_map<std::string, std::size_t> nextIndex;
  nextIndex.reserve(ids.size());
  measured_ = 0;
  // The running sums stay valid up to and including the first row that differs.
  std::size_t firstChange = std::min(ids.size(), rows_.size());
  bool changed = false;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    Row row{ids[i], i < estimates.size() ? estimates[i] : 0, false};
    if (auto found = index_.find(ids[i]); found != index_.end()) {
      const Row& old = rows_[found->second];
      if (old.measured) {
        row.height = old.height;
        row.measured = true;
      }
    }
    if (!changed && i < rows_.size() && (rows_[i].id != row.id || rows_[i].height != row.height)) {
      firstChange = i;
      changed = true;
    }
    measured_ += row.measured ? 1 : 0;
    // When an id occurs twice, emplace keeps the first index.
    nextIndex.emplace(row.id, i);
    next.push_back(std::move(row));
  }
  rows_ = std::move(next);
  index_ = std::move(nextIndex);
  tops_.resize(rows_.size() + 1);
  // The changed row's own top depends only on the rows above it, so it stays valid: with heights
  // 10, 20, 30 and a change in row 1, the tops 0 and 10 survive and the sums resume at entry 2.
  touch(firstChange + 1);
}

std::optional<std::size_t> RowStack::indexOf(const std::string& id) const {
  if (auto found = index_.find(id); found != index_.end()) return found->second;
  return std::nullopt;
}

void RowStack::settle() const {
  if (validTops_ > rows_.size()) return;
  if (validTops_ == 0) {
    tops_[0] = 0;
    validTops_ = 1;
  }
  for (std::size_t i = validTops_; i <= rows_.size(); ++i)
    tops_[i] = tops_[i - 1] + rows_[i - 1].height;
  validTops_ = rows_.size() + 1;
}

double RowStack::top(std::size_t index) const {
  settle();
  return tops_[index];
}

double RowStack::height() const {
  settle();
  return tops_[rows_.size()];
}

std::optional<std::size_t> RowStack::indexAt(double y) const {
  if (rows_.empty()) return std::nullopt;
  settle();
  // The first row whose bottom lies below y.
  auto end = tops_.begin() + static_cast<std::ptrdiff_t>(rows_.size()) + 1;
  // The search runs over the bottoms, so a position on a border belongs to the lower row: with
  // heights 10 and 20, y = 10 gives row 1.
  auto it = std::upper_bound(tops_.begin() + 1, end, y);
  if (it == end) return rows_.size() - 1;
  return static_cast<std::size_t>(it - tops_.begin()) - 1;
}

void RowStack::setMeasured(std::size_t index, double height) {
  Row& row = rows_[index];
  if (!row.measured) ++measured_;
  row.measured = true;
  if (row.height != height) {
    row.height = height;
    touch(index + 1);
  }
}

void RowStack::invalidate(std::size_t index, std::optional<double> estimate) {
  Row& row = rows_[index];
  if (row.measured) --measured_;
  row.measured = false;
  if (estimate && *estimate != row.height) {
    row.height = *estimate;
    touch(index + 1);
  }
}

void RowStack::invalidateAll() {
  // The heights themselves stay, so the running sums remain valid and need no touch.
  for (Row& row : rows_) row.measured = false;
  measured_ = 0;
}

} // namespace quorl
