// Index rewrites made durable together.
//
// Each new index is written beside the one it replaces under a temporary
// name, without a flush of its own; one flush of the store volume makes all
// of them durable, together with every copy made before it; only then is
// each renamed over its index. A power failure thus leaves every index
// either as it was or whole in its new form, never naming a copy that did
// not reach the disk, for one flush instead of one per index. A temporary
// file that a kill leaves behind is removed by the repair of the unfinished
// run, which also gives back the records of whatever the run had done.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/ini.h"
#include "engine/store.h"
#include "platform/status.h"

namespace vek::engine {

class IndexBatch {
 public:
  // The staged files skip their flushes: below the store when the caller
  // has not deferred them already (the deferral then ends with Commit).
  explicit IndexBatch(const StoreLayout& layout);
  IndexBatch(const IndexBatch&) = delete;
  IndexBatch& operator=(const IndexBatch&) = delete;
  ~IndexBatch() { Commit(); }

  // The index at `path` as the batch leaves it: its staged text when a
  // rewrite of it waits, else the file itself. Closed through Close, its new
  // text takes the place of the staged one, so a step that changes indexes
  // again (the directory history) needs no flush of the batch first.
  BigIniFile Open(const std::string& path) const;
  // Whether a rewrite of the index at `path` waits.
  bool Holds(std::string_view path) const;
  // Closes the index; a changed one is staged.
  void Close(BigIniFile& index);
  // Stages the write, or, when that fails, writes it in place as
  // BigIniFile::Close would (flushed on its own); a failure of that write
  // is reported by the next Commit.
  void Stage(BigIniFile::PendingWrite write);
  // A step that must wait until the indexes staged so far are in place.
  void Then(std::function<void()> step);
  // How many indexes wait for the next Commit.
  std::size_t staged() const { return staged_.size(); }

  // Flushes the volume, renames every staged index over its target, then
  // runs the steps. Without the volume flush (or when a rename fails) each
  // staged index is written again in place, flushed on its own as a lone
  // index write is. Returns the indexes that could not be written, with
  // why.
  using Failures = std::vector<std::pair<std::string, Status>>;
  Failures Commit();

 private:
  const StoreLayout& layout_;
  bool own_deferral_;
  std::vector<std::pair<std::string, std::string>> staged_;  // staged file, index
  std::vector<std::function<void()>> steps_;
  Failures failures_;
};

}  // namespace vek::engine
