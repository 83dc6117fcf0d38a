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

std::atomic<unsigned> g_window_serial{0};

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

Result<std::string> EnsureWindowsFolder() {
  std::string folder = WindowsFolderPath();
  if (::mkdir(folder.c_str(), 01777) == 0) {
    // Sticky and open to all, whatever the umask: every user's programs make
    // their windows here, and only the owner can remove one.
    ::chmod(folder.c_str(), 01777);
    return folder;
  }
  if (errno != EEXIST) return Status::FromErrno(errno, folder);
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0) return Status::FromErrno(errno, folder);
  if (!S_ISDIR(st.st_mode)) return Status::Error(kErrorPathNotFound, folder + " is no folder");
  return folder;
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
  window->socket_path_ = *folder + "/" + NameHash(class_name, title) + "." +
                         std::to_string(window->owner_pid_) + "." +
                         std::to_string(g_window_serial.fetch_add(1));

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

std::vector<WindowHandle> FindWindows(std::string_view class_name, std::string_view title,
                                      WindowOwners owners) {
  std::vector<WindowHandle> found;
  const std::string folder = WindowsFolderPath();
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return found;
  const std::string hash = NameHash(class_name, title);
  std::vector<SocketEntry> entries;
  while (dirent* entry = ::readdir(dir)) {
    int pid = 0;
    unsigned serial = 0;
    if (!ParseSocketName(entry->d_name, hash, &pid, &serial)) continue;
    std::string path = folder + "/" + entry->d_name;
    if (!ProcessExists(pid)) {
      ::unlink(path.c_str());  // a window of an ended process; not ours to keep
      continue;
    }
    // The socket belongs to the user whose process bound it.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    if (owners == WindowOwners::kOwnUserAndRoot && !OwnUserOrRoot(st.st_uid)) continue;
    entries.push_back(SocketEntry{pid, serial, std::move(path), static_cast<unsigned>(st.st_uid)});
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(), [](const SocketEntry& a, const SocketEntry& b) {
    return std::tie(a.pid, a.serial) < std::tie(b.pid, b.serial);
  });
  for (SocketEntry& e : entries) {
    found.push_back(
        WindowHandle{std::string(class_name), std::string(title), e.pid, std::move(e.path), e.uid});
  }
  return found;
}

std::optional<WindowHandle> FindWindow(std::string_view class_name, std::string_view title,
                                       std::optional<int> owner_pid, WindowOwners owners) {
  for (WindowHandle& window : FindWindows(class_name, title, owners)) {
    if (!owner_pid || window.pid == *owner_pid) return std::move(window);
  }
  return std::nullopt;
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
