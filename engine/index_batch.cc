#include "engine/index_batch.h"

#include <optional>
#include <utility>

#include "platform/files.h"
#include "platform/sync.h"

namespace vek::engine {

IndexBatch::IndexBatch(const StoreLayout& layout)
    : layout_(layout),
      own_deferral_(!platform::FlushDeferredFor(layout.database_root()) &&
                    platform::DeferFlushesBelow(layout.root()).ok()) {}

void IndexBatch::Close(BigIniFile& index) {
  if (std::optional<BigIniFile::PendingWrite> write = index.CloseForWrite()) Stage(std::move(*write));
}

void IndexBatch::Stage(BigIniFile::PendingWrite write) {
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
