/*
 * Carries out file operations on SMB shares through libsmbclient, loaded at run time, and gives
 * them to the rest of the program as a FileSystem back-end. A process-wide Backend keeps a session
 * for each share added with SmbAddConnection, an anonymous session for everything else, and a
 * private temporary folder holding the client's configuration; every operation takes a Call, which
 * holds the backend's one mutex for its whole length and picks the session whose context serves
 * the path. Copies join a Source and a Target, each on a share or local: the data goes to a
 * temporary file beside the target, which gets the source's times and is renamed into place only
 * when the source proved unchanged during the copy. SmbOpenFile keeps a file open through a
 * session and counts it there, so that cancelling the connection leaves that session in place.
 */
#include "platform/smb_files.h"

#include <fcntl.h>
#include <ftw.h>
#include <libsmbclient.h>
#include <netdb.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/dynlib.h"
#include "platform/file_system.h"
#include "platform/network.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace vek::platform::internal {
namespace {

// Copies and whole-file reads move 1 MiB at a time.
constexpr std::size_t kChunkBytes = 1 << 20;
// The attribute bits a listing entry passes on; any other bit of the server's attributes is
// dropped.
constexpr std::uint32_t kDosAttributes =
    kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory | kAttrArchive | kAttrReparsePoint;

// libsmbclient is opened on first use, so that the many programs and runs
// that reach no share pay neither its start-up time (it brings in most of
// Samba) nor its memory.
#define VEK_SMBCLIENT_FUNCTIONS(X) \
  X(smbc_free_context) \
  X(smbc_getFunctionClose) \
  X(smbc_getFunctionClosedir) \
  X(smbc_getFunctionFstat) \
  X(smbc_getFunctionFtruncate) \
  X(smbc_getFunctionLseek) \
  X(smbc_getFunctionMkdir) \
  X(smbc_getFunctionOpen) \
  X(smbc_getFunctionOpendir) \
  X(smbc_getFunctionRead) \
  X(smbc_getFunctionReaddirPlus) \
  X(smbc_getFunctionRename) \
  X(smbc_getFunctionRmdir) \
  X(smbc_getFunctionStat) \
  X(smbc_getFunctionStatVFS) \
  X(smbc_getFunctionUnlink) \
  X(smbc_getFunctionUtimes) \
  X(smbc_getFunctionWrite) \
  X(smbc_getOptionUserData) \
  X(smbc_init_context) \
  X(smbc_new_context) \
  X(smbc_setConfiguration) \
  X(smbc_setDebug) \
  X(smbc_setFunctionAuthDataWithContext) \
  X(smbc_setOptionFallbackAfterKerberos) \
  X(smbc_setOptionNoAutoAnonymousLogin) \
  X(smbc_setOptionOpenShareMode) \
  X(smbc_setOptionUseKerberos) \
  X(smbc_setOptionUserData) \
  X(smbc_setPort)

struct SmbClientLibrary {
// One pointer for each listed function, typed by decltype of the header's declaration, so that a
// call through it is checked as if the library were linked directly.
#define VEK_SMBCLIENT_POINTER(name) decltype(&::name) name = nullptr;
  VEK_SMBCLIENT_FUNCTIONS(VEK_SMBCLIENT_POINTER)
#undef VEK_SMBCLIENT_POINTER
};

// The library's functions, or null when it cannot be loaded. The library
// stays loaded for the life of the process.
const SmbClientLibrary* LoadSmbClient() {
  // A function-local static: the loader runs once, on the first call, and a failure is kept as
  // null and never retried.
  static const SmbClientLibrary* const loaded = []() -> const SmbClientLibrary* {
    Result<DynamicLibrary> library = DynamicLibrary::OpenSystem("libsmbclient.so.0");
    if (!library.ok()) return nullptr;
    auto functions = std::make_unique<SmbClientLibrary>();
    bool complete = true;
#define VEK_SMBCLIENT_RESOLVE(name)                                          \
  if (Result<decltype(&::name)> found = library->Function<decltype(&::name)>(#name); found.ok()) { \
    functions->name = *found;                                                \
  } else {                                                                   \
    complete = false;                                                        \
  }
    // Every name must resolve; a single missing function makes the whole library count as absent,
    // so no later call can meet a null pointer.
    VEK_SMBCLIENT_FUNCTIONS(VEK_SMBCLIENT_RESOLVE)
#undef VEK_SMBCLIENT_RESOLVE
    if (!complete) return nullptr;
    // Never closed: contexts may live until the process ends.
    (void)new DynamicLibrary(std::move(*library));
    // The table is released and never freed, like the library handle above it.
    return functions.release();
  }();
  return loaded;
}

// Only reached through a context, which exists once the library is loaded.
const SmbClientLibrary& Lib() { return *LoadSmbClient(); }

// Nanoseconds since the epoch in one integer: 2 s and 5 ns give 2000000005.
std::int64_t Ns(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Connection-level failures: the server cannot be reached, or the
// connection to it broke.
bool Unreachable(int err) {
  return err == ECONNREFUSED || err == EHOSTUNREACH || err == ENETUNREACH || err == ETIMEDOUT ||
         err == EHOSTDOWN;
}
bool ConnectionLost(int err) {
  return err == ECONNRESET || err == ECONNABORTED || err == EPIPE || err == ENOTCONN;
}

// Chooses which not-found code ENOENT becomes.
enum class Missing { kFile, kFolder };

// Turns an errno from libsmbclient into a Windows error whose message names the path: ENOENT
// becomes file-not-found or path-not-found as the caller's `missing` says, ENOTDIR path-not-found,
// an unreachable server bad-net-path, a broken connection net-name-deleted, and anything else goes
// through WinErrorFromErrno. Callers that know a missing name means a missing folder pass ENOTDIR
// in place of ENOENT.
Status SmbError(int err, const SmbLocation& where, Missing missing = Missing::kFile) {
  const std::string message = where.WindowsPath() + ": " + std::strerror(err);
  if (err == ENOENT) {
    return Status::Error(missing == Missing::kFile ? kErrorFileNotFound : kErrorPathNotFound, message);
  }
  if (err == ENOTDIR) return Status::Error(kErrorPathNotFound, message);
  if (Unreachable(err)) return Status::Error(kErrorBadNetPath, message);
  if (ConnectionLost(err)) return Status::Error(kErrorNetNameDeleted, message);
  return Status::Error(WinErrorFromErrno(err), message);
}

// --- sessions -----------------------------------------------------------------

struct Session {
  std::string server;
  std::string share;  // empty for the anonymous session
  std::string domain;
  std::string user;
  std::string password;
  // Owned by the session and freed in its destructor. Its user data is this Session's address, so
  // the Session must stay where it is for the context's life; the backend keeps sessions behind
  // unique_ptr for that reason.
  SMBCCTX* context = nullptr;
  // Files held open through the session (SmbOpenFile): a store's locks and
  // run markers, which must not be let go behind their holder's back.
  int held_files = 0;

  ~Session() {
    // The 1 asks libsmbclient to close the context's connections and files even while they are in
    // use.
    if (context != nullptr) Lib().smbc_free_context(context, 1);
    // The password leaves no copy behind in freed memory.
    ::explicit_bzero(password.data(), password.size());
  }
};

// Copies into a C buffer of `size` bytes, cut to size - 1 and always terminated: "admin" into 4
// bytes gives "adm". A size of zero or less writes nothing.
void CopyOut(const std::string& text, char* out, int size) {
  if (size <= 0) return;
  std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// The logon callback libsmbclient calls when a server asks for credentials; it finds the Session
// through the context's user data. With no domain set, the workgroup buffer is left as
// libsmbclient passed it.
void SupplyCredentials(SMBCCTX* context, const char* /*server*/, const char* /*share*/, char* workgroup,
                       int workgroup_size, char* user, int user_size, char* password, int password_size) {
  const Session* session = static_cast<const Session*>(Lib().smbc_getOptionUserData(context));
  if (session == nullptr) return;
  if (!session->domain.empty()) CopyOut(session->domain, workgroup, workgroup_size);
  CopyOut(session->user, user, user_size);
  CopyOut(session->password, password, password_size);
}

// Deletes each entry nftw reaches; with FTW_DEPTH a folder's contents come before the folder, so
// it is empty when removed.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

class Backend {
 public:
  static Backend& Get() {
    // Allocated once and never deleted, so sessions and their contexts stay usable until the
    // process ends.
    static Backend* backend = new Backend();
    return *backend;
  }

  std::recursive_mutex& mutex() { return mutex_; }

  // Makes the folder on the first call; the text is empty when it could not be made.
  const std::string& PrivateFolder() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    MakePrivateFolder();
    return folder_;
  }

  // The port is read anew for every operation, so that a changed setting
  // holds for the next connection without a new session.
  static void SetPort(SMBCCTX* context) {
    const std::optional<std::uint32_t> port =
        Registry::Default().ReadInteger(Hive::kLocalMachine, kSmbKey, "Port");
    // 0 when the setting is missing or 65536 and above, since larger values do not fit a port.
    Lib().smbc_setPort(context, port && *port < 65536 ? static_cast<std::uint16_t>(*port) : 0);
  }

  // The session for a path: the share's own, else one of the same server,
  // else the anonymous one. Null when no context can be made.
  Session* SessionFor(const SmbLocation& location) {
    Session* same_server = nullptr;
    for (const auto& session : sessions_) {
      // Server and share names compare ignoring letter case.
      if (!NamesEqualIgnoringCase(session->server, location.server)) continue;
      if (NamesEqualIgnoringCase(session->share, location.share)) return session.get();
      // The first session of the server in list order serves its other shares, with that session's
      // credentials.
      if (same_server == nullptr) same_server = session.get();
    }
    if (same_server != nullptr) return same_server;
    // Made on the first need and kept; when Open fails, anonymous_ stays null and the next call
    // tries again.
    if (anonymous_ == nullptr) {
      auto session = std::make_unique<Session>();
      if (!Open(*session)) return nullptr;
      anonymous_ = std::move(session);
    }
    return anonymous_.get();
  }

  // Makes the context of a session with its credentials set.
  bool Open(Session& session) {
    // False when libsmbclient cannot be loaded, so no context can be made.
    if (LoadSmbClient() == nullptr) return false;
    MakePrivateFolder();
    // libsmbclient reads its configuration from $HOME/.smb when its first
    // context is made: point it at the private folder for that moment.
    const char* home = std::getenv("HOME");
    // A copy, because the text getenv returned may not outlive the setenv below.
    const std::string saved = home != nullptr ? home : "";
    // Only for the first context; configured_ is set once that context exists.
    if (!configured_) ::setenv("HOME", folder_.c_str(), 1);
    SMBCCTX* context = Lib().smbc_new_context();
    // HOME is restored, or unset when it was unset, right after the one call that reads it.
    if (!configured_) {
      if (home != nullptr) {
        ::setenv("HOME", saved.c_str(), 1);
      } else {
        ::unsetenv("HOME");
      }
    }
    if (context == nullptr) return false;
    if (!configured_) {
      // The first context is also given the configuration file by path.
      Lib().smbc_setConfiguration(context, (folder_ + "/.smb/smb.conf").c_str());
      configured_ = true;
    }
    SetPort(context);
    // Kerberos off, as in the written configuration, with fallback enabled after it.
    Lib().smbc_setOptionUseKerberos(context, 0);
    Lib().smbc_setOptionFallbackAfterKerberos(context, 1);
    // With an account, a wrong password must fail rather than fall back
    // to the anonymous user.
    Lib().smbc_setOptionNoAutoAnonymousLogin(context, session.user.empty() ? 0 : 1);
    // SupplyCredentials reads the session back from here.
    Lib().smbc_setOptionUserData(context, &session);
    Lib().smbc_setFunctionAuthDataWithContext(context, SupplyCredentials);
    Lib().smbc_setDebug(context, 0);
    // On a failed init the context is freed and session.context stays null.
    if (Lib().smbc_init_context(context) == nullptr) {
      Lib().smbc_free_context(context, 1);
      return false;
    }
    session.context = context;
    return true;
  }

  void Add(std::unique_ptr<Session> session) { sessions_.push_back(std::move(session)); }

  // An empty share drops every session of the server. The anonymous session is kept apart and is
  // never dropped. Returns whether any session went.
  bool Drop(std::string_view server, std::string_view share) {
    bool dropped = false;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      // A session through which files are held stays until they are
      // closed: cancelling it would let go of a lock or marker that this
      // process still holds (a share that is also the backup drive).
      if (NamesEqualIgnoringCase((*it)->server, server) &&
          (share.empty() || NamesEqualIgnoringCase((*it)->share, share)) && (*it)->held_files == 0) {
        it = sessions_.erase(it);
        dropped = true;
      } else {
        ++it;
      }
    }
    return dropped;
  }

  // Exact share match only, unlike SessionFor, which falls back to another share of the server.
  Session* Find(const SmbLocation& share) {
    for (const auto& session : sessions_) {
      if (NamesEqualIgnoringCase(session->server, share.server) &&
          NamesEqualIgnoringCase(session->share, share.share)) {
        return session.get();
      }
    }
    return nullptr;
  }

  // Whether the session still exists (a file opened through it is still
  // open; CancelConnection may have closed it and its files).
  bool Holds(const Session* session) const {
    if (session == nullptr) return false;
    // The anonymous session is never dropped, so it always counts as held.
    if (session == anonymous_.get()) return true;
    for (const auto& s : sessions_) {
      if (s.get() == session) return true;
    }
    return false;
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    // Each as \\server\share.
    for (const auto& session : sessions_) names.push_back("\\\\" + session->server + "\\" + session->share);
    return names;
  }

 private:
  Backend() = default;

  void MakePrivateFolder() {
    // Made once; if both mkdtemp calls fail, folder_ stays empty and the next call tries again.
    if (!folder_.empty()) return;
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR when set and not empty, else /tmp.
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vek-smb-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      pattern = "/tmp/vek-smb-XXXXXX";
      if (::mkdtemp(pattern.data()) == nullptr) return;
    }
    folder_ = pattern;
    // Subfolders of mode 0700, which the configuration below names as the client's lock, state,
    // cache, private, ncalrpc and pid directories.
    for (const char* sub : {"/.smb", "/lock", "/state", "/cache", "/private", "/ncalrpc", "/pid"}) {
      ::mkdir((folder_ + sub).c_str(), 0700);
    }
    // SMB2 at least, names resolved by host look-up only, Kerberos off, every directory the client
    // writes inside the private folder, and the log at level 0.
    const std::string config =
        "[global]\n"
        "client min protocol = SMB2\n"
        "name resolve order = host\n"
        "client use kerberos = disabled\n"
        "lock directory = " + folder_ + "/lock\n"
        "state directory = " + folder_ + "/state\n"
        "cache directory = " + folder_ + "/cache\n"
        "private dir = " + folder_ + "/private\n"
        "ncalrpc dir = " + folder_ + "/ncalrpc\n"
        "pid directory = " + folder_ + "/pid\n"
        "log file = " + folder_ + "/log.smbclient\n"
        "log level = 0\n";
    const std::string path = folder_ + "/.smb/smb.conf";
    // Created exclusively with mode 0600, so an existing file of that name is never written
    // through.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      [[maybe_unused]] ssize_t written = ::write(fd, config.data(), config.size());
      ::close(fd);
    }
    // A heap copy never freed, so the captureless lambda atexit needs can reach the path after
    // static objects are gone.
    static std::string* removed_at_exit = new std::string(folder_);
    // FTW_PHYS walks symbolic links as entries without following them; 16 bounds the descriptors
    // nftw keeps open.
    std::atexit([] { ::nftw(removed_at_exit->c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); });
  }

  // The one lock for the session list, the anonymous session and every libsmbclient call; Call
  // holds it for each operation's whole length.
  std::recursive_mutex mutex_;
  std::string folder_;
  bool configured_ = false;
  // Behind unique_ptr so each Session keeps its address as the vector grows.
  std::vector<std::unique_ptr<Session>> sessions_;
  std::unique_ptr<Session> anonymous_;
};

// A context for one operation, with the backend held for its length.
class Call {
 public:
  // The lock is taken in the member initializer, before the session is chosen, and held until the
  // Call ends.
  explicit Call(const SmbLocation& location) : lock_(Backend::Get().mutex()) {
    session_ = Backend::Get().SessionFor(location);
    context_ = session_ != nullptr ? session_->context : nullptr;
    // The port setting is read again for each operation.
    if (context_ != nullptr) Backend::SetPort(context_);
  }
  // A call on a file opened through `session`: no context when the session
  // has been closed since.
  explicit Call(Session* session) : lock_(Backend::Get().mutex()) {
    // A session dropped since the file was opened gives a Call with no context; callers check
    // ok().
    if (!Backend::Get().Holds(session)) return;
    session_ = session;
    context_ = session->context;
  }
  bool ok() const { return context_ != nullptr; }
  SMBCCTX* context() const { return context_; }
  Session* session() const { return session_; }

 private:
  std::lock_guard<std::recursive_mutex> lock_;
  Session* session_ = nullptr;
  SMBCCTX* context_ = nullptr;
};

// The error for an operation that found no context.
Status NoContext(const SmbLocation& where) {
  return Status::Error(kErrorNotEnoughMemory, where.WindowsPath() + ": no SMB client");
}

// What the copy needs to know of an open source or of a path.
struct Snapshot {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t atime_ns = 0;
  bool directory = false;
};

Snapshot SnapshotOf(const struct stat& st) {
  return Snapshot{static_cast<std::uint64_t>(st.st_size), Ns(st.st_mtim), Ns(st.st_atim), S_ISDIR(st.st_mode)};
}

// The DOS attributes libsmbclient folds into the mode of a stat: write
// permission for not read-only, and the execute bits of owner, group and
// others for archive, system and hidden.
std::uint32_t AttributesOfMode(mode_t mode) {
  // A folder reports only the directory bit. A file of mode 0644 has none of the bits, so it is
  // reported as Normal; mode 0555 gives read-only, archive, system and hidden.
  if (S_ISDIR(mode)) return kAttrDirectory;
  std::uint32_t attributes = 0;
  if ((mode & S_IWUSR) == 0) attributes |= kAttrReadOnly;
  if (mode & S_IXUSR) attributes |= kAttrArchive;
  if (mode & S_IXGRP) attributes |= kAttrSystem;
  if (mode & S_IXOTH) attributes |= kAttrHidden;
  return attributes;
}

// A file with no attribute at all is reported as Normal.
std::uint32_t WithNormal(std::uint32_t attributes) { return attributes == 0 ? kAttrNormal : attributes; }

std::string TemporaryName() {
  // The name the local backend gives to files it is writing, so that
  // clean-ups that know one know both.
  return TemporaryFileName();
}

// --- the two ends of a copy ---------------------------------------------------

class Source {
 public:
  virtual ~Source() = default;
  virtual Result<Snapshot> Stat() = 0;
  // 0 at the end of the file.
  virtual Result<std::size_t> Read(char* buffer, std::size_t size) = 0;
  virtual std::uint32_t Attributes() = 0;
};

class Target {
 public:
  virtual ~Target() = default;
  virtual Status Write(const char* data, std::size_t size) = 0;
  // Closes the temporary file, gives it the times and puts it in place.
  virtual Status Place(const Snapshot& times, std::uint32_t attributes, Overwrite overwrite) = 0;
  // Removes the temporary file (after a failure).
  virtual void Discard() = 0;
};

class SmbSource : public Source {
 public:
  explicit SmbSource(SmbLocation location) : location_(std::move(location)) {}
  ~SmbSource() override {
    // Nothing to close when Open failed; when the session has gone since, the close is skipped.
    if (file_ == nullptr) return;
    Call call(location_);
    if (call.ok()) Lib().smbc_getFunctionClose(call.context())(call.context(), file_);
  }
  Status Open() {
    Call call(location_);
    if (!call.ok()) return NoContext(location_);
    // Opened read-only.
    file_ = Lib().smbc_getFunctionOpen(call.context())(call.context(), location_.Url().c_str(), O_RDONLY, 0);
    if (file_ == nullptr) return SmbError(errno, location_);
    return Status::Ok();
  }
  Result<Snapshot> Stat() override {
    Call call(location_);
    struct stat st;
    if (Lib().smbc_getFunctionFstat(call.context())(call.context(), file_, &st) != 0) return SmbError(errno, location_);
    // Kept for Attributes(), which therefore reflects the last Stat.
    mode_ = st.st_mode;
    return SnapshotOf(st);
  }
  Result<std::size_t> Read(char* buffer, std::size_t size) override {
    Call call(location_);
    ssize_t n = Lib().smbc_getFunctionRead(call.context())(call.context(), file_, buffer, size);
    if (n < 0) return SmbError(errno, location_);
    return static_cast<std::size_t>(n);
  }
  std::uint32_t Attributes() override { return AttributesOfMode(mode_); }

 private:
  SmbLocation location_;
  SMBCFILE* file_ = nullptr;
  mode_t mode_ = 0;
};

class LocalSource : public Source {
 public:
  explicit LocalSource(std::string windows) : windows_(std::move(windows)) {}
  ~LocalSource() override {
    if (fd_ >= 0) ::close(fd_);
  }
  Status Open() {
    Result<std::string> host = ToHostPath(windows_);
    if (!host.ok()) return host.status();
    // O_NOFOLLOW makes the open fail when the last component is a symbolic link.
    fd_ = ::open(host->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0) return HostPathError(errno, *host, windows_);
    return Status::Ok();
  }
  Result<Snapshot> Stat() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return Status::FromErrno(errno, windows_);
    return SnapshotOf(st);
  }
  Result<std::size_t> Read(char* buffer, std::size_t size) override {
    ssize_t n;
    do {
      n = ::read(fd_, buffer, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Status::FromErrno(errno, windows_);
    return static_cast<std::size_t>(n);
  }
  std::uint32_t Attributes() override {
    // Read by path, apart from the open descriptor; 0 when that fails.
    Result<FileInfo> info = GetFileInfo(windows_);
    return info.ok() ? info->attributes : 0;
  }

 private:
  std::string windows_;
  int fd_ = -1;
};

class SmbTarget : public Target {
 public:
  explicit SmbTarget(SmbLocation location)
      : location_(std::move(location)), temporary_(location_.Parent().Child(TemporaryName())) {}
  // A target never placed removes its temporary file.
  ~SmbTarget() override { Discard(); }
  Status Create() {
    Call call(location_);
    if (!call.ok()) return NoContext(location_);
    file_ = Lib().smbc_getFunctionOpen(call.context())(call.context(), temporary_.Url().c_str(),
                                                 O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (file_ == nullptr) {
      return SmbError(errno == ENOENT ? ENOTDIR : errno, location_);  // the folder is missing
    }
    // Marks a file Discard must remove.
    created_ = true;
    return Status::Ok();
  }
  Status Write(const char* data, std::size_t size) override {
    Call call(location_);
    while (size > 0) {
      ssize_t n = Lib().smbc_getFunctionWrite(call.context())(call.context(), file_, data, size);
      // A write of zero bytes becomes EIO, so the loop cannot spin without progress.
      if (n <= 0) return SmbError(n < 0 ? errno : EIO, location_);
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return Status::Ok();
  }
  Status Place(const Snapshot& times, std::uint32_t /*attributes*/, Overwrite overwrite) override {
    {
      Call call(location_);
      const int closed = Lib().smbc_getFunctionClose(call.context())(call.context(), file_);
      // Cleared even when the close failed, so Discard does not close it again; created_ stays
      // set, so the temporary file is still removed.
      file_ = nullptr;
      if (closed != 0) return SmbError(errno, location_);
    }
    // The times go on the temporary file, before the rename puts it in place.
    if (Status timed = SmbSetFileTimes(temporary_, times.mtime_ns, times.atime_ns); !timed.ok()) return timed;
    if (Status renamed = SmbRename(temporary_, location_, overwrite); !renamed.ok()) return renamed;
    // The temporary name no longer exists after the rename; clearing the flag keeps Discard from
    // removing anything.
    created_ = false;
    return Status::Ok();
  }
  void Discard() override {
    Call call(location_);
    if (!call.ok()) return;
    if (file_ != nullptr) Lib().smbc_getFunctionClose(call.context())(call.context(), file_);
    file_ = nullptr;
    if (created_) Lib().smbc_getFunctionUnlink(call.context())(call.context(), temporary_.Url().c_str());
    created_ = false;
  }

 private:
  SmbLocation location_;
  SmbLocation temporary_;
  SMBCFILE* file_ = nullptr;
  bool created_ = false;
};

class LocalTarget : public Target {
 public:
  explicit LocalTarget(std::string windows) : windows_(std::move(windows)) {}
  ~LocalTarget() override { Discard(); }
  Status Create() {
    Result<std::string> host = ToHostPath(windows_);
    if (!host.ok()) return host.status();
    host_ = *host;
    // In the target's own host folder, so the rename stays on one file system.
    temporary_ = HostParentOf(host_) + "/" + TemporaryName();
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      const int err = errno;
      // ENOENT here means the parent folder is missing.
      return Status::Error(err == ENOENT ? kErrorPathNotFound : WinErrorFromErrno(err),
                           windows_ + ": " + std::strerror(err));
    }
    return Status::Ok();
  }
  Status Write(const char* data, std::size_t size) override {
    while (size > 0) {
      ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Status::FromErrno(n < 0 ? errno : EIO, windows_);
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return Status::Ok();
  }
  Status Place(const Snapshot& times, std::uint32_t attributes, Overwrite overwrite) override {
    // Access time first, then modification, in the order futimens takes them: 1500000000 ns gives
    // {1, 500000000}.
    struct timespec stamps[2] = {{times.atime_ns / 1000000000, times.atime_ns % 1000000000},
                                 {times.mtime_ns / 1000000000, times.mtime_ns % 1000000000}};
    // Set through the descriptor before closing, and the rename keeps them.
    if (::futimens(fd_, stamps) != 0) return Status::FromErrno(errno, windows_);
    ::close(fd_);
    fd_ = -1;
    // rename replaces an existing file; renameat2 with RENAME_NOREPLACE fails with EEXIST instead.
    int rc = overwrite == Overwrite::kYes
                 ? ::rename(temporary_.c_str(), host_.c_str())
                 : ::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, host_.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS) && overwrite == Overwrite::kNo) {
      // No RENAME_NOREPLACE on this file system: link fails on an existing name.
      rc = ::link(temporary_.c_str(), host_.c_str());
      // Once the link exists, the temporary name is removed and the file is left under the target
      // name alone.
      if (rc == 0) ::unlink(temporary_.c_str());
    }
    if (rc != 0) {
      const int err = errno;
      if (err == EEXIST) return Status::Error(kErrorFileExists, windows_ + ": exists");
      // EISDIR means a folder has the target's name.
      return Status::Error(err == EISDIR ? kErrorAccessDenied : WinErrorFromErrno(err),
                           windows_ + ": " + std::strerror(err));
    }
    // Cleared so the destructor's Discard removes nothing.
    temporary_.clear();
    NoteEntryAdded(host_);
    // Only read-only, hidden, system and archive are carried over; the result of setting them is
    // not checked.
    SetAttributes(windows_, attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive));
    return Status::Ok();
  }
  void Discard() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
  }

 private:
  std::string windows_;
  std::string host_;
  std::string temporary_;
  int fd_ = -1;
};

// A null flag means the copy cannot be cancelled.
bool Cancelled(const std::atomic<bool>* cancel) { return cancel != nullptr && *cancel; }

Status CopyBetween(Source& source, Target& target, const std::string& label, Overwrite overwrite,
                   const CopyProgressFn& progress, const std::atomic<bool>* cancel) {
  // Taken before any read, to compare with the state after it.
  Result<Snapshot> before = source.Stat();
  if (!before.ok()) return before.status();
  if (before->directory) return Status::Error(kErrorAccessDenied, label + ": is a folder");
  const Status cancelled = Status::Error(kErrorCancelled, label + ": copy cancelled");
  // Progress starts at the full size with nothing copied and is reported before the first chunk,
  // so a caller can stop before any data moves.
  CopyProgress state{before->size, 0};
  // A progress call returning false or a set flag ends the copy; SmbCopy then discards the target.
  if ((progress && !progress(state)) || Cancelled(cancel)) return cancelled;
  std::unique_ptr<char[]> buffer(new char[kChunkBytes]);
  for (;;) {
    Result<std::size_t> n = source.Read(buffer.get(), kChunkBytes);
    if (!n.ok()) return n.status();
    if (*n == 0) break;
    if (Status written = target.Write(buffer.get(), *n); !written.ok()) return written;
    state.copied_bytes += *n;
    if ((progress && !progress(state)) || Cancelled(cancel)) return cancelled;
  }
  // A file written to while it was read is not kept: what was read may be
  // cut short or mixed. The caller tries it again later.
  Result<Snapshot> after = source.Stat();
  if (!after.ok()) return after.status();
  // A file of 10 bytes grown to 12, or rewritten with a new time, fails here; the byte count also
  // catches reads that ended before the stated size.
  if (after->size != before->size || after->mtime_ns != before->mtime_ns || state.copied_bytes != after->size) {
    return Status::Error(kErrorSharingViolation, label + ": changed while it was copied");
  }
  // Times from before the copy, which the check above showed equal to the ones after it.
  return target.Place(*before, source.Attributes(), overwrite);
}

}  // namespace

// --- files and folders ------------------------------------------------------------

Result<std::vector<FileInfo>> SmbListFolder(const SmbLocation& folder) {
  Call call(folder);
  if (!call.ok()) return NoContext(folder);
  SMBCCTX* context = call.context();
  SMBCFILE* dir = Lib().smbc_getFunctionOpendir(context)(context, folder.Url().c_str());
  // A missing name here is a missing folder.
  if (dir == nullptr) return SmbError(errno, folder, Missing::kFolder);
  std::vector<FileInfo> out;
  // Zeroed so that the end of the listing, a null entry with errno untouched, is told apart from a
  // failure.
  errno = 0;
  // The entries as the listing gives them (names, sizes, times, DOS
  // attributes): nothing more is asked of the server, nor of this system
  // (readdirplus2 would also make a stat of each entry, with a look-up of
  // the user and group for every one).
  while (const struct libsmb_file_info* entry = Lib().smbc_getFunctionReaddirPlus(context)(context, dir)) {
    std::string_view name = entry->name != nullptr ? entry->name : "";
    // Unnamed entries and the "." and ".." entries are skipped.
    if (name.empty() || name == "." || name == "..") continue;
    FileInfo info;
    info.name = std::string(name);
    info.attributes = WithNormal(entry->attrs & kDosAttributes);
    // Folders report size 0.
    info.size = info.is_directory() ? 0 : entry->size;
    info.last_write_ns = Ns(entry->mtime_ts);
    info.last_access_ns = Ns(entry->atime_ts);
    // The birth time when the server gives one, else the change time.
    info.creation_ns = entry->btime_ts.tv_sec != 0 ? Ns(entry->btime_ts) : Ns(entry->ctime_ts);
    info.change_ns = Ns(entry->ctime_ts);
    out.push_back(std::move(info));
  }
  const int err = errno;
  Lib().smbc_getFunctionClosedir(context)(context, dir);
  // A listing cut off by a lost connection is not a whole listing.
  if (err != 0 && (ConnectionLost(err) || Unreachable(err))) return SmbError(err, folder, Missing::kFolder);
  return out;
}

Result<FileInfo> SmbGetFileInfo(const SmbLocation& path) {
  Call call(path);
  if (!call.ok()) return NoContext(path);
  struct stat st;
  if (Lib().smbc_getFunctionStat(call.context())(call.context(), path.Url().c_str(), &st) != 0) {
    return SmbError(errno, path);
  }
  FileInfo info;
  // A share's root has no names, so the share name stands for it.
  info.name = path.names.empty() ? path.share : path.names.back();
  info.attributes = WithNormal(AttributesOfMode(st.st_mode));
  info.size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
  info.last_write_ns = Ns(st.st_mtim);
  info.last_access_ns = Ns(st.st_atim);
  // The stat gives no birth time, so the change time stands in for creation.
  info.creation_ns = Ns(st.st_ctim);
  info.change_ns = Ns(st.st_ctim);
  return info;
}

Status SmbCreateFolders(const SmbLocation& folder) {
  Call call(folder);
  if (!call.ok()) return NoContext(folder);
  SMBCCTX* context = call.context();
  // Builds the path one component at a time from the share root: A\B\C makes A, then A\B, then
  // A\B\C.
  SmbLocation at = folder;
  at.names.clear();
  for (const std::string& name : folder.names) {
    at.names.push_back(name);
    // When mkdir fails, a stat tells a folder already there, which is fine, from a file in the
    // way.
    if (Lib().smbc_getFunctionMkdir(context)(context, at.Url().c_str(), 0755) == 0) continue;
    const int err = errno;
    struct stat st;
    if (Lib().smbc_getFunctionStat(context)(context, at.Url().c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      return Status::Error(kErrorAlreadyExists, at.WindowsPath() + ": a file is in the way");
    }
    // The error reported is mkdir's, not the stat's.
    return SmbError(err, at, Missing::kFolder);
  }
  return Status::Ok();
}

Status SmbDeleteFile(const SmbLocation& path) {
  Call call(path);
  if (!call.ok()) return NoContext(path);
  if (Lib().smbc_getFunctionUnlink(call.context())(call.context(), path.Url().c_str()) != 0) {
    return SmbError(errno, path);
  }
  return Status::Ok();
}

Status SmbAppendToFile(const SmbLocation& path, std::string_view bytes) {
  Call call(path);
  if (!call.ok()) return NoContext(path);
  SMBCCTX* context = call.context();
  SMBCFILE* file = Lib().smbc_getFunctionOpen(context)(context, path.Url().c_str(), O_RDWR | O_CREAT, 0644);
  // The file is created when missing; ENOENT then means the folder is missing.
  if (file == nullptr) return SmbError(errno == ENOENT ? ENOTDIR : errno, path);
  Status written = Status::Ok();
  // Each append goes to the end as the file stands at that moment.
  if (Lib().smbc_getFunctionLseek(context)(context, file, 0, SEEK_END) < 0) written = SmbError(errno, path);
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (written.ok() && left > 0) {
    const ssize_t n = Lib().smbc_getFunctionWrite(context)(context, file, data, left);
    if (n <= 0) {
      written = SmbError(n < 0 ? errno : EIO, path);
    } else {
      data += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  // The close is always made; its error counts only when nothing failed before it.
  if (Lib().smbc_getFunctionClose(context)(context, file) != 0 && written.ok()) written = SmbError(errno, path);
  return written;
}

Status SmbRemoveFolder(const SmbLocation& path) {
  Call call(path);
  if (!call.ok()) return NoContext(path);
  if (Lib().smbc_getFunctionRmdir(call.context())(call.context(), path.Url().c_str()) != 0) {
    return SmbError(errno, path, Missing::kFolder);
  }
  return Status::Ok();
}

Status SmbDeleteTree(const SmbLocation& path) {
  Result<FileInfo> info = SmbGetFileInfo(path);
  if (!info.ok()) return info.status();
  if (!info->is_directory()) return SmbDeleteFile(path);
  Result<std::vector<FileInfo>> entries = SmbListFolder(path);
  if (!entries.ok()) return entries.status();
  // The first error is kept while the other entries are still deleted, and the folder itself is
  // removed only when all of them went.
  Status first;
  for (const FileInfo& entry : *entries) {
    Status s = SmbDeleteTree(path.Child(entry.name));
    if (first.ok() && !s.ok()) first = s;
  }
  if (!first.ok()) return first;
  return SmbRemoveFolder(path);
}

Status SmbSetFileTimes(const SmbLocation& path, std::int64_t last_write_ns, std::int64_t last_access_ns) {
  Call call(path);
  if (!call.ok()) return NoContext(path);
  SMBCCTX* context = call.context();
  // kKeepTime takes that time from the file's current stat.
  if (last_write_ns == kKeepTime || last_access_ns == kKeepTime) {
    struct stat st;
    if (Lib().smbc_getFunctionStat(context)(context, path.Url().c_str(), &st) != 0) return SmbError(errno, path);
    if (last_write_ns == kKeepTime) last_write_ns = Ns(st.st_mtim);
    if (last_access_ns == kKeepTime) last_access_ns = Ns(st.st_atim);
  }
  // The protocol call takes microseconds.
  auto to_timeval = [](std::int64_t ns) {
    std::int64_t seconds = ns / 1000000000;
    std::int64_t rest = ns % 1000000000;
    // Rounded down for times before the epoch: -1 ns gives -1 s and 999999 us.
    if (rest < 0) {
      rest += 1000000000;
      seconds -= 1;
    }
    return timeval{static_cast<time_t>(seconds), static_cast<suseconds_t>(rest / 1000)};
  };
  // Access time first, then modification, as utimes takes them.
  struct timeval times[2] = {to_timeval(last_access_ns), to_timeval(last_write_ns)};
  if (Lib().smbc_getFunctionUtimes(context)(context, path.Url().c_str(), times) != 0) return SmbError(errno, path);
  return Status::Ok();
}

Status SmbRename(const SmbLocation& from, const SmbLocation& to, Overwrite overwrite) {
  // Both ends must be on the same share.
  if (!NamesEqualIgnoringCase(from.ShareName(), to.ShareName())) {
    return Status::Error(17, to.WindowsPath() + ": on another share");  // not the same device
  }
  Call call(from);
  if (!call.ok()) return NoContext(from);
  SMBCCTX* context = call.context();
  struct stat st;
  // The target is checked first: an existing name fails without overwrite, and an existing folder
  // is refused even with it.
  if (Lib().smbc_getFunctionStat(context)(context, to.Url().c_str(), &st) == 0) {
    if (overwrite == Overwrite::kNo) return Status::Error(kErrorAlreadyExists, to.WindowsPath() + ": exists");
    if (S_ISDIR(st.st_mode)) return Status::Error(kErrorAccessDenied, to.WindowsPath() + ": is a folder");
  }
  if (Lib().smbc_getFunctionRename(context)(context, from.Url().c_str(), context, to.Url().c_str()) != 0) {
    return SmbError(errno, from);
  }
  return Status::Ok();
}

// Reads until a read returns 0 bytes; unlike a copy, it does not check that the file stayed
// unchanged.
Result<std::string> SmbReadWholeFile(const SmbLocation& path) {
  SmbSource source(path);
  if (Status opened = source.Open(); !opened.ok()) return opened;
  Result<Snapshot> st = source.Stat();
  if (!st.ok()) return st.status();
  if (st->directory) return Status::Error(kErrorAccessDenied, path.WindowsPath() + ": is a folder");
  std::string out;
  std::unique_ptr<char[]> buffer(new char[kChunkBytes]);
  for (;;) {
    Result<std::size_t> n = source.Read(buffer.get(), kChunkBytes);
    if (!n.ok()) return n.status();
    if (*n == 0) break;
    out.append(buffer.get(), *n);
  }
  return out;
}

Status SmbWriteFileAtomic(const SmbLocation& path, std::string_view bytes) {
  SmbTarget target(path);
  if (Status created = target.Create(); !created.ok()) return created;
  if (Status written = target.Write(bytes.data(), bytes.size()); !written.ok()) return written;
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  // The file gets the current time, no attributes, and replaces any file of that name.
  return target.Place(Snapshot{bytes.size(), Ns(now), Ns(now), false}, 0, Overwrite::kYes);
}

Status SmbCopy(std::string_view from, std::string_view to, Overwrite overwrite, const CopyProgressFn& progress,
               const std::atomic<bool>* cancel) {
  const std::string label(from);
  std::unique_ptr<Source> source;
  // Each side is on a share or local, as SmbLocate decides.
  if (std::optional<SmbLocation> smb = SmbLocate(from)) {
    auto s = std::make_unique<SmbSource>(*smb);
    if (Status opened = s->Open(); !opened.ok()) return opened;
    source = std::move(s);
  } else {
    auto s = std::make_unique<LocalSource>(std::string(from));
    if (Status opened = s->Open(); !opened.ok()) return opened;
    source = std::move(s);
  }
  std::unique_ptr<Target> target;
  if (std::optional<SmbLocation> smb = SmbLocate(to)) {
    // Without overwrite, an existing target stops the copy before a temporary file is made.
    if (overwrite == Overwrite::kNo) {
      Result<FileInfo> existing = SmbGetFileInfo(*smb);
      if (existing.ok()) return Status::Error(kErrorFileExists, std::string(to) + ": exists");
    }
    auto t = std::make_unique<SmbTarget>(*smb);
    if (Status created = t->Create(); !created.ok()) return created;
    target = std::move(t);
  } else {
    auto t = std::make_unique<LocalTarget>(std::string(to));
    if (Status created = t->Create(); !created.ok()) return created;
    target = std::move(t);
  }
  Status copied = CopyBetween(*source, *target, label, overwrite, progress, cancel);
  // A failed copy removes its temporary file at once rather than at the target's destruction.
  if (!copied.ok()) target->Discard();
  return copied;
}

Status SmbMove(std::string_view from, std::string_view to, Overwrite overwrite) {
  std::optional<SmbLocation> from_smb = SmbLocate(from);
  std::optional<SmbLocation> to_smb = SmbLocate(to);
  // Within one share a rename moves the file; otherwise it is copied and the source then deleted,
  // so a failed delete leaves both copies.
  if (from_smb && to_smb && NamesEqualIgnoringCase(from_smb->ShareName(), to_smb->ShareName())) {
    return SmbRename(*from_smb, *to_smb, overwrite);
  }
  if (Status copied = SmbCopy(from, to, overwrite, nullptr, nullptr); !copied.ok()) return copied;
  return DeleteFile(from);
}

Status SmbShellCopy(std::string_view from, std::string_view to, ShellCollision collision,
                    const CopyProgressFn& progress, const std::atomic<bool>* cancel) {
  const std::size_t slash = to.find_last_of("\\/");
  std::string_view folder = to.substr(0, slash);
  // The target's folder is made first, with any folders above it.
  if (Status made = CreateFolders(folder); !made.ok()) return made;
  std::string target(to);
  // With kRename, a taken name is replaced by CollisionName with 2, 3 and so on, the first one not
  // found being used.
  if (collision == ShellCollision::kRename && GetFileInfo(target).ok()) {
    const std::string name(to.substr(slash + 1));
    for (int n = 2;; ++n) {
      target = std::string(to.substr(0, slash + 1)) + CollisionName(name, n);
      if (!GetFileInfo(target).ok()) break;
    }
    return SmbCopy(from, target, Overwrite::kNo, progress, cancel);
  }
  return SmbCopy(from, target, Overwrite::kYes, progress, cancel);
}

// --- sessions ---------------------------------------------------------------------

namespace {

// True when the server's SMB port takes a connection within a few seconds.
bool ServerAnswers(const std::string& server) {
  const std::optional<std::uint32_t> configured =
      Registry::Default().ReadInteger(Hive::kLocalMachine, kSmbKey, "Port");
  // The port setting when it is from 1 to 65535, else 445.
  const std::string port = std::to_string(configured && *configured > 0 && *configured < 65536 ? *configured : 445);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(server.c_str(), port.c_str(), &hints, &found) != 0) return false;
  bool answered = false;
  // Each address is tried until one takes the connection.
  for (addrinfo* a = found; a != nullptr && !answered; a = a->ai_next) {
    // Non-blocking, so connect returns at once and poll bounds the wait at 5000 ms.
    const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (s < 0) continue;
    if (::connect(s, a->ai_addr, a->ai_addrlen) == 0) {
      answered = true;
    } else if (errno == EINPROGRESS) {
      pollfd p{s, POLLOUT, 0};
      int error = 0;
      socklen_t length = sizeof error;
      // SO_ERROR of 0 after the socket becomes writable means the connection was made.
      answered = ::poll(&p, 1, 5000) == 1 && ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    ::close(s);
  }
  ::freeaddrinfo(found);
  return answered;
}

}  // namespace

std::uint32_t SmbAddConnection(const SmbLocation& share, std::string_view user, std::string_view password) {
  Backend& backend = Backend::Get();
  // The whole logon runs under the backend's lock.
  std::lock_guard<std::recursive_mutex> lock(backend.mutex());
  auto session = std::make_unique<Session>();
  session->server = share.server;
  session->share = share.share;
  DomainUser account = SplitDomainUser(user);
  session->domain = std::move(account.domain);
  session->user = std::move(account.user);
  session->password = std::string(password);
  // A context that cannot be made is reported as not enough memory.
  if (!backend.Open(*session)) return kErrorNotEnoughMemory;

  SmbLocation root = share;
  root.names.clear();
  SMBCCTX* context = session->context;
  // Opening the share's root proves both the logon and access to the share.
  SMBCFILE* dir = Lib().smbc_getFunctionOpendir(context)(context, root.Url().c_str());
  if (dir != nullptr) {
    Lib().smbc_getFunctionClosedir(context)(context, dir);
    // The same share already connected with the same account (user ignoring case, domain exactly)
    // keeps the old session and discards the new one; another account replaces it, unless the old
    // session holds open files.
    if (Session* existing = backend.Find(share); existing != nullptr) {
      if (NamesEqualIgnoringCase(existing->user, session->user) && existing->domain == session->domain) {
        return kErrorAlreadyAssigned;
      }
      backend.Drop(share.server, share.share);
    }
    backend.Add(std::move(session));
    return kErrorSuccess;
  }
  const int err = errno;
  if (err == EINVAL && !session->user.empty() && session->password.empty()) {
    // libsmbclient does not log on with an empty password: for a server that
    // answers, that is the logon of this account refused.
    return ServerAnswers(share.server) ? kErrorInvalidPassword : kErrorBadNetPath;
  }
  if (err == EACCES || err == EPERM) {
    // Refused: the account itself, or only this share? A logon that is
    // refused is refused at the server's IPC$ as well.
    SmbLocation ipc = root;
    ipc.share = "IPC$";
    SMBCFILE* probe = Lib().smbc_getFunctionOpendir(context)(context, ipc.Url().c_str());
    const int probe_err = errno;
    if (probe != nullptr) Lib().smbc_getFunctionClosedir(context)(context, probe);
    // A refusal at IPC$ as well means the logon itself was refused; otherwise the account is fine
    // and only this share is refused.
    return probe == nullptr && (probe_err == EACCES || probe_err == EPERM) ? kErrorInvalidPassword
                                                                          : kErrorAccessDenied;
  }
  // The server answered but has no such share.
  if (err == ENOENT || err == ENODEV || err == ENXIO) return kErrorBadNetName;
  if (err == EINVAL || Unreachable(err) || ConnectionLost(err)) return kErrorBadNetPath;
  return WinErrorFromErrno(err);
}

bool SmbCancelConnection(std::string_view server, std::string_view share) {
  Backend& backend = Backend::Get();
  std::lock_guard<std::recursive_mutex> lock(backend.mutex());
  // An empty share drops every session of the server; a session holding open files stays.
  return backend.Drop(server, share);
}

std::vector<std::string> SmbConnections() {
  Backend& backend = Backend::Get();
  std::lock_guard<std::recursive_mutex> lock(backend.mutex());
  return backend.Names();
}

std::string SmbPrivateFolder() { return Backend::Get().PrivateFolder(); }

// --- files held open, space -------------------------------------------------------

namespace {

// The code of a refused open: another holder's share mode is a sharing
// violation, as it is for a local file held by ExclusiveFile.
Status OpenError(int err, const SmbLocation& where) {
  if (err == EBUSY || err == ETXTBSY) {
    return Status::Error(kErrorSharingViolation, where.WindowsPath() + ": held by another process");
  }
  if (err == EEXIST) return Status::Error(kErrorFileExists, where.WindowsPath() + ": exists");
  // ENOENT here means a missing folder.
  return SmbError(err == ENOENT ? ENOTDIR : err, where);
}

}  // namespace

SmbOpenFile::~SmbOpenFile() {
  // session_ is kept untyped in the class and cast back here; when the session is gone, nothing is
  // closed or counted.
  Call call(static_cast<Session*>(session_));
  if (!call.ok()) return;
  --call.session()->held_files;
  if (file_ != nullptr) Lib().smbc_getFunctionClose(call.context())(call.context(), file_);
}

Result<std::unique_ptr<SmbOpenFile>> SmbOpenFile::Open(const SmbLocation& path, SmbCreate create,
                                                       SmbShare share) {
  Call call(path);
  if (!call.ok()) return NoContext(path);
  SMBCCTX* context = call.context();
  int flags = O_RDWR;
  // kNew fails on an existing file, kAlways opens or creates, kEmpty also truncates, and anything
  // else opens an existing file only.
  if (create == SmbCreate::kNew) flags |= O_CREAT | O_EXCL;
  if (create == SmbCreate::kAlways) flags |= O_CREAT;
  if (create == SmbCreate::kEmpty) flags |= O_CREAT | O_TRUNC;
  // The share mode is the context's, read at each open: set for this one
  // alone (calls are one at a time).
  if (share == SmbShare::kDenyWrite) Lib().smbc_setOptionOpenShareMode(context, SMBC_SHAREMODE_DENY_WRITE);
  SMBCFILE* file = Lib().smbc_getFunctionOpen(context)(context, path.Url().c_str(), flags, 0644);
  // Saved before the share mode is reset, which may change errno.
  const int err = errno;
  // Back to deny-none, so later opens through this context are not restricted.
  if (share == SmbShare::kDenyWrite) Lib().smbc_setOptionOpenShareMode(context, SMBC_SHAREMODE_DENY_NONE);
  if (file == nullptr) return OpenError(err, path);
  // Counted so Drop leaves this session alone until the file is closed.
  ++call.session()->held_files;
  return std::unique_ptr<SmbOpenFile>(new SmbOpenFile(path, call.session(), file));
}

// Writes from the start and then truncates to the new length: 10 old bytes rewritten with 4 leave
// a file of 4.
Status SmbOpenFile::Rewrite(std::string_view bytes) {
  Call call(static_cast<Session*>(session_));
  // The session was dropped since the file was opened.
  if (!call.ok()) return Status::Error(kErrorNetNameDeleted, location_.WindowsPath() + ": the connection is closed");
  SMBCCTX* context = call.context();
  if (Lib().smbc_getFunctionLseek(context)(context, file_, 0, SEEK_SET) < 0) return SmbError(errno, location_);
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = Lib().smbc_getFunctionWrite(context)(context, file_, data, left);
    if (n <= 0) return SmbError(n < 0 ? errno : EIO, location_);
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (Lib().smbc_getFunctionFtruncate(context)(context, file_, static_cast<off_t>(bytes.size())) != 0) {
    return SmbError(errno, location_);
  }
  return Status::Ok();
}

Result<VolumeSpace> SmbVolumeSpace(const SmbLocation& path) {
  Call call(path);
  if (!call.ok()) return NoContext(path);
  struct statvfs vfs {};
  std::string url = path.Url();
  if (Lib().smbc_getFunctionStatVFS(call.context())(call.context(), url.data(), &vfs) != 0) {
    return SmbError(errno, path, Missing::kFolder);
  }
  // libsmbclient gives the server's figures as they come: counts of
  // allocation units, the bytes of a sector in f_bsize and the sectors of a
  // unit in f_frsize (not the bytes of a fragment, as statvfs(2) does).
  const std::uint64_t unit = static_cast<std::uint64_t>(vfs.f_bsize) * (vfs.f_frsize != 0 ? vfs.f_frsize : 1);
  VolumeSpace space;
  space.free_bytes = static_cast<std::uint64_t>(vfs.f_bavail) * unit;
  space.total_bytes = static_cast<std::uint64_t>(vfs.f_blocks) * unit;
  return space;
}

}  // namespace vek::platform::internal

namespace vek::platform {

// --- the SMB back-end --------------------------------------------------------------

namespace {

// Every method maps a Location to its place on the share and calls the internal function for it;
// moves and copies pass Windows paths instead, since one end may be local.
class Smb final : public FileSystem {
 public:
  Result<std::vector<FileInfo>> List(const Location& folder, ListDetail) override {
    return internal::SmbListFolder(folder.share());
  }
  Result<FileInfo> Info(const Location& path) override { return internal::SmbGetFileInfo(path.share()); }
  bool IsFile(const Location& path) override {
    Result<FileInfo> info = internal::SmbGetFileInfo(path.share());
    return info.ok() && !info->is_directory();
  }
  bool IsFolder(const Location& path) override {
    Result<FileInfo> info = internal::SmbGetFileInfo(path.share());
    return info.ok() && info->is_directory();
  }
  Status SetTimes(const Location& path, std::int64_t last_write_ns, std::int64_t last_access_ns) override {
    return internal::SmbSetFileTimes(path.share(), last_write_ns, last_access_ns);
  }
  // The size limit is not applied.
  Result<std::string> ReadWhole(const Location& path, std::uint64_t) override {
    return internal::SmbReadWholeFile(path.share());
  }
  // The mode and access arguments are not applied.
  Status WriteAtomic(const Location& path, std::string_view bytes, unsigned, FileAccess) override {
    return internal::SmbWriteFileAtomic(path.share(), bytes);
  }
  Status CreatePath(const Location& folder) override { return internal::SmbCreateFolders(folder.share()); }
  Status Delete(const Location& file) override { return internal::SmbDeleteFile(file.share()); }
  Status RemoveEmpty(const Location& folder) override { return internal::SmbRemoveFolder(folder.share()); }
  Status DeleteAll(const Location& path) override { return internal::SmbDeleteTree(path.share()); }
  // One side of a move or copy may be local.
  Status Move(const Location& from, const Location& to, Overwrite overwrite) override {
    return internal::SmbMove(from.windows(), to.windows(), overwrite);
  }
  Status MoveShell(const Location& from, const Location& to) override {
    // A shell move always overwrites.
    return internal::SmbMove(from.windows(), to.windows(), Overwrite::kYes);
  }
  Status Copy(const Location& from, const Location& to, Overwrite overwrite, const CopyProgressFn& progress,
              const std::atomic<bool>* cancel) override {
    return internal::SmbCopy(from.windows(), to.windows(), overwrite, progress, cancel);
  }
  Status CopyShell(const Location& from, const Location& to, ShellCollision collision,
                   const CopyProgressFn& progress, const std::atomic<bool>* cancel) override {
    return internal::SmbShellCopy(from.windows(), to.windows(), collision, progress, cancel);
  }
  Status Append(const Location& file, std::string_view bytes) override {
    return internal::SmbAppendToFile(file.share(), bytes);
  }
  Status SetAttributes(const Location& path, std::uint32_t) override {
    return Status::Error(kErrorNotSupported, "attributes cannot be set on a share: " + path.windows());
  }
  Result<VolumeSpace> Space(const Location& path) override {
    // The space of the share: its root stands for every path on it.
    internal::SmbLocation root = path.share();
    root.names.clear();
    return internal::SmbVolumeSpace(root);
  }
  Result<std::unique_ptr<OpenedFile>> Open(const Location& path, OpenFor purpose, std::string_view bytes) override {
    using internal::SmbCreate;
    using internal::SmbShare;
    // Exclusive opens or creates and denies others write; New must create; anything else creates
    // or empties.
    const SmbCreate create = purpose == OpenFor::kExclusive ? SmbCreate::kAlways
                             : purpose == OpenFor::kNew     ? SmbCreate::kNew
                                                            : SmbCreate::kEmpty;
    Result<std::unique_ptr<internal::SmbOpenFile>> opened = internal::SmbOpenFile::Open(
        path.share(), create, purpose == OpenFor::kExclusive ? SmbShare::kDenyWrite : SmbShare::kAll);
    if (!opened.ok()) return opened.status();
    // Only an exclusive open is handed back and stays held.
    if (purpose == OpenFor::kExclusive) return std::unique_ptr<OpenedFile>(std::move(*opened));
    if (!bytes.empty()) {
      if (Status written = (*opened)->Rewrite(bytes); !written.ok()) return written;
    }
    // The file opened above closes when `opened` goes out of scope, so other purposes get no
    // handle.
    return std::unique_ptr<OpenedFile>();
  }
  Result<std::unique_ptr<OpenedFile>> Lock(const Location& path, LockMode mode, LockTakeover* takeover) override {
    return internal::SmbLock(path.share(), mode, takeover);
  }
  Result<OpenFolder> OpenFolderAt(const Location& folder) override {
    return Status::Error(kErrorNotSupported, "a folder on a share is reached by its path, not kept open: " +
                                                 folder.windows());
  }
  Result<PrivateFolder> CreatePrivateFolder(const Location& parent) override {
    return Status::Error(kErrorNotSupported,
                         "a private folder cannot be made on a share, whose server decides who enters it: " +
                             parent.windows());
  }
};

}  // namespace

FileSystem& SmbFileSystem() {
  // Made once and never deleted.
  static Smb* smb = new Smb();
  return *smb;
}

}  // namespace vek::platform
