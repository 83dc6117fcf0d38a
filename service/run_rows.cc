/*
 * Keeps one row per engine process in arrival order, plus an optional index of the current row.
 * Update stores or appends records, Drop removes a row and renumbers the rest, and Next and
 * Previous move the current index within bounds.
 */
#include "service/run_rows.h"

namespace vek::service {

std::optional<std::size_t> RunRows::Update(const engine::t_run_status& record) {
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].record.process_id == record.process_id) {
      rows_[i].record = record;
      return i;
    }
  }
  if (rows_.size() >= kMaxRunRows) return std::nullopt;
  rows_.push_back(RunRow{static_cast<int>(rows_.size()) + 1, record});
  if (!current_) current_ = 0;
  return rows_.size() - 1;
}

void RunRows::Drop(std::uint32_t process_id) {
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].record.process_id != process_id) continue;
    const bool was_current = current_ && *current_ == i;
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(i));
    for (std::size_t k = 0; k < rows_.size(); ++k) rows_[k].number = static_cast<int>(k) + 1;
    if (rows_.empty()) {
      current_.reset();
    } else if (was_current) {
      current_ = 0;
    } else if (current_ && *current_ > i) {
      --*current_;
    }
    return;
  }
}

bool RunRows::Next() {
  if (!HasNext()) return false;
  ++*current_;
  return true;
}

bool RunRows::Previous() {
  if (!HasPrevious()) return false;
  --*current_;
  return true;
}

}  // namespace vek::service
