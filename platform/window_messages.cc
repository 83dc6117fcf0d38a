#include "platform/window_messages.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

#include "platform/process.h"
#include "platform/system.h"
#include "platform/text.h"

namespace vek::platform {
namespace {

constexpr std::uint32_t kFrameMagic = 0x564B574D;  // "VKWM"
constexpr std::size_t kMaxNameBytes = 4096;
// How long a sender has for a whole message, from its connection on.
constexpr int kMessageTimeoutMs = 2000;
constexpr int kMaxMessagesPerPoll = 64;
constexpr char kAckHandled = 1;
constexpr char kAckRefused = 0;

struct FrameHeader {
  std::uint32_t magic;
  std::uint32_t data_id;
  std::uint32_t class_size;
  std::uint32_t title_size;
  std::uint32_t data_size;
};


char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// FNV-1a over the class (lower case) and the title, each preceded by its
// length so that no two pairs run together into the same text.
std::string NameHash(std::string_view class_name, std::string_view title) {
  std::uint64_t h = 1469598103934665603ULL;
  auto mix = [&h](char c) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  };
  auto mix_text = [&](std::string_view text, bool lower) {
    for (char c : std::to_string(text.size()) + ":") mix(c);
    for (char c : text) mix(lower ? Lower(c) : c);
  };
  mix_text(class_name, true);
  mix_text(title, false);
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

std::string WindowsFolderPath() { return SystemRoot() + "/windows"; }
std::string UsersWindowsFolderPath() { return SystemRoot() + "/windows/users"; }

// The windows of root and the administrators are made in "windows", which
// only they can write (root:administrators, mode 01775); everybody else's
// in its subfolder "users" (sticky and open to all, like /tmp). So the
// windows every program looks for (the monitor) are found without reading
// a folder that any user can fill. Root brings both to their owner and mode
// each time: a folder an older version left open to all is closed again.
Result<std::string> EnsureWindowsFolder() {
  const std::string folder = WindowsFolderPath();
  const std::string users = UsersWindowsFolderPath();
  const bool root = ::geteuid() == 0;
  const bool privileged = IsAdministrator(::geteuid());
  const bool made = ::mkdir(folder.c_str(), 0700) == 0;
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0) return Status::FromErrno(errno, folder);
  if (!S_ISDIR(st.st_mode)) return Status::Error(kErrorPathNotFound, folder + " is no folder");
  const std::optional<gid_t> admins = AdministratorsGroupId();
  if (root || made) {
    if (root && ::lchown(folder.c_str(), 0, admins ? *admins : 0) != 0) return Status::FromErrno(errno, folder);
    if (!root && admins) (void)::chown(folder.c_str(), static_cast<uid_t>(-1), *admins);
    // A host without the group: root's alone, unless made by a user who
    // owns the whole system root (a private one).
    if (::chmod(folder.c_str(), admins ? 01775 : (root ? 01755 : 01777)) != 0) return Status::FromErrno(errno, folder);
  }
  if (::mkdir(users.c_str(), 0700) == 0 || root) {
    struct stat ust;
    if (::lstat(users.c_str(), &ust) != 0 || !S_ISDIR(ust.st_mode)) return Status::Error(kErrorPathNotFound, users);
    if (root && ::lchown(users.c_str(), 0, 0) != 0) return Status::FromErrno(errno, users);
    if ((ust.st_uid == ::geteuid() || root) && ::chmod(users.c_str(), 01777) != 0) return Status::FromErrno(errno, users);
  }
  return privileged ? folder : users;
}

// The serial of the next window of this kind (hash) made by this process:
// 0 for the first, so that a finder that knows the process can look up its
// window by name.
unsigned NextSerial(const std::string& hash) {
  static std::mutex mu;
  static std::map<std::string, unsigned>* serials = new std::map<std::string, unsigned>();
  std::lock_guard<std::mutex> guard(mu);
  return (*serials)[hash]++;
}

// A socket address for a path. sun_path holds 107 characters; a longer path
// is reached through an open descriptor of its folder (/proc/self/fd/N/name).
class SocketAddress {
 public:
  explicit SocketAddress(const std::string& path) {
    std::memset(&addr_, 0, sizeof addr_);
    addr_.sun_family = AF_UNIX;
    std::string use = path;
    if (use.size() >= sizeof addr_.sun_path) {
      size_t slash = path.rfind('/');
      std::string folder = path.substr(0, slash);
      dir_fd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (dir_fd_ < 0) return;
      use = "/proc/self/fd/" + std::to_string(dir_fd_) + path.substr(slash);
      if (use.size() >= sizeof addr_.sun_path) return;
    }
    std::memcpy(addr_.sun_path, use.data(), use.size());
    valid_ = true;
  }
  ~SocketAddress() {
    if (dir_fd_ >= 0) ::close(dir_fd_);
  }
  SocketAddress(const SocketAddress&) = delete;
  SocketAddress& operator=(const SocketAddress&) = delete;

  bool valid() const { return valid_; }
  const sockaddr* addr() const { return reinterpret_cast<const sockaddr*>(&addr_); }
  socklen_t size() const { return sizeof addr_; }

 private:
  sockaddr_un addr_;
  int dir_fd_ = -1;
  bool valid_ = false;
};

void SetTimeout(int fd, int option, int ms) {
  timeval tv{};
  if (ms > 0) {
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
  }
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

struct SocketEntry {
  int pid;
  unsigned serial;
  std::string path;
  unsigned uid;
};

// Parses "<hash>.<pid>.<serial>".
bool ParseSocketName(std::string_view name, std::string_view hash, int* pid, unsigned* serial) {
  if (name.size() < hash.size() + 4 || name.substr(0, hash.size()) != hash ||
      name[hash.size()] != '.') {
    return false;
  }
  std::string rest(name.substr(hash.size() + 1));
  char* end = nullptr;
  long p = std::strtol(rest.c_str(), &end, 10);
  if (end == rest.c_str() || *end != '.' || p <= 0) return false;
  char* end2 = nullptr;
  unsigned long s = std::strtoul(end + 1, &end2, 10);
  if (end2 == end + 1 || *end2 != '\0') return false;
  *pid = static_cast<int>(p);
  *serial = static_cast<unsigned>(s);
  return true;
}

Status SendFailure(std::uint32_t code, const WindowHandle& window, std::string_view what) {
  return Status::Error(code, std::string(what) + ": window \"" + window.class_name + "\" \"" +
                                 window.title + "\" of process " + std::to_string(window.pid));
}

bool OwnUserOrRoot(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

}  // namespace

Result<std::unique_ptr<MessageWindow>> MessageWindow::Create(std::string_view class_name,
                                                             std::string_view title,
                                                             MessageHandler handler,
                                                             MessageSenders senders,
                                                             std::size_t max_message_bytes) {
  Result<std::string> folder = EnsureWindowsFolder();
  if (!folder.ok()) return folder.status();

  std::unique_ptr<MessageWindow> window(new MessageWindow());
  window->class_name_ = std::string(class_name);
  window->title_ = std::string(title);
  window->handler_ = std::move(handler);
  window->senders_ = senders;
  window->max_bytes_ = std::min(max_message_bytes, kMaxMessageBytes);
  window->owner_pid_ = CurrentProcessId();
  const std::string hash = NameHash(class_name, title);
  window->socket_path_ = *folder + "/" + hash + "." + std::to_string(window->owner_pid_) + "." +
                         std::to_string(NextSerial(hash));

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Status::FromErrno(errno, "socket");
  window->listen_fd_ = fd;

  SocketAddress address(window->socket_path_);
  if (!address.valid()) return Status::Error(kErrorFilenameExcedRange, window->socket_path_);
  if (::bind(fd, address.addr(), address.size()) != 0) {
    if (errno != EADDRINUSE) return Status::FromErrno(errno, window->socket_path_);
    // The name carries our process id and a serial this process never used:
    // the file is left over from an ended process that had the same id.
    ::unlink(window->socket_path_.c_str());
    if (::bind(fd, address.addr(), address.size()) != 0) {
      return Status::FromErrno(errno, window->socket_path_);
    }
  }
  // Anyone may connect; the peer check on each message decides who is heard.
  ::chmod(window->socket_path_.c_str(), 0666);
  if (::listen(fd, SOMAXCONN) != 0) {
    Status status = Status::FromErrno(errno, window->socket_path_);
    ::unlink(window->socket_path_.c_str());
    window->socket_path_.clear();
    return status;
  }
  window->epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (window->epoll_fd_ < 0) return Status::FromErrno(errno, "epoll_create1");
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = fd;
  if (::epoll_ctl(window->epoll_fd_, EPOLL_CTL_ADD, fd, &event) != 0) return Status::FromErrno(errno, "epoll_ctl");
  return window;
}

MessageWindow::~MessageWindow() {
  // A forked child that never created this window must not remove it.
  if (!socket_path_.empty() && CurrentProcessId() == owner_pid_) {
    ::unlink(socket_path_.c_str());
  }
  for (const Pending& p : pending_) ::close(p.fd);
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

int MessageWindow::Poll(int timeout_ms) {
  // A handler that runs a nested loop must not take the next message in
  // the middle of this one.
  if (polling_) return 0;
  polling_ = true;
  using SteadyClock = std::chrono::steady_clock;
  const bool forever = timeout_ms < 0;
  const auto until = SteadyClock::now() + std::chrono::milliseconds(forever ? 0 : timeout_ms);
  int handled = 0;
  while (handled < kMaxMessagesPerPoll) {
    DropExpired();
    int wait_ms = 0;
    if (handled == 0) {
      const auto now = SteadyClock::now();
      std::int64_t left = forever ? -1
                                  : std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
      if (!forever && left < 0) left = 0;
      // Wake up for the next sender that runs out of time.
      if (!pending_.empty()) {
        std::int64_t next = std::chrono::duration_cast<std::chrono::milliseconds>(
                                pending_.front().deadline - now).count() + 1;
        for (const Pending& p : pending_) {
          next = std::min<std::int64_t>(
              next, std::chrono::duration_cast<std::chrono::milliseconds>(p.deadline - now).count() + 1);
        }
        next = std::max<std::int64_t>(next, 0);
        left = left < 0 ? next : std::min(left, next);
      }
      wait_ms = static_cast<int>(std::min<std::int64_t>(left, 1 << 30));
    }
    epoll_event events[16];
    const int ready = ::epoll_wait(epoll_fd_, events, 16, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      if (handled > 0 || !forever) {
        if (handled > 0 || SteadyClock::now() >= until) break;
      }
      continue;
    }
    for (int i = 0; i < ready && handled < kMaxMessagesPerPoll; ++i) {
      const int fd = events[i].data.fd;
      if (fd == listen_fd_) {
        handled += AcceptWaiting(kMaxMessagesPerPoll - handled);
      } else {
        handled += ReadFrom(fd) ? 1 : 0;
      }
    }
  }
  polling_ = false;
  return handled;
}

int MessageWindow::AcceptWaiting(int room) {
  int handled = 0;
  for (int accepted = 0; accepted < kMaxMessagesPerPoll && handled < room; ++accepted) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;  // EAGAIN: nothing more waits
    }
    ucred cred{};
    socklen_t cred_size = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cred_size) != 0 ||
        (senders_ == MessageSenders::kOwnUserAndRoot && cred.uid != ::geteuid() && cred.uid != 0)) {
      ::close(fd);  // closed without an answer: the sender sees a refusal
      continue;
    }
    // A user's senders that do not finish their messages take no more than
    // a few places: the oldest of them gives way, and nobody else waits.
    int of_user = 0;
    for (const Pending& p : pending_) of_user += p.cred.uid == cred.uid ? 1 : 0;
    if (of_user >= kMaxPendingPerUser) {
      for (const Pending& p : pending_) {
        if (p.cred.uid == cred.uid) {
          Close(p.fd);
          break;
        }
      }
    }
    Pending pending;
    pending.fd = fd;
    pending.cred = cred;
    pending.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMessageTimeoutMs);
    pending_.push_back(std::move(pending));
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.fd = fd;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event);
    // The message is usually there already.
    handled += ReadFrom(fd) ? 1 : 0;
  }
  return handled;
}

void MessageWindow::Close(int fd) {
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
  ::close(fd);
  std::erase_if(pending_, [fd](const Pending& p) { return p.fd == fd; });
}

void MessageWindow::DropExpired() {
  const auto now = std::chrono::steady_clock::now();
  std::vector<int> expired;
  for (const Pending& p : pending_) {
    if (p.deadline <= now) expired.push_back(p.fd);
  }
  for (int fd : expired) Close(fd);
}

bool MessageWindow::ReadFrom(int fd) {
  auto it = std::find_if(pending_.begin(), pending_.end(), [fd](const Pending& p) { return p.fd == fd; });
  if (it == pending_.end()) return false;
  Pending& p = *it;
  // What is needed so far: the header, then the whole frame it announces.
  std::size_t wanted = sizeof(FrameHeader);
  while (true) {
    if (p.buffer.size() >= sizeof(FrameHeader)) {
      FrameHeader header;
      std::memcpy(&header, p.buffer.data(), sizeof header);
      if (header.magic != kFrameMagic || header.class_size > kMaxNameBytes || header.title_size > kMaxNameBytes ||
          header.data_size > max_bytes_) {
        Close(fd);
        return false;
      }
      wanted = sizeof header + header.class_size + header.title_size + header.data_size;
      if (p.buffer.size() >= wanted) break;
    }
    // The buffer grows with what arrives, never with what is announced.
    char chunk[16384];
    const std::size_t room = std::min(sizeof chunk, wanted - p.buffer.size());
    const ssize_t got = ::recv(fd, chunk, room, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;  // the rest comes later
    if (got <= 0) {
      Close(fd);  // ended or failed before the message was whole
      return false;
    }
    p.buffer.append(chunk, static_cast<std::size_t>(got));
  }

  FrameHeader header;
  std::memcpy(&header, p.buffer.data(), sizeof header);
  const std::string_view frame(p.buffer);
  const std::string_view class_name = frame.substr(sizeof header, header.class_size);
  const std::string_view title = frame.substr(sizeof header + header.class_size, header.title_size);
  const std::string data(frame.substr(sizeof header + header.class_size + header.title_size, header.data_size));
  const ucred cred = p.cred;
  const bool ours = EqualsIgnoreCase(class_name, class_name_) && title == title_;
  // Out of the list before the handler runs: it may create or end windows.
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
  pending_.erase(it);
  if (!ours) {
    ::send(fd, &kAckRefused, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
    return false;
  }
  sender_ = MessageSender{static_cast<int>(cred.pid), static_cast<unsigned>(cred.uid)};
  if (handler_) handler_(header.data_id, data);
  sender_ = MessageSender{};
  ::send(fd, &kAckHandled, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  ::close(fd);
  return true;
}

namespace {

// Adds the socket at `path` (named for process `pid`) when its process runs
// and its owner is one `owners` allows; removes it when its process ended.
void Consider(const std::string& path, int pid, unsigned serial, WindowOwners owners, bool trusted_folder,
              std::vector<SocketEntry>* entries) {
  if (!ProcessExists(pid)) {
    ::unlink(path.c_str());  // a window of an ended process; not ours to keep
    return;
  }
  // The socket belongs to the user whose process bound it.
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return;
  if (owners == WindowOwners::kOwnUserAndRoot && !OwnUserOrRoot(st.st_uid)) return;
  // In the folder of root and the administrators, only theirs count (it
  // may still hold what an older version let anybody make there).
  if (trusted_folder && !IsAdministrator(st.st_uid)) return;
  entries->push_back(SocketEntry{pid, serial, path, static_cast<unsigned>(st.st_uid)});
}

void ListFolder(const std::string& folder, std::string_view hash, WindowOwners owners, bool trusted_folder,
                std::vector<SocketEntry>* entries) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = ::readdir(dir)) {
    int pid = 0;
    unsigned serial = 0;
    if (!ParseSocketName(entry->d_name, hash, &pid, &serial)) continue;
    Consider(folder + "/" + entry->d_name, pid, serial, owners, trusted_folder, entries);
  }
  ::closedir(dir);
}

// The folder of other users' windows is read only for callers whose own
// windows are there, or who asked for every user's.
bool ReadUsersFolder(WindowOwners owners) {
  return owners == WindowOwners::kAnyUser || !IsAdministrator(::geteuid());
}

std::vector<WindowHandle> Handles(std::vector<SocketEntry> entries, std::string_view class_name,
                                  std::string_view title) {
  std::sort(entries.begin(), entries.end(), [](const SocketEntry& a, const SocketEntry& b) {
    return std::tie(a.pid, a.serial) < std::tie(b.pid, b.serial);
  });
  std::vector<WindowHandle> found;
  for (SocketEntry& e : entries) {
    found.push_back(
        WindowHandle{std::string(class_name), std::string(title), e.pid, std::move(e.path), e.uid});
  }
  return found;
}

// Windows a process makes of one kind; a finder that knows the process
// looks for this many by name instead of reading a folder.
constexpr unsigned kProbedSerials = 16;

}  // namespace

std::vector<WindowHandle> FindWindows(std::string_view class_name, std::string_view title,
                                      WindowOwners owners) {
  const std::string hash = NameHash(class_name, title);
  std::vector<SocketEntry> entries;
  ListFolder(WindowsFolderPath(), hash, owners, true, &entries);
  if (ReadUsersFolder(owners)) ListFolder(UsersWindowsFolderPath(), hash, owners, false, &entries);
  return Handles(std::move(entries), class_name, title);
}

std::optional<WindowHandle> FindWindow(std::string_view class_name, std::string_view title,
                                       std::optional<int> owner_pid, WindowOwners owners) {
  const std::string hash = NameHash(class_name, title);
  std::vector<SocketEntry> entries;
  if (owner_pid) {
    // The process is known: its windows are looked up by name, in the
    // folder of its user's kind.
    const std::optional<unsigned> user = ProcessUser(*owner_pid);
    if (!user) return std::nullopt;
    const bool trusted = IsAdministrator(*user);
    const std::string folder = trusted ? WindowsFolderPath() : UsersWindowsFolderPath();
    for (unsigned serial = 0; serial < kProbedSerials; ++serial) {
      Consider(folder + "/" + hash + "." + std::to_string(*owner_pid) + "." + std::to_string(serial), *owner_pid,
               serial, owners, trusted, &entries);
      if (!entries.empty()) break;
    }
    // A process that made many windows of this kind: its folder is read
    // (only the folder of its user's kind).
    if (entries.empty()) {
      ListFolder(folder, hash, owners, trusted, &entries);
      std::erase_if(entries, [&](const SocketEntry& e) { return e.pid != *owner_pid; });
    }
  } else {
    // The windows of root and the administrators first: finding one there
    // reads no folder that others can fill.
    ListFolder(WindowsFolderPath(), hash, owners, true, &entries);
    if (entries.empty() && ReadUsersFolder(owners)) {
      ListFolder(UsersWindowsFolderPath(), hash, owners, false, &entries);
    }
  }
  std::vector<WindowHandle> found = Handles(std::move(entries), class_name, title);
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

namespace {

enum class Answer { kWait, kDoNotWait };

Status Deliver(const WindowHandle& window, std::uint32_t data_id, std::string_view bytes, int timeout_ms,
               WindowOwners owners, Answer answer) {
  if (bytes.size() > kMaxMessageBytes) {
    return Status::Error(kErrorInvalidParameter, "message of " + std::to_string(bytes.size()) +
                                                     " bytes is too large");
  }
  using SteadyClock = std::chrono::steady_clock;
  const bool forever = timeout_ms < 0;
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(forever ? 0 : timeout_ms);
  // Milliseconds left, at least 1 so that a zero never means "no limit".
  auto remaining = [&]() -> int {
    if (forever) return 0;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now())
                    .count();
    return left < 1 ? 1 : static_cast<int>(left);
  };

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Status::FromErrno(errno, "socket");
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  SocketAddress address(window.socket_path);
  if (!address.valid()) return SendFailure(kErrorInvalidWindowHandle, window, "no such window");
  SetTimeout(fd, SO_SNDTIMEO, remaining());
  while (::connect(fd, address.addr(), address.size()) != 0) {
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == ETIMEDOUT || errno == EINPROGRESS) {
      return SendFailure(kErrorTimeout, window, "window does not answer");
    }
    if (errno == ECONNREFUSED) {
      // Nobody listens: the owner ended without removing its window.
      ::unlink(window.socket_path.c_str());
    }
    return SendFailure(kErrorInvalidWindowHandle, window, "window is gone");
  }
  if (owners != WindowOwners::kAnyUser) {
    // The socket file could have been replaced since it was found; the
    // kernel's word on the listening process is what counts.
    ucred cred{};
    socklen_t cred_size = sizeof cred;
    const bool peer = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cred_size) == 0;
    const bool allowed = owners == WindowOwners::kOwnUserAndRoot ? OwnUserOrRoot(cred.uid)
                                                                 : cred.uid == 0 || cred.uid == window.owner_uid;
    if (!peer || !allowed) return SendFailure(kErrorInvalidWindowHandle, window, "window of another user");
  }

  FrameHeader header{kFrameMagic, data_id, static_cast<std::uint32_t>(window.class_name.size()),
                     static_cast<std::uint32_t>(window.title.size()),
                     static_cast<std::uint32_t>(bytes.size())};
  std::string frame(reinterpret_cast<const char*>(&header), sizeof header);
  frame += window.class_name;
  frame += window.title;
  frame += bytes;
  size_t sent = 0;
  while (sent < frame.size()) {
    SetTimeout(fd, SO_SNDTIMEO, remaining());
    ssize_t n = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return SendFailure(kErrorTimeout, window, "window does not answer");
    }
    if (n <= 0) return SendFailure(kErrorInvalidWindowHandle, window, "window refused the message");
    sent += static_cast<size_t>(n);
  }

  if (answer == Answer::kDoNotWait) return Status::Ok();
  char ack = kAckRefused;
  while (true) {
    SetTimeout(fd, SO_RCVTIMEO, remaining());
    ssize_t n = ::recv(fd, &ack, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return SendFailure(kErrorTimeout, window, "window does not answer");
    }
    if (n == 1 && ack == kAckHandled) return Status::Ok();
    return SendFailure(kErrorInvalidWindowHandle, window, "window refused the message");
  }
}

}  // namespace

Status SendCopyData(const WindowHandle& window, std::uint32_t data_id, std::string_view bytes,
                    int timeout_ms, WindowOwners owners) {
  return Deliver(window, data_id, bytes, timeout_ms, owners, Answer::kWait);
}

Status PostCopyData(const WindowHandle& window, std::uint32_t data_id, std::string_view bytes,
                    int timeout_ms, WindowOwners owners) {
  return Deliver(window, data_id, bytes, timeout_ms, owners, Answer::kDoNotWait);
}

}  // namespace vek::platform
