// Named windows and data messages between processes (the WM_COPYDATA kind).
//
// A process creates a window with a class name and a title; any process finds
// it by class and title (optionally: the one owned by a given process id)
// and sends it a data message: a 32-bit data identifier and bytes. The send
// is synchronous: it returns after the receiver's handler has run. It fails
// at once when the receiver is gone, and after a time-out when the receiver
// does not take messages; a message that timed out stays queued and may
// still be handled later (like a stop request the receiver takes at its next
// poll).
//
// Class names ignore letter case; titles are compared exactly.
//
// Every window is a Unix-domain socket in the folder "windows" of the system
// root (sticky and writable by everyone, like /tmp), named after a hash of
// class and title, the owner's process id and a serial number. Finders skip
// and remove the sockets of processes that have ended.
//
// A window never waits on one sender: it takes the bytes of every sender as
// they come and handles each message once it is whole. A sender has two
// seconds for its whole message, a message is no larger than the window
// allows, and the senders of one user that have not finished hold at most
// a few places (the oldest gives way), so one slow or stuck sender delays
// nobody else.
//
// Senders: a window takes messages from its own user and from root only
// (a run can be stopped only by its own user or root), unless it is created
// to take them from any user (the monitor, which every user's runs report
// to). The sender's identity comes from the kernel (SO_PEERCRED), never from
// the message.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace vek::platform {

// Windows codes for the two ways a send fails on its own.
inline constexpr std::uint32_t kErrorInvalidWindowHandle = 1400;  // receiver gone or refused
inline constexpr std::uint32_t kErrorTimeout = 1460;              // receiver did not answer

inline constexpr int kDefaultSendTimeoutMs = 5000;
// Largest message a window accepts.
inline constexpr std::size_t kMaxMessageBytes = 1 << 20;
// Senders of one user whose messages are still coming in, per window.
inline constexpr int kMaxPendingPerUser = 16;

enum class MessageSenders { kOwnUserAndRoot, kAnyUser };

// Who sent the message being handled.
struct MessageSender {
  int pid = 0;
  unsigned uid = 0;
};

using MessageHandler = std::function<void(std::uint32_t data_id, std::string_view bytes)>;

class MessageWindow {
 public:
  // Creates the window; messages reach `handler` only inside Poll.
  // Messages larger than max_message_bytes (at most kMaxMessageBytes) are
  // refused unread.
  static Result<std::unique_ptr<MessageWindow>> Create(
      std::string_view class_name, std::string_view title, MessageHandler handler,
      MessageSenders senders = MessageSenders::kOwnUserAndRoot,
      std::size_t max_message_bytes = kMaxMessageBytes);

  // Removes the window: later sends fail at once.
  ~MessageWindow();
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;

  // Dispatches the messages that are waiting, one at a time, waiting up to
  // timeout_ms for the first one (0: do not wait; negative: wait until one
  // arrives). Returns the number of messages handled.
  int Poll(int timeout_ms);

  // For an event loop: readable when a sender waits or sent more; then
  // call Poll(0).
  int fd() const { return epoll_fd_; }

  // Valid inside the handler: the process that sent the current message.
  const MessageSender& current_sender() const { return sender_; }

  const std::string& class_name() const { return class_name_; }
  const std::string& title() const { return title_; }

 private:
  MessageWindow() = default;
  // A sender whose message is not whole yet.
  struct Pending {
    int fd = -1;
    ucred cred{};
    std::string buffer;
    std::chrono::steady_clock::time_point deadline;
  };
  int AcceptWaiting(int room);
  // Reads what the sender has sent; handles the message once whole (true).
  bool ReadFrom(int fd);
  void Close(int fd);
  void DropExpired();

  std::string class_name_;
  std::string title_;
  std::string socket_path_;
  MessageHandler handler_;
  MessageSenders senders_ = MessageSenders::kOwnUserAndRoot;
  MessageSender sender_;
  int listen_fd_ = -1;
  int epoll_fd_ = -1;
  int owner_pid_ = 0;
  std::size_t max_bytes_ = kMaxMessageBytes;
  std::vector<Pending> pending_;
  bool polling_ = false;
};

// A window found by FindWindow.
struct WindowHandle {
  std::string class_name;
  std::string title;
  int pid = 0;
  std::string socket_path;  // host path
  unsigned owner_uid = 0;   // the user whose process made the window
};

// Whose windows a sender deals with. kOwnUserAndRoot: only windows made by
// a process of the sender's own user or of root, so that another user's
// window cannot receive what the sender tells (the window folder is open to
// every user, and anyone can make a window of any class and title).
// kFoundOwner (for SendCopyData): only a process of the user who made the
// window when it was found (WindowHandle::owner_uid) or of root, so that a
// socket put in its place by another user receives nothing.
enum class WindowOwners { kAnyUser, kOwnUserAndRoot, kFoundOwner };

// The windows with this class and title whose owners still run, in a stable
// order (process id, then creation order). Reads one small folder. With
// kOwnUserAndRoot the windows of other users are left out.
std::vector<WindowHandle> FindWindows(std::string_view class_name, std::string_view title,
                                      WindowOwners owners = WindowOwners::kAnyUser);

// The first of FindWindows, or the first owned by owner_pid when given.
std::optional<WindowHandle> FindWindow(std::string_view class_name, std::string_view title,
                                       std::optional<int> owner_pid = std::nullopt,
                                       WindowOwners owners = WindowOwners::kAnyUser);

// Sends a data message and waits until the receiver's handler has run.
// kErrorInvalidWindowHandle when the window is gone or refused the message
// (another user's window, a different class or title), kErrorTimeout when it
// did not answer within timeout_ms (negative: no limit),
// kErrorInvalidParameter for a message over kMaxMessageBytes. With
// kOwnUserAndRoot or kFoundOwner the receiving process is checked once
// connected (its credentials as the kernel gives them, SO_PEERCRED) and a
// window of another user gets nothing: kErrorInvalidWindowHandle.
Status SendCopyData(const WindowHandle& window, std::uint32_t data_id, std::string_view bytes,
                    int timeout_ms = kDefaultSendTimeoutMs,
                    WindowOwners owners = WindowOwners::kAnyUser);

// Delivers a data message like SendCopyData but returns once the message
// waits for the receiver, without waiting for its handler: for a sender that
// must never wait on the receiver, which may itself be waiting in a send to
// the sender. Messages posted one after another are handled in that order;
// a receiver gone or of another user fails at once, one that takes no
// messages for long (its queue full) after timeout_ms.
Status PostCopyData(const WindowHandle& window, std::uint32_t data_id, std::string_view bytes,
                    int timeout_ms = kDefaultSendTimeoutMs,
                    WindowOwners owners = WindowOwners::kAnyUser);

}  // namespace vek::platform
