/*
 * Routes every file-system call to the local or SMB back-end according to the Location of its
 * path. While a fault hook is installed, a fault-injecting wrapper stands in front of that
 * routing. Files() is the entry point: it loads the wrapper pointer kept in the process-wide Door
 * and returns the wrapper when one is set, otherwise the Router. SetFileFaultHook builds each new
 * wrapper around the Router under the Door's mutex and keeps it for the life of the process. Each
 * wrapper method asks the hook with the kind of operation and the Windows path first, and returns
 * a non-ok answer without ever calling the back-end.
 */
#include "platform/file_system.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/fault_injection.h"

namespace vek::platform {
namespace {

// Holds no state. Each single-path override picks FileSystemFor its location and forwards the call
// with its arguments unchanged, so the Router adds nothing beyond the choice of back-end.
class Router final : public FileSystem {
 public:
  Result<std::vector<FileInfo>> List(const Location& folder, ListDetail detail) override {
    return FileSystemFor(folder).List(folder, detail);
  }
  Result<FileInfo> Info(const Location& path) override { return FileSystemFor(path).Info(path); }
  bool IsFile(const Location& path) override { return FileSystemFor(path).IsFile(path); }
  bool IsFolder(const Location& path) override { return FileSystemFor(path).IsFolder(path); }
  Status SetTimes(const Location& path, std::int64_t last_write_ns, std::int64_t last_access_ns) override {
    return FileSystemFor(path).SetTimes(path, last_write_ns, last_access_ns);
  }
  Result<std::string> ReadWhole(const Location& path, std::uint64_t max_bytes) override {
    return FileSystemFor(path).ReadWhole(path, max_bytes);
  }
  Status WriteAtomic(const Location& path, std::string_view bytes, unsigned mode, FileAccess access) override {
    return FileSystemFor(path).WriteAtomic(path, bytes, mode, access);
  }
  Status CreatePath(const Location& folder) override { return FileSystemFor(folder).CreatePath(folder); }
  Status Delete(const Location& file) override { return FileSystemFor(file).Delete(file); }
  Status RemoveEmpty(const Location& folder) override { return FileSystemFor(folder).RemoveEmpty(folder); }
  Status DeleteAll(const Location& path) override { return FileSystemFor(path).DeleteAll(path); }
  // Two-path operations go through Pair rather than FileSystemFor(from). A move from a local
  // folder to a share, or back, therefore lands on the back-end that can reach both ends.
  Status Move(const Location& from, const Location& to, Overwrite overwrite) override {
    return Pair(from, to).Move(from, to, overwrite);
  }
  Status MoveShell(const Location& from, const Location& to) override { return Pair(from, to).MoveShell(from, to); }
  Status Copy(const Location& from, const Location& to, Overwrite overwrite, const CopyProgressFn& progress,
              const std::atomic<bool>* cancel) override {
    return Pair(from, to).Copy(from, to, overwrite, progress, cancel);
  }
  Status CopyShell(const Location& from, const Location& to, ShellCollision collision,
                   const CopyProgressFn& progress, const std::atomic<bool>* cancel) override {
    return Pair(from, to).CopyShell(from, to, collision, progress, cancel);
  }
  Status Append(const Location& file, std::string_view bytes) override {
    return FileSystemFor(file).Append(file, bytes);
  }
  Status SetAttributes(const Location& path, std::uint32_t attributes) override {
    return FileSystemFor(path).SetAttributes(path, attributes);
  }
  Result<VolumeSpace> Space(const Location& path) override { return FileSystemFor(path).Space(path); }
  Result<std::unique_ptr<OpenedFile>> Open(const Location& path, OpenFor purpose, std::string_view bytes) override {
    return FileSystemFor(path).Open(path, purpose, bytes);
  }
  Result<std::unique_ptr<OpenedFile>> Lock(const Location& path, LockMode mode, LockTakeover* takeover) override {
    return FileSystemFor(path).Lock(path, mode, takeover);
  }
  Result<OpenFolder> OpenFolderAt(const Location& folder) override {
    return FileSystemFor(folder).OpenFolderAt(folder);
  }
  Result<PrivateFolder> CreatePrivateFolder(const Location& parent) override {
    return FileSystemFor(parent).CreatePrivateFolder(parent);
  }

 private:
  // The SMB back-end reads and writes local files too, so it serves a pair
  // with one side on a share.
  static FileSystem& Pair(const Location& a, const Location& b) {
    // The pair stays local only when neither side is on a share. C:\a to \\nas\photos\a goes to
    // SMB, and so does the reverse.
    return a.on_share() || b.on_share() ? SmbFileSystem() : LocalFileSystem();
  }
};

// The installed wrapper. Wrappers once installed are never freed: another
// thread may still be inside one when it is taken away.
struct Door {
  // Null while no hook is installed. It is read without the lock on every Files() call and written
  // only under mu, with release stores that pair with the acquire loads of its readers.
  std::atomic<FaultInjectingFileSystem*> wrapper{nullptr};
  // Serialises SetFileFaultHook, so a push to made and the store of its pointer into wrapper never
  // interleave with another install.
  std::mutex mu;
  // Owns every wrapper ever installed. Entries are only ever added, so a reference handed out by
  // Files() stays valid after its hook is removed or replaced.
  std::vector<std::unique_ptr<FaultInjectingFileSystem>> made;
};

Door& TheDoor() {
  // Allocated and never deleted, so the Door outlives static destructors and a call made late in
  // process exit still finds it.
  static Door* door = new Door();
  return *door;
}

}  // namespace

FileSystem& FileSystemFor(const Location& location) {
  // The choice rests entirely on on_share(), which was settled when the Location was built; this
  // function does no test of the path text itself.
  return location.on_share() ? SmbFileSystem() : LocalFileSystem();
}

FileSystem& RoutingFileSystem() {
  // Never deleted, like the Door, so the reference each wrapper keeps to the Router stays valid
  // for the whole process.
  static Router* router = new Router();
  return *router;
}

FileSystem& Files() {
  // The acquire load pairs with the release stores in SetFileFaultHook, so a wrapper seen here is
  // fully constructed, hook included.
  if (FaultInjectingFileSystem* wrapper = TheDoor().wrapper.load(std::memory_order_acquire)) return *wrapper;
  return RoutingFileSystem();
}

// --- fault injection ----------------------------------------------------------

FaultInjectingFileSystem::FaultInjectingFileSystem(FileSystem& inner, FileFaultHook hook)
    : inner_(inner), hook_(std::move(hook)) {}

Status FaultInjectingFileSystem::Check(FileOp op, std::string_view windows_path) const {
  // With an empty hook every operation passes, so a wrapper built without one only forwards.
  return hook_ ? hook_(op, windows_path) : Status::Ok();
}

Result<std::vector<FileInfo>> FaultInjectingFileSystem::List(const Location& folder, ListDetail detail) {
  if (Status fault = Check(FileOp::kRead, folder.windows()); !fault.ok()) return fault;
  return inner_.List(folder, detail);
}
Result<FileInfo> FaultInjectingFileSystem::Info(const Location& path) {
  if (Status fault = Check(FileOp::kRead, path.windows()); !fault.ok()) return fault;
  return inner_.Info(path);
}
// IsFile, IsFolder, SetTimes, SetAttributes and Lock forward without asking the hook, so no
// installed hook can make them fail.
bool FaultInjectingFileSystem::IsFile(const Location& path) { return inner_.IsFile(path); }
bool FaultInjectingFileSystem::IsFolder(const Location& path) { return inner_.IsFolder(path); }
Status FaultInjectingFileSystem::SetTimes(const Location& path, std::int64_t last_write_ns,
                                          std::int64_t last_access_ns) {
  return inner_.SetTimes(path, last_write_ns, last_access_ns);
}
Result<std::string> FaultInjectingFileSystem::ReadWhole(const Location& path, std::uint64_t max_bytes) {
  if (Status fault = Check(FileOp::kRead, path.windows()); !fault.ok()) return fault;
  return inner_.ReadWhole(path, max_bytes);
}
Status FaultInjectingFileSystem::WriteAtomic(const Location& path, std::string_view bytes, unsigned mode,
                                             FileAccess access) {
  if (Status fault = Check(FileOp::kWrite, path.windows()); !fault.ok()) return fault;
  return inner_.WriteAtomic(path, bytes, mode, access);
}
Status FaultInjectingFileSystem::CreatePath(const Location& folder) {
  if (Status fault = Check(FileOp::kCreate, folder.windows()); !fault.ok()) return fault;
  return inner_.CreatePath(folder);
}
Status FaultInjectingFileSystem::Delete(const Location& file) {
  if (Status fault = Check(FileOp::kDelete, file.windows()); !fault.ok()) return fault;
  return inner_.Delete(file);
}
Status FaultInjectingFileSystem::RemoveEmpty(const Location& folder) {
  if (Status fault = Check(FileOp::kDelete, folder.windows()); !fault.ok()) return fault;
  return inner_.RemoveEmpty(folder);
}
Status FaultInjectingFileSystem::DeleteAll(const Location& path) {
  if (Status fault = Check(FileOp::kDelete, path.windows()); !fault.ok()) return fault;
  return inner_.DeleteAll(path);
}
Status FaultInjectingFileSystem::Move(const Location& from, const Location& to, Overwrite overwrite) {
  // Move and MoveShell are checked as kRename on the source path only. The hook never sees the
  // target path.
  if (Status fault = Check(FileOp::kRename, from.windows()); !fault.ok()) return fault;
  return inner_.Move(from, to, overwrite);
}
Status FaultInjectingFileSystem::MoveShell(const Location& from, const Location& to) {
  if (Status fault = Check(FileOp::kRename, from.windows()); !fault.ok()) return fault;
  return inner_.MoveShell(from, to);
}
Status FaultInjectingFileSystem::Copy(const Location& from, const Location& to, Overwrite overwrite,
                                      const CopyProgressFn& progress, const std::atomic<bool>* cancel) {
  // Copies are checked as a read of their source, not as a write or create of their target, here
  // and in CopyShell.
  if (Status fault = Check(FileOp::kRead, from.windows()); !fault.ok()) return fault;
  return inner_.Copy(from, to, overwrite, progress, cancel);
}
Status FaultInjectingFileSystem::CopyShell(const Location& from, const Location& to, ShellCollision collision,
                                           const CopyProgressFn& progress, const std::atomic<bool>* cancel) {
  if (Status fault = Check(FileOp::kRead, from.windows()); !fault.ok()) return fault;
  return inner_.CopyShell(from, to, collision, progress, cancel);
}
Status FaultInjectingFileSystem::Append(const Location& file, std::string_view bytes) {
  if (Status fault = Check(FileOp::kWrite, file.windows()); !fault.ok()) return fault;
  return inner_.Append(file, bytes);
}
// Like SetTimes, not a point a fault is injected at.
Status FaultInjectingFileSystem::SetAttributes(const Location& path, std::uint32_t attributes) {
  return inner_.SetAttributes(path, attributes);
}

Result<VolumeSpace> FaultInjectingFileSystem::Space(const Location& path) {
  if (Status fault = Check(FileOp::kRead, path.windows()); !fault.ok()) return fault;
  return inner_.Space(path);
}
Result<std::unique_ptr<OpenedFile>> FaultInjectingFileSystem::Open(const Location& path, OpenFor purpose,
                                                                   std::string_view bytes) {
  // An exclusive open may create its file, so it is checked as kCreate. kNew and kEmpty are
  // checked as kWrite.
  const FileOp op = purpose == OpenFor::kExclusive ? FileOp::kCreate : FileOp::kWrite;
  if (Status fault = Check(op, path.windows()); !fault.ok()) return fault;
  return inner_.Open(path, purpose, bytes);
}
Result<std::unique_ptr<OpenedFile>> FaultInjectingFileSystem::Lock(const Location& path, LockMode mode,
                                                                   LockTakeover* takeover) {
  return inner_.Lock(path, mode, takeover);
}
Result<OpenFolder> FaultInjectingFileSystem::OpenFolderAt(const Location& folder) {
  if (Status fault = Check(FileOp::kRead, folder.windows()); !fault.ok()) return fault;
  return inner_.OpenFolderAt(folder);
}
Result<PrivateFolder> FaultInjectingFileSystem::CreatePrivateFolder(const Location& parent) {
  if (Status fault = Check(FileOp::kCreate, parent.windows()); !fault.ok()) return fault;
  return inner_.CreatePrivateFolder(parent);
}

void SetFileFaultHook(FileFaultHook hook) {
  Door& door = TheDoor();
  std::lock_guard<std::mutex> lock(door.mu);
  // An empty hook uninstalls. The pointer is cleared, but the old wrapper stays in made, because
  // another thread may still be running one of its methods.
  if (!hook) {
    door.wrapper.store(nullptr, std::memory_order_release);
    return;
  }
  // Each new hook gets a fresh wrapper around the Router instead of changing the installed one, so
  // a thread that is mid-call keeps the hook it started with.
  door.made.push_back(std::make_unique<FaultInjectingFileSystem>(RoutingFileSystem(), std::move(hook)));
  door.wrapper.store(door.made.back().get(), std::memory_order_release);
}

Status CheckFileFault(FileOp op, std::string_view windows_path) {
  // Lets code that works on an open folder, and so bypasses Files(), consult the installed hook
  // directly. With no wrapper installed, the answer is Ok.
  FaultInjectingFileSystem* wrapper = TheDoor().wrapper.load(std::memory_order_acquire);
  return wrapper == nullptr ? Status::Ok() : wrapper->Check(op, windows_path);
}

}  // namespace vek::platform
