/*
 * Tests the window messaging layer end to end by creating windows in this process or in forked
 * children, then finding them and sending or posting data messages to them. ReceiverChild forks a
 * child that creates a window, reports over a pipe whether that worked, and serves messages into a
 * log file until told to quit. Tests check delivery by comparing that log with LogEntry strings
 * built from what they sent. Each parameterized test runs twice: under the temporary root and
 * under a root too long for a socket address. The two root-only tests fork a child that drops to
 * uid 65534, to check which windows another user can reach.
 */
#include "platform/window_messages.h"

#include <signal.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "testing/temp_dir.h"

namespace vek::platform {
namespace {

using ::vek::testing::TempSystemRoot;

// Shared class and title. Their lengths, 12 and 6, reappear in the hand-built frame header of
// SlowSendersDelayNobody.
constexpr char kClass[] = "TVekFormless";
constexpr char kTitle[] = "VEK123";
// Data id that makes a serving child leave its poll loop without logging, so Join can expect exit
// code 0.
constexpr std::uint32_t kQuitId = 99;

// One log entry per handled message: data id, sender pid, size, line break,
// then the bytes.
std::string LogEntry(std::uint32_t id, int sender_pid, std::string_view bytes) {
  // The byte count comes before the bytes, so entries holding line breaks or NUL bytes still
  // compare exactly. For example, id 7 from pid 4321 with "ab" gives "7 4321 2\nab".
  return std::to_string(id) + " " + std::to_string(sender_pid) + " " +
         std::to_string(bytes.size()) + "\n" + std::string(bytes);
}

std::string ReadFile(const std::string& path) {
  // Binary mode returns NUL bytes and line breaks unchanged. A log that was never written reads as
  // "", which tests use to mean nothing was handled.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t CountEntries(const std::string& folder) {
  std::error_code ec;
  size_t n = 0;
  // The error_code form makes a missing folder count as 0 instead of throwing, and the loop stops
  // at the first error.
  for (auto it = std::filesystem::directory_iterator(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); ++it) {
    ++n;
  }
  return n;
}

// A child process owning one window. kServe handles messages until data id
// kQuitId, logging each after a pause (a send that came back before the
// handler finished would find no entry). kDestroy removes the window again
// and then just lives on.
class ReceiverChild {
 public:
  enum Mode { kServe, kDestroy };

  ReceiverChild(std::string class_name, std::string title, std::string log_path,
                Mode mode = kServe) {
    // The parent blocks on this pipe until the child has created its window, so a FindWindow right
    // after construction sees it. If pipe fails, pid_ stays -1 and ready_ stays false.
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      bool quit = false;
      // Filled in only after Create returns. The handler runs only inside Poll, which comes later,
      // so self is set by the time current_sender is read.
      MessageWindow* self = nullptr;
      auto window = MessageWindow::Create(
          class_name, title, [&](std::uint32_t id, std::string_view bytes) {
            if (id == kQuitId) {
              quit = true;
              return;
            }
            // Without this pause, a send that returned before the handler finished would find no
            // log entry.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::ofstream out(log_path, std::ios::app | std::ios::binary);
            out << LogEntry(id, self->current_sender().pid, bytes);
          });
      char state = window.ok() ? 'R' : 'E';
      if (window.ok()) self = window->get();
      // In kDestroy mode the window is removed before readiness is reported, so the parent sees a
      // live process with no window.
      if (mode == kDestroy && window.ok()) window->reset();
      (void)!::write(ready[1], &state, 1);
      // _exit skips the atexit handlers and static destructors the child inherited from the test
      // process.
      if (!window.ok()) _exit(1);
      if (mode == kDestroy) {
        while (true) ::pause();
      }
      while (!quit) (*window)->Poll(-1);
      _exit(0);
    }
    ::close(ready[1]);
    char state = 0;
    // If the child dies before writing, read returns 0 because the parent closed its write end,
    // and ready_ stays false.
    ready_ = ::read(ready[0], &state, 1) == 1 && state == 'R';
    ::close(ready[0]);
  }
  ~ReceiverChild() { Kill(); }

  bool ready() const { return ready_; }
  int pid() const { return pid_; }

  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // Resetting pid_ makes a later Kill, including the destructor's, do nothing.
    pid_ = -1;
  }
  // Waits for the end; true when the child ended by itself with code 0.
  bool Join() {
    int status = 0;
    // True only for a normal exit with code 0. In a serving child that happens only after kQuitId
    // was handled.
    bool ok = ::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    pid_ = -1;
    return ok;
  }

 private:
  int pid_ = -1;
  bool ready_ = false;
};

enum class RootKind { kShort, kLong };

class WindowMessagesTest : public ::testing::TestWithParam<RootKind> {
 protected:
  void SetUp() override {
    root_path_ = root_.path();
    if (GetParam() == RootKind::kLong) {
      // Longer than a socket address can hold.
      root_path_ += "/" + std::string(60, 'r') + "/" + std::string(60, 's');
      std::filesystem::create_directories(root_path_);
      ::setenv("VEK_SYSTEM_ROOT", root_path_.c_str(), 1);
    }
    // The log lives in the test's temporary folder, so each test starts without one.
    log_ = root_.dir().Sub("received.log");
  }
  std::string WindowsFolder() const { return root_path_ + "/windows"; }

  TempSystemRoot root_;
  std::string root_path_;
  std::string log_;
};

INSTANTIATE_TEST_SUITE_P(Roots, WindowMessagesTest,
                         ::testing::Values(RootKind::kShort, RootKind::kLong));

TEST_P(WindowMessagesTest, SendReturnsAfterTheReceiverHandledTheMessage) {
  ReceiverChild receiver(kClass, kTitle, log_);
  ASSERT_TRUE(receiver.ready());
  std::optional<WindowHandle> window = FindWindow(kClass, kTitle);
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->pid, receiver.pid());

  std::string stop_copy = "STOP-COPY";
  // Padding to 252 bytes with NULs checks that trailing zero bytes arrive intact.
  stop_copy.resize(252, '\0');
  struct Case {
    std::uint32_t id;
    std::string bytes;
  } cases[] = {
      {0, stop_copy},
      {7, ""},
      {0xFFFFFFFFu, std::string("a\0b\nc", 5)},
  };
  std::string expected;
  for (const Case& c : cases) {
    Status sent = SendCopyData(*window, c.id, c.bytes);
    ASSERT_TRUE(sent.ok()) << sent.message();
    expected += LogEntry(c.id, CurrentProcessId(), c.bytes);
    // Reading the log right after each send proves the send waited for the handler, which pauses
    // 100 ms before writing.
    EXPECT_EQ(ReadFile(log_), expected);
  }
  ASSERT_TRUE(SendCopyData(*window, kQuitId, "").ok());
  EXPECT_TRUE(receiver.Join());
}

TEST_P(WindowMessagesTest, ClassIgnoresCaseAndTitleMustMatchExactly) {
  ReceiverChild receiver(kClass, kTitle, log_);
  ASSERT_TRUE(receiver.ready());
  struct Case {
    std::string class_name;
    std::string title;
    std::optional<int> pid;
    bool found;
  } cases[] = {
      {kClass, kTitle, std::nullopt, true},
      {"tvekformless", kTitle, std::nullopt, true},
      {kClass, kTitle, receiver.pid(), true},
      {kClass, kTitle, CurrentProcessId(), false},
      {kClass, "vek123", std::nullopt, false},
      {kClass, "VEK12", std::nullopt, false},
      {kClass, "VEK123 ", std::nullopt, false},
      {"TfrmVekMonitor", kTitle, std::nullopt, false},
  };
  for (const Case& c : cases) {
    std::optional<WindowHandle> window = FindWindow(c.class_name, c.title, c.pid);
    EXPECT_EQ(window.has_value(), c.found) << c.class_name << " / " << c.title;
    if (window) {
      EXPECT_EQ(window->pid, receiver.pid());
    }
  }

  // A handle that names the right socket but another title is refused by
  // the receiver itself.
  std::optional<WindowHandle> window = FindWindow(kClass, kTitle);
  ASSERT_TRUE(window.has_value());
  WindowHandle wrong = *window;
  wrong.title = "VEK - Monitor";
  Status sent = SendCopyData(wrong, 0, "STOP-COPY");
  EXPECT_EQ(sent.code(), kErrorInvalidWindowHandle);
  // An empty log shows the handler never ran for the mismatched title.
  EXPECT_EQ(ReadFile(log_), "");
  ASSERT_TRUE(SendCopyData(*window, kQuitId, "").ok());
  EXPECT_TRUE(receiver.Join());
}

TEST_P(WindowMessagesTest, OwnerPidPicksOneOfSeveralWindowsWithTheSameName) {
  int own_calls = 0;
  auto own = MessageWindow::Create(kClass, kTitle, [&](std::uint32_t, std::string_view) {
    ++own_calls;
  });
  ASSERT_TRUE(own.ok()) << own.status().message();
  ReceiverChild receiver(kClass, kTitle, log_);
  ASSERT_TRUE(receiver.ready());

  std::vector<WindowHandle> all = FindWindows(kClass, kTitle);
  ASSERT_EQ(all.size(), 2u);
  // FindWindows orders by process id, so the two windows come back in ascending pid order.
  EXPECT_LT(all[0].pid, all[1].pid);

  std::optional<WindowHandle> child_window = FindWindow(kClass, kTitle, receiver.pid());
  ASSERT_TRUE(child_window.has_value());
  ASSERT_TRUE(SendCopyData(*child_window, 5, "x").ok());
  EXPECT_EQ(ReadFile(log_), LogEntry(5, CurrentProcessId(), "x"));
  // Returns 0: a message sent to the child's window never reaches this process's window of the
  // same name.
  EXPECT_EQ((*own)->Poll(0), 0);
  EXPECT_EQ(own_calls, 0);
  ASSERT_TRUE(SendCopyData(*child_window, kQuitId, "").ok());
  EXPECT_TRUE(receiver.Join());
}

TEST_P(WindowMessagesTest, SendFailsAtOnceWhenTheReceiverIsGone) {
  struct Case {
    ReceiverChild::Mode mode;
    bool send_first;
  } cases[] = {
      {ReceiverChild::kServe, true},   // process killed, send notices first
      {ReceiverChild::kServe, false},  // process killed, find notices first
      {ReceiverChild::kDestroy, true},  // window removed, process lives on
  };
  for (const Case& c : cases) {
    ReceiverChild receiver(kClass, kTitle, log_, c.mode);
    ASSERT_TRUE(receiver.ready());
    // Built by hand with no socket path. The kDestroy case points it at a name where no socket
    // exists.
    WindowHandle handle{kClass, kTitle, receiver.pid(), ""};
    if (c.mode == ReceiverChild::kServe) {
      std::optional<WindowHandle> found = FindWindow(kClass, kTitle, receiver.pid());
      ASSERT_TRUE(found.has_value());
      handle = *found;
      // Killing after the find leaves the child's socket file behind with no owner.
      receiver.Kill();
    } else {
      EXPECT_FALSE(FindWindow(kClass, kTitle).has_value());
      handle.socket_path = WindowsFolder() + "/gone";
    }
    if (!c.send_first) {
      // Here the finder meets the stale socket first and must skip and remove it.
      EXPECT_FALSE(FindWindow(kClass, kTitle).has_value());
    }
    // The long limit is never reached: a gone receiver is a refusal, not a time-out.
    Status sent = SendCopyData(handle, 0, "STOP-COPY", 600000);
    EXPECT_EQ(sent.code(), kErrorInvalidWindowHandle) << sent.message();
    EXPECT_FALSE(FindWindow(kClass, kTitle).has_value());
    // Whichever notices first, the send or the find, removes the dead socket, so the folder ends
    // empty.
    EXPECT_EQ(CountEntries(WindowsFolder()), 0u) << "stale window left behind";
  }
}

TEST_P(WindowMessagesTest, UnansweredSendTimesOutAndStaysQueued) {
  std::string got;
  auto window =
      MessageWindow::Create(kClass, kTitle, [&](std::uint32_t id, std::string_view bytes) {
        got = std::to_string(id) + ":" + std::string(bytes);
      });
  ASSERT_TRUE(window.ok()) << window.status().message();
  std::optional<WindowHandle> handle = FindWindow(kClass, kTitle, CurrentProcessId());
  ASSERT_TRUE(handle.has_value());
  // Nobody polls: the sender gives up.
  EXPECT_EQ(SendCopyData(*handle, 3, "late", 100).code(), kErrorTimeout);
  // One byte over kMaxMessageBytes is rejected with its own code, kErrorInvalidParameter, rather
  // than as a refusal.
  EXPECT_EQ(SendCopyData(*handle, 3, std::string(kMaxMessageBytes + 1, 'x')).code(),
            kErrorInvalidParameter);
  // The receiver still takes the message at its next poll.
  EXPECT_EQ((*window)->Poll(0), 1);
  EXPECT_EQ(got, "3:late");
}

// Raw connections to a window that send part of a message, or nothing.
int ConnectRaw(const WindowHandle& window) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Long roots are reached through the folder's descriptor, as senders do.
  const std::string folder = window.socket_path.substr(0, window.socket_path.rfind('/'));
  const int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  // The path starts at the last '/', so the slash is included. The /proc/self/fd form keeps the
  // address short however long the root is.
  const std::string path = "/proc/self/fd/" + std::to_string(dir) + window.socket_path.substr(folder.size());
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // On failure the socket is closed and -1 returned. Otherwise the caller owns the descriptor.
  const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  ::close(dir);
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A sender that trickles a message announced as 1 MiB, one byte at a time,
// and senders that connect and say nothing, do not hold up the next one.
TEST_P(WindowMessagesTest, SlowSendersDelayNobody) {
  std::string got;
  auto window = MessageWindow::Create(kClass, kTitle, [&](std::uint32_t id, std::string_view bytes) {
    got += std::to_string(id) + ":" + std::string(bytes) + ";";
  });
  ASSERT_TRUE(window.ok()) << window.status().message();
  std::optional<WindowHandle> handle = FindWindow(kClass, kTitle, CurrentProcessId());
  ASSERT_TRUE(handle.has_value());

  std::vector<int> silent;
  // kMaxPendingPerUser + 4 = 20 silent connections is more than the per-user places, so older ones
  // must give way.
  for (int i = 0; i < kMaxPendingPerUser + 4; ++i) silent.push_back(ConnectRaw(*handle));
  const int trickler = ConnectRaw(*handle);
  ASSERT_GE(trickler, 0);
  // Five 32-bit words. The 12 and 6 match the lengths of kClass and kTitle appended next, and the
  // last word announces a 1048576-byte body.
  const std::uint32_t header[5] = {0x564B574D, 5, 12, 6, 1u << 20};
  std::string frame(reinterpret_cast<const char*>(header), sizeof header);
  frame += std::string(kClass) + kTitle + std::string(1 << 20, 'x');
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    // About four seconds of trickling: longer than the send waits.
    for (std::size_t at = 0; at < 200 && !done; ++at) {
      if (::send(trickler, frame.data() + at, 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  // Gives the trickler and the silent connections time to be pending before the real send starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Starts as a failure, so a sender thread that never assigned it cannot pass.
  Status sent = Status::Error(kErrorTimeout, "not sent");
  std::thread sender([&] { sent = SendCopyData(*handle, 7, "record", 3000); });
  // The receiver polls as its loop would, until the record is in.
  for (int i = 0; i < 60 && got.empty(); ++i) (*window)->Poll(50);
  sender.join();
  done = true;
  trickle.join();
  EXPECT_TRUE(sent.ok()) << sent.message();
  EXPECT_EQ(got, "7:record;");
  ::close(trickler);
  for (int fd : silent) ::close(fd);
}

// A message larger than the window takes is refused unread.
TEST_P(WindowMessagesTest, MessagesOverTheWindowsLimitAreRefused) {
  int handled = 0;
  auto window = MessageWindow::Create(
      kClass, kTitle, [&](std::uint32_t, std::string_view) { ++handled; }, MessageSenders::kOwnUserAndRoot, 1000);
  ASSERT_TRUE(window.ok()) << window.status().message();
  std::optional<WindowHandle> handle = FindWindow(kClass, kTitle, CurrentProcessId());
  ASSERT_TRUE(handle.has_value());
  Status big;
  std::atomic<bool> finished{false};
  std::thread sender([&] {
    // 1001 bytes is within kMaxMessageBytes but one over this window's limit. The receiver refuses
    // it, so the sender gets kErrorInvalidWindowHandle.
    big = SendCopyData(*handle, 1, std::string(1001, 'b'), 3000);
    finished = true;
  });
  // Polls until the sender thread reports back, for at most 40 × 50 ms = 2 s.
  for (int i = 0; i < 40 && !finished; ++i) (*window)->Poll(50);
  sender.join();
  EXPECT_EQ(big.code(), kErrorInvalidWindowHandle);
  // Exactly 1000 bytes, at the limit, is accepted and handled once.
  std::thread small([&] { big = SendCopyData(*handle, 1, std::string(1000, 's'), 3000); });
  for (int i = 0; i < 40 && handled == 0; ++i) (*window)->Poll(50);
  small.join();
  EXPECT_TRUE(big.ok()) << big.message();
  EXPECT_EQ(handled, 1);
}

TEST_P(WindowMessagesTest, PostReturnsBeforeTheHandlerAndKeepsTheOrder) {
  std::string got;
  auto window = MessageWindow::Create(kClass, kTitle, [&](std::uint32_t id, std::string_view bytes) {
    got += std::to_string(id) + ":" + std::string(bytes) + ";";
  });
  ASSERT_TRUE(window.ok()) << window.status().message();
  std::optional<WindowHandle> handle = FindWindow(kClass, kTitle, CurrentProcessId());
  ASSERT_TRUE(handle.has_value());
  // Nobody polls, and the posts still return at once, in a thread that
  // would otherwise wait for itself.
  const std::string rows(99 * 241, 'r');
  EXPECT_TRUE(PostCopyData(*handle, 1, "first", 100).ok());
  EXPECT_TRUE(PostCopyData(*handle, 2, rows, 100).ok());
  EXPECT_TRUE(PostCopyData(*handle, 3, "third", 100, WindowOwners::kFoundOwner).ok());
  EXPECT_EQ(got, "");
  // One Poll(0) handles all three queued posts, in the order they were posted.
  EXPECT_EQ((*window)->Poll(0), 3);
  EXPECT_EQ(got, "1:first;2:" + rows + ";3:third;");
  window->reset();
  // After the window is removed, a post fails at once instead of waiting out its 100 ms.
  EXPECT_EQ(PostCopyData(*handle, 4, "gone", 100).code(), kErrorInvalidWindowHandle);
}

TEST(WindowMessagesSecurityTest, OtherUsersReachOnlyWindowsOpenToEveryone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to send as another user";
  TempSystemRoot root;
  ::chmod(root.path().c_str(), 0755);  // let the other user reach the windows folder
  // The uid and gid 65534 the child switches to.
  constexpr unsigned kNobody = 65534;

  int private_calls = 0;
  unsigned public_sender = 0;
  auto private_window = MessageWindow::Create(kClass, kTitle, [&](std::uint32_t, std::string_view) {
    ++private_calls;
  });
  ASSERT_TRUE(private_window.ok());
  MessageWindow* public_raw = nullptr;
  auto public_window = MessageWindow::Create(
      "TfrmVekMonitor", "VEK - Monitor",
      [&](std::uint32_t, std::string_view) { public_sender = public_raw->current_sender().uid; },
      MessageSenders::kAnyUser);
  ASSERT_TRUE(public_window.ok());
  public_raw = public_window->get();
  std::optional<WindowHandle> private_handle = FindWindow(kClass, kTitle);
  std::optional<WindowHandle> public_handle = FindWindow("TfrmVekMonitor", "VEK - Monitor");
  ASSERT_TRUE(private_handle && public_handle);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The gid is set first, because after setuid to an unprivileged user the process could no
    // longer change it. Exit code 10 marks that the switch failed.
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) _exit(10);
    int code = 0;
    Status refused = SendCopyData(*private_handle, 0, "STOP-COPY");
    if (refused.code() != kErrorInvalidWindowHandle) code |= 1;
    if (!SendCopyData(*public_handle, 0, "-=ShElLsHoWcOmMaNd=-").ok()) code |= 2;
    _exit(code);
  }
  int status = 0;
  // The parent keeps polling both windows while the child runs. SendCopyData waits for the
  // handler, so without these polls the child's send to the public window would time out.
  while (::waitpid(child, &status, WNOHANG) == 0) {
    (*private_window)->Poll(10);
    (*public_window)->Poll(10);
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: private window took the message, 2: public refused it";
  EXPECT_EQ(private_calls, 0);
  // The uid comes from the kernel's credentials for the connection, so it must be the child's uid
  // after the switch.
  EXPECT_EQ(public_sender, kNobody);
}

TEST(WindowMessagesSecurityTest, FoundOwnerTellsNothingToAnotherUsersProcess) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a window as another user";
  TempSystemRoot root;
  ::chmod(root.path().c_str(), 0755);
  constexpr unsigned kNobody = 65534;
  // The first window makes the folder of the windows, open to every user.
  ASSERT_TRUE(MessageWindow::Create("TfrmVekMonitor", "VEK - Monitor", nullptr).ok());
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) _exit(10);
    bool quit = false;
    // Only data id 9 ends the child's loop.
    auto window = MessageWindow::Create(kClass, kTitle, [&](std::uint32_t id, std::string_view) { quit = id == 9; });
    if (!window.ok()) _exit(11);
    for (int i = 0; i < 2000 && !quit; ++i) (*window)->Poll(10);
    // Exit code 12 means id 9 never arrived within 2000 × 10 ms = 20 s.
    _exit(quit ? 0 : 12);
  }
  std::optional<WindowHandle> handle;
  // Retries for up to 500 × 10 ms, because the child creates its window at its own pace.
  for (int i = 0; i < 500 && !handle; ++i) {
    handle = FindWindow(kClass, kTitle, child);
    if (!handle) ::usleep(10000);
  }
  ASSERT_TRUE(handle.has_value());
  EXPECT_EQ(handle->owner_uid, kNobody);
  // Found as another user's window: this process gets nothing.
  WindowHandle other = *handle;
  // Claims the window was found with owner 1234. The socket really belongs to uid 65534, so with
  // kFoundOwner both the post and the send must be refused and the child keeps polling.
  other.owner_uid = 1234;
  EXPECT_EQ(PostCopyData(other, 9, "", 1000, WindowOwners::kFoundOwner).code(), kErrorInvalidWindowHandle);
  EXPECT_EQ(SendCopyData(other, 9, "", 1000, WindowOwners::kFoundOwner).code(), kErrorInvalidWindowHandle);
  // The unaltered handle names the true owner, so this post gets through and id 9 lets the child
  // exit with 0.
  EXPECT_TRUE(PostCopyData(*handle, 9, "", 1000, WindowOwners::kFoundOwner).ok());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace vek::platform
