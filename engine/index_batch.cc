#include "engine/index_batch.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/files.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace vek::engine {

IndexBatch::IndexBatch(const StoreLayout& layout)
    : layout_(layout),
      own_deferral_(!platform::FlushDeferredFor(layout.database_root()) &&
                    platform::DeferFlushesBelow(layout.root()).ok()) {}

namespace {

// The store never holds two names that differ in letter case only (a case
// twin's copy is named apart), so an index is found whatever the case.
template <typename Entries>
auto FindTarget(Entries& staged, std::string_view path) {
  return std::find_if(staged.begin(), staged.end(),
                      [path](const auto& entry) { return EqualsIgnoreCase(entry.second, path); });
}

}  // namespace

BigIniFile IndexBatch::Open(const std::string& path) const {
  const auto found = FindTarget(staged_, path);
  return BigIniFile(found == staged_.end() ? path : found->first);
}

bool IndexBatch::Holds(std::string_view path) const { return FindTarget(staged_, path) != staged_.end(); }

void IndexBatch::Close(BigIniFile& index) {
  std::optional<BigIniFile::PendingWrite> write = index.CloseForWrite();
  if (!write) return;
  // An index opened from its staged text is staged again for its target.
  const auto found = std::find_if(staged_.begin(), staged_.end(),
                                  [&](const auto& entry) { return entry.first == write->path; });
  if (found != staged_.end()) write->path = found->second;
  Stage(std::move(*write));
}

void IndexBatch::Stage(BigIniFile::PendingWrite write) {
  // A later rewrite of an index replaces the one staged before it.
  if (const auto earlier = FindTarget(staged_, write.path); earlier != staged_.end()) {
    platform::DeleteFile(earlier->first);
    staged_.erase(earlier);
  }
  const std::string staged = FolderOf(write.path) + platform::NewTemporaryName();
  if (!platform::WriteFileAtomic(staged, write.text, write.mode).ok()) {
    platform::DeleteFile(staged);
    if (Status written = platform::WriteFileAtomic(write.path, write.text, write.mode); !written.ok()) {
      failures_.emplace_back(std::move(write.path), std::move(written));
    }
    return;
  }
  // A replaced index keeps its owner and mode.
  if (platform::FileExists(write.path)) platform::PutBackOwnerAndMode(write.path, staged);
  staged_.emplace_back(staged, std::move(write.path));
}

void IndexBatch::Then(std::function<void()> step) { steps_.push_back(std::move(step)); }

IndexBatch::Failures IndexBatch::Commit() {
  if (!staged_.empty()) {
    const bool flushed = platform::SyncVolume(layout_.root()).ok();
    for (const auto& [staged, target] : staged_) {
      if (flushed && platform::MoveFile(staged, target, platform::Overwrite::kYes).ok()) continue;
      Result<std::string> text = platform::ReadWholeFile(staged);
      Status written = text.ok() ? platform::WriteFileAtomic(target, *text) : text.status();
      platform::DeleteFile(staged);
      if (!written.ok()) failures_.emplace_back(target, std::move(written));
    }
    staged_.clear();
  }
  if (own_deferral_) {
    platform::ClearDeferredFlushes();
    own_deferral_ = false;
  }
  for (const std::function<void()>& step : steps_) step();
  steps_.clear();
  return std::exchange(failures_, {});
}

}  // namespace vek::engine
