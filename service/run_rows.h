// The runs in progress as the monitor shows them: one row per engine
// process, holding the last status record that process sent.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "engine/run_status.h"

namespace vek::service {

inline constexpr std::size_t kMaxRunRows = 99;

struct RunRow {
  int number = 0;  // 1, 2, ... in list order
  engine::t_run_status record;
};

class RunRows {
 public:
  // Stores the record in its process's row, appending a row for a new
  // process while fewer than 99 are held (a record for a 100th process is
  // dropped). The first row becomes current when none is. Returns the row's
  // index, nothing when dropped.
  std::optional<std::size_t> Update(const engine::t_run_status& record);
  // Frees the process's row and numbers the others 1, 2, ... again; when it
  // was current, the first row becomes current (none when empty).
  void Drop(std::uint32_t process_id);

  // Make the following or preceding row current; false when there is none.
  bool Next();
  bool Previous();
  bool HasNext() const { return current_ && *current_ + 1 < rows_.size(); }
  bool HasPrevious() const { return current_ && *current_ > 0; }

  const std::vector<RunRow>& rows() const { return rows_; }
  std::size_t size() const { return rows_.size(); }
  // The current row, nothing when there are no rows.
  const RunRow* current() const { return current_ ? &rows_[*current_] : nullptr; }

 private:
  std::vector<RunRow> rows_;
  std::optional<std::size_t> current_;
};

}  // namespace vek::service
