// Lock files on shares reached over SMB. No lock of one client reaches the
// others there, so the file itself is the lock: whoever made it by an
// exclusive create holds it, keeps it open, and rewrites its text every
// heartbeat; letting go removes it. A holder that died (killed, or its
// computer gone) leaves its file behind, unchanged from then on: a waiter
// that sees the same text for several heartbeats takes the lock over.
//
// Shared holders each make a file of their own in "<name>.shared\" and then
// look for the exclusive one; an exclusive holder makes "<name>" and then
// looks for shared ones. Each makes its own file before it looks for the
// other kind, so of two that come at once at least one sees the other;
// the one that sees the other lets its own file go and waits.
//
// A takeover is made under "<name>.takeover" (an exclusive create), so
// that two waiters never both remove a dead holder's file, the second one
// removing the first one's new lock.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/smb_files.h"

namespace vek::platform::internal {
namespace {

using std::chrono::steady_clock;

constexpr std::chrono::seconds kDefaultHeartbeat{10};
// A text unchanged for this many heartbeats is a dead holder's.
constexpr int kHeartbeatsToStale = 4;

std::chrono::milliseconds Heartbeat() {
  const std::optional<std::uint32_t> seconds =
      Registry::Default().ReadInteger(Hive::kLocalMachine, kSmbKey, "LockHeartbeat");
  if (!seconds || *seconds == 0 || *seconds > 3600) return kDefaultHeartbeat;
  return std::chrono::seconds(*seconds);
}

// What waiters of this process have seen of other holders' files: a text
// and since when it has not changed. Clocks of different computers are
// never compared; only this process's own.
class Watch {
 public:
  static Watch& Get() {
    static Watch* watch = new Watch();
    return *watch;
  }
  // True when `file` has shown `text` for kHeartbeatsToStale heartbeats.
  bool Stale(const SmbLocation& file, const std::string& text) {
    std::lock_guard<std::mutex> lock(mu_);
    const steady_clock::time_point now = steady_clock::now();
    auto [it, added] = seen_.try_emplace(file.Url(), Seen{text, now});
    if (added || it->second.text != text) {
      it->second = Seen{text, now};
      return false;
    }
    return now - it->second.since >= Heartbeat() * kHeartbeatsToStale;
  }
  void Forget(const SmbLocation& file) {
    std::lock_guard<std::mutex> lock(mu_);
    seen_.erase(file.Url());
  }

 private:
  struct Seen {
    std::string text;
    steady_clock::time_point since;
  };
  std::mutex mu_;
  std::map<std::string, Seen> seen_;
};

std::string NowText() {
  const CivilTime t = SystemClock().NowLocal();
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return text;
}

SmbLocation Beside(const SmbLocation& file, std::string_view suffix) {
  SmbLocation other = file;
  other.names.back() += std::string(suffix);
  return other;
}

// Removes a lock file. Waiters read it all the time, each for a moment,
// and the server refuses to remove a file someone has open: the removal is
// tried again for a while, so that a lock let go never stays behind looking
// held until its heartbeat is judged stopped.
Status DeleteLockFile(const SmbLocation& file) {
  constexpr int kTries = 200;
  Status gone = SmbDeleteFile(file);
  for (int i = 1; i < kTries && gone.code() == kErrorSharingViolation; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    gone = SmbDeleteFile(file);
  }
  return gone;
}

// A held lock file: open, and rewritten every heartbeat by a thread of its
// own; removed when let go.
//
// A connection the server drops closes the files held through it. The
// next heartbeat then opens the file again through a connection made anew,
// if it is still this holder's: its text is the last one written here (a
// waiter that took it over in the meantime removed it, and its own has
// another text). A lock lost so is neither written nor removed any more.
class HeldSmbLock final : public OpenedFile {
 public:
  HeldSmbLock(SmbLocation path, std::unique_ptr<SmbOpenFile> file) : path_(std::move(path)), file_(std::move(file)) {
    (void)Write();
    beating_ = std::thread([this] { Beat(); });
  }
  ~HeldSmbLock() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    wake_.notify_all();
    beating_.join();
    const bool reopened = reopened_;
    file_.reset();
    if (lost_) return;
    // A file opened again may have been taken over since: only this
    // holder's own text is removed.
    if (reopened) {
      Result<std::string> text = SmbReadWholeFile(path_);
      if (!text.ok() || *text != written_) return;
    }
    (void)DeleteLockFile(path_);
  }
  Status Rewrite(std::string_view bytes) override {
    std::lock_guard<std::mutex> lock(mu_);
    text_ = std::string(bytes);
    return Write();
  }

 private:
  // The holder's text and the heartbeat after it. REQUIRES: mu_ held, or
  // the thread not started.
  Status Write() {
    if (lost_) return Status::Error(kErrorNetNameDeleted, path_.WindowsPath() + ": the lock was lost");
    ++beats_;
    const std::string text = text_ + "Heartbeat=" + NowText() + " " + std::to_string(beats_) + "\r\n";
    Status written = file_->Rewrite(text);
    if (!written.ok() && !written_.empty()) written = OpenAgain(text);
    if (written.ok()) written_ = text;
    return written;
  }
  // Opens the file again after its connection was lost, and writes `text`.
  // REQUIRES: mu_ held, or the thread not started.
  Status OpenAgain(const std::string& text) {
    Result<std::string> before = SmbReadWholeFile(path_);
    if (!before.ok()) return before.status();
    if (*before != written_) return Lost();
    Result<std::unique_ptr<SmbOpenFile>> again = SmbOpenFile::Open(path_, SmbCreate::kAlways, SmbShare::kAll);
    if (!again.ok()) return again.status();
    // Taken over between the look and the open: the file is another's.
    Result<std::string> after = SmbReadWholeFile(path_);
    if (!after.ok() || *after != written_) return Lost();
    file_ = std::move(*again);
    reopened_ = true;
    return file_->Rewrite(text);
  }
  Status Lost() {
    lost_ = true;
    return Status::Error(kErrorNetNameDeleted, path_.WindowsPath() + ": the lock was taken over");
  }
  void Beat() {
    const std::chrono::milliseconds interval = Heartbeat();
    std::unique_lock<std::mutex> lock(mu_);
    while (!wake_.wait_for(lock, interval, [this] { return stopping_; })) (void)Write();
  }

  const SmbLocation path_;
  std::unique_ptr<SmbOpenFile> file_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::string text_;
  std::uint64_t beats_ = 0;
  std::string written_;     // the text last written
  bool reopened_ = false;   // opened again after a lost connection
  bool lost_ = false;       // taken over while the connection was lost
  std::thread beating_;
};

Status Busy(const SmbLocation& path) {
  return Status::Error(kErrorLockViolation, path.WindowsPath() + ": locked by another program");
}

// The text of a lock file; nullopt when it is not there.
Result<std::optional<std::string>> TextOf(const SmbLocation& file) {
  Result<std::string> text = SmbReadWholeFile(file);
  if (text.ok()) return std::optional<std::string>(std::move(*text));
  if (text.status().code() == kErrorFileNotFound || text.status().code() == kErrorPathNotFound) {
    return std::optional<std::string>();
  }
  // Being written or held by its maker: there, and alive.
  if (text.status().code() == kErrorSharingViolation) return std::optional<std::string>(std::string());
  return text.status();
}

// Removes the file of a dead holder that showed `seen`, under the takeover
// file; Ok when it is gone.
Status TakeOver(const SmbLocation& file, const std::string& seen, LockTakeover* takeover) {
  const SmbLocation guard = Beside(file, ".takeover");
  Result<std::unique_ptr<SmbOpenFile>> taking = SmbOpenFile::Open(guard, SmbCreate::kNew, SmbShare::kAll);
  if (!taking.ok()) {
    if (taking.status().code() != kErrorFileExists) return taking.status();
    // Another waiter is taking over; one that died doing so left its file.
    Result<std::optional<std::string>> text = TextOf(guard);
    if (text.ok() && *text && Watch::Get().Stale(guard, **text)) (void)DeleteLockFile(guard);
    return Busy(file);
  }
  (void)(*taking)->Rewrite(std::to_string(CurrentProcessId()) + " " + NowText() + "\r\n");
  Status gone = Busy(file);
  Result<std::optional<std::string>> now = TextOf(file);
  if (now.ok() && (!*now || **now == seen)) {
    gone = *now ? DeleteLockFile(file) : Status::Ok();
    if (gone.ok() && *now && takeover != nullptr) {
      takeover->happened = true;
      takeover->holder_text = seen;
    }
  }
  taking->reset();
  (void)DeleteLockFile(guard);
  Watch::Get().Forget(file);
  return gone;
}

// Whether the lock file at `file` is held by a living holder; a dead
// holder's file is taken over (removed) on the way.
Result<bool> HeldByOther(const SmbLocation& file, LockTakeover* takeover) {
  Result<std::optional<std::string>> text = TextOf(file);
  if (!text.ok()) return text.status();
  if (!*text) return false;
  if (!Watch::Get().Stale(file, **text)) return true;
  return !TakeOver(file, **text, takeover).ok();
}

std::string UniqueName() {
  static std::atomic<unsigned> count{0};
  std::random_device random;
  char name[64];
  std::snprintf(name, sizeof name, "%d-%08x-%u.lock", CurrentProcessId(), random(), count.fetch_add(1));
  return name;
}

Result<std::unique_ptr<OpenedFile>> TakeExclusive(const SmbLocation& path, LockTakeover* takeover) {
  Result<std::unique_ptr<SmbOpenFile>> made = SmbOpenFile::Open(path, SmbCreate::kNew, SmbShare::kAll);
  if (!made.ok() && made.status().code() == kErrorFileExists) {
    Result<bool> held = HeldByOther(path, takeover);
    if (!held.ok()) return held.status();
    if (*held) return Busy(path);
    made = SmbOpenFile::Open(path, SmbCreate::kNew, SmbShare::kAll);
    if (!made.ok() && made.status().code() == kErrorFileExists) return Busy(path);
  }
  if (!made.ok()) return made.status();
  auto lock = std::make_unique<HeldSmbLock>(path, std::move(*made));
  // Shared holders that came first keep it.
  const SmbLocation shared = Beside(path, ".shared");
  Result<std::vector<FileInfo>> holders = SmbListFolder(shared);
  if (!holders.ok()) {
    const std::uint32_t code = holders.status().code();
    if (code == kErrorFileNotFound || code == kErrorPathNotFound) return std::unique_ptr<OpenedFile>(std::move(lock));
    return holders.status();
  }
  for (const FileInfo& holder : *holders) {
    if (holder.is_directory()) continue;
    Result<bool> other = HeldByOther(shared.Child(holder.name), takeover);
    if (!other.ok()) return other.status();
    if (*other) return Busy(path);  // `lock` lets its file go
  }
  return std::unique_ptr<OpenedFile>(std::move(lock));
}

Result<std::unique_ptr<OpenedFile>> TakeShared(const SmbLocation& path, LockTakeover* takeover) {
  const SmbLocation shared = Beside(path, ".shared");
  if (Status made = SmbCreateFolders(shared); !made.ok()) return made;
  const SmbLocation own = shared.Child(UniqueName());
  Result<std::unique_ptr<SmbOpenFile>> made = SmbOpenFile::Open(own, SmbCreate::kNew, SmbShare::kAll);
  if (!made.ok()) return made.status();
  auto lock = std::make_unique<HeldSmbLock>(own, std::move(*made));
  Result<bool> held = HeldByOther(path, takeover);
  if (!held.ok()) return held.status();
  if (*held) return Busy(path);
  return std::unique_ptr<OpenedFile>(std::move(lock));
}

}  // namespace

Result<std::unique_ptr<OpenedFile>> SmbLock(const SmbLocation& path, LockMode mode, LockTakeover* takeover) {
  if (path.IsShareRoot()) return Status::Error(kErrorAccessDenied, path.WindowsPath() + ": not a file");
  return mode == LockMode::kExclusive ? TakeExclusive(path, takeover) : TakeShared(path, takeover);
}

}  // namespace vek::platform::internal
