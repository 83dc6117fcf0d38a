// Questions to a person: on the desktop, against a private session bus
// (dbus-daemon started by the test) and a small notification service of
// the test's own on it.
#include "platform/ask.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/notify.h"
#include "testing/temp_dir.h"

namespace vek::platform {
namespace {

// A session bus of the test's own: dbus-daemon listening on a socket in a
// temporary folder, stopped with the fixture.
class SessionBus {
 public:
  // Stops the daemon and reaps it, so no child process outlives the test.
  ~SessionBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Empty on success, else why there is no bus.
  std::string Start() {
    // Returning a reason lets the fixture skip the tests instead of failing them.
    if (!std::filesystem::exists("/usr/bin/dbus-daemon")) return "dbus-daemon is not installed (package dbus-daemon)";
    const std::string socket = dir_.Sub("bus");
    address_ = "unix:path=" + socket;
    const std::string option = "--address=" + address_;
    pid_ = ::fork();
    if (pid_ == 0) {
      // The child's output goes to /dev/null, so the daemon writes nothing into the test's output.
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::execl("/usr/bin/dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", option.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The socket file appears once the daemon listens, and this waits up to 500 × 10 ms = 5 s for
    // it.
    for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i) ::usleep(10000);
    return std::filesystem::exists(socket) ? "" : "dbus-daemon did not start";
  }
  const std::string& address() const { return address_; }

 private:
  vek::testing::TempDir dir_;
  std::string address_;
  pid_t pid_ = -1;
};

// What the notification service does with a notification it shows.
enum class Reply {
  kYes,            // the person picks "Yes"
  kNo,             // the person picks "No"
  kClose,          // the person closes it without an action
  kImpostorYes,    // another program on the bus claims "yes", then the person picks "No"
  kSilent,         // nobody does anything
};

// The arguments of one Notify call, as the service received them.
struct Shown {
  std::string app;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
  std::int32_t expire_ms = 0;
};

// org.freedesktop.Notifications on the private bus, served on a thread.
class FakeNotifications {
 public:
  FakeNotifications(std::string address, Reply reply) : address_(std::move(address)), reply_(reply) {}
  ~FakeNotifications() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Blocks until the serving thread has connected and taken the name, or has failed to. Capturing
  // `ready` by reference holds because this waits on its future before returning.
  bool Start() {
    std::promise<bool> ready;
    std::future<bool> started = ready.get_future();
    thread_ = std::thread([this, &ready] { Serve(ready); });
    return started.get();
  }
  std::vector<Shown> shown() {
    std::lock_guard<std::mutex> lock(mutex_);
    return shown_;
  }
  int closed() const { return closed_; }

 private:
  // Retries up to 100 times, 20 ms apart, about 2 s in all, because the bus may not accept
  // connections yet.
  static sd_bus* Connect(const std::string& address) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      sd_bus* bus = nullptr;
      if (sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, address.c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 &&
          sd_bus_start(bus) >= 0) {
        return bus;
      }
      sd_bus_unref(bus);
      ::usleep(20000);
    }
    return nullptr;
  }

  void Serve(std::promise<bool>& ready) {
    // The method and signal signatures follow the org.freedesktop.Notifications interface.
    static const sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", &FakeNotifications::Notify, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("CloseNotification", "u", "", &FakeNotifications::Close, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("ActionInvoked", "us", 0),
        SD_BUS_SIGNAL("NotificationClosed", "uu", 0),
        SD_BUS_VTABLE_END};
    bus_ = Connect(address_);
    // A second connection gets its own unique bus name, so its signals come from a sender that
    // does not own the service name.
    impostor_ = Connect(address_);
    if (bus_ == nullptr || impostor_ == nullptr ||
        sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                 kVtable, this) < 0 ||
        sd_bus_request_name(bus_, "org.freedesktop.Notifications", 0) < 0) {
      // Reports failure to Start instead of serving.
      ready.set_value(false);
      return;
    }
    ready.set_value(true);
    while (!stop_) {
      const int r = sd_bus_process(bus_, nullptr);
      if (r < 0) break;
      // Waits at most 50 ms for traffic, so stop_ is checked regularly and the destructor's join
      // returns.
      if (r == 0) sd_bus_wait(bus_, 50000);
    }
    sd_bus_flush_close_unref(impostor_);
    sd_bus_flush_close_unref(bus_);
  }

  void Emit(sd_bus* bus, const char* member, const char* types, std::uint32_t id, const char* key,
            std::uint32_t reason) {
    // The signature picks the argument list: "us" sends the action key, and "uu" sends the close
    // reason.
    if (std::string(types) == "us") {
      sd_bus_emit_signal(bus, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", member, types, id, key);
    } else {
      sd_bus_emit_signal(bus, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", member, types, id,
                         reason);
    }
    // Flushed at once, so the signal is not left queued while the handler runs.
    sd_bus_flush(bus);
  }

  static int Notify(sd_bus_message* m, void* userdata, sd_bus_error*) {
    FakeNotifications& self = *static_cast<FakeNotifications*>(userdata);
    Shown shown;
    const char* app = nullptr;
    std::uint32_t replaces = 0;
    const char* icon = nullptr;
    const char* summary = nullptr;
    const char* body = nullptr;
    char** actions = nullptr;
    // Reads the Notify arguments in order; the hints dictionary is skipped, not stored.
    if (sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body) < 0 ||
        sd_bus_message_read_strv(m, &actions) < 0 || sd_bus_message_skip(m, "a{sv}") < 0 ||
        sd_bus_message_read(m, "i", &shown.expire_ms) < 0) {
      return -EINVAL;
    }
    shown.app = app;
    shown.summary = summary;
    shown.body = body;
    for (char** a = actions; a != nullptr && *a != nullptr; ++a) {
      shown.actions.emplace_back(*a);
      std::free(*a);
    }
    std::free(actions);
    // next_id_ is touched only on the serving thread, so it needs no lock, and the ids start at 1.
    const std::uint32_t id = ++self.next_id_;
    {
      std::lock_guard<std::mutex> lock(self.mutex_);
      self.shown_.push_back(shown);
    }
    // The reply carrying the id is queued before the signals, so the caller can match those
    // signals to its notification.
    const int r = sd_bus_reply_method_return(m, "u", id);
    switch (self.reply_) {
      case Reply::kYes:
      case Reply::kNo:
        self.Emit(self.bus_, "ActionInvoked", "us", id, self.reply_ == Reply::kYes ? "yes" : "no", 0);
        // Close reasons differ: 2 is sent here, and 3 comes from CloseNotification.
        self.Emit(self.bus_, "NotificationClosed", "uu", id, nullptr, 2);
        break;
      case Reply::kClose:
        self.Emit(self.bus_, "NotificationClosed", "uu", id, nullptr, 2);
        break;
      case Reply::kImpostorYes:
        self.Emit(self.impostor_, "ActionInvoked", "us", id, "yes", 0);
        ::usleep(100000);
        self.Emit(self.bus_, "ActionInvoked", "us", id, "no", 0);
        self.Emit(self.bus_, "NotificationClosed", "uu", id, nullptr, 2);
        break;
      case Reply::kSilent:
        break;
    }
    return r;
  }

  static int Close(sd_bus_message* m, void* userdata, sd_bus_error*) {
    FakeNotifications& self = *static_cast<FakeNotifications*>(userdata);
    std::uint32_t id = 0;
    sd_bus_message_read(m, "u", &id);
    // Counts CloseNotification calls, which the tests read from their own thread through the
    // atomic.
    ++self.closed_;
    const int r = sd_bus_reply_method_return(m, "");
    self.Emit(self.bus_, "NotificationClosed", "uu", id, nullptr, 3);
    return r;
  }

  std::string address_;
  Reply reply_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  sd_bus* bus_ = nullptr;
  sd_bus* impostor_ = nullptr;
  std::uint32_t next_id_ = 0;
  std::atomic<int> closed_{0};
  std::mutex mutex_;
  std::vector<Shown> shown_;
};

class DesktopAnswererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The caller's bus address is kept, so TearDown can put it back.
    const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (old != nullptr) old_address_ = old;
    const std::string why = bus_.Start();
    // Without dbus-daemon, the test is skipped rather than failed.
    if (!why.empty()) GTEST_SKIP() << "no private session bus: " << why;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
  }
  void TearDown() override {
    if (old_address_.empty()) {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    } else {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", old_address_.c_str(), 1);
    }
  }
  SessionBus bus_;
  std::string old_address_;
};

TEST_F(DesktopAnswererTest, ThePersonsActionAnswers) {
  struct Case {
    Reply reply;
    Answer answer;
  };
  // A close without any action gives kNobody.
  const Case cases[] = {
      {Reply::kYes, Answer::kYes},
      {Reply::kNo, Answer::kNo},
      {Reply::kClose, Answer::kNobody},
      // Only the service that showed the question is heard.
      {Reply::kImpostorYes, Answer::kNo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.reply));
    FakeNotifications service(bus_.address(), c.reply);
    ASSERT_TRUE(service.Start());
    // 20 s is far longer than the fake service needs, so these cases never time out.
    DesktopAnswerer desktop(std::chrono::seconds(20));
    EXPECT_EQ(desktop.Ask("VEK - Restore", "T:\\a&b <c>.txt exists. Replace it with the stored copy?"), c.answer);
    const std::vector<Shown> shown = service.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].app, "VEK - Vektorium");
    EXPECT_EQ(shown[0].summary, "VEK - Restore");
    // The body is sent with &, < and > escaped as markup entities, while the backslash stays as it
    // is.
    EXPECT_EQ(shown[0].body, "T:\\a&amp;b &lt;c&gt;.txt exists. Replace it with the stored copy?");
    // Actions alternate key and label, and the keys "yes" and "no" are what ActionInvoked reports.
    EXPECT_EQ(shown[0].actions, (std::vector<std::string>{"yes", "Yes", "no", "No"}));
    // An answered notification is not closed by the answerer.
    EXPECT_EQ(service.closed(), 0);
  }
}

// Nobody answers in time: the question is taken down, and the next one is
// not shown at all.
TEST_F(DesktopAnswererTest, NoAnswerInTimeIsNobodyFromThenOn) {
  FakeNotifications service(bus_.address(), Reply::kSilent);
  ASSERT_TRUE(service.Start());
  DesktopAnswerer desktop(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(desktop.Ask("VEK - Restore", "first?"), Answer::kNobody);
  // Ask waits out the whole timeout before giving up.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  // After a timeout the answerer does not show the second question, so only one Notify arrives.
  EXPECT_EQ(desktop.Ask("VEK - Restore", "second?"), Answer::kNobody);
  ASSERT_EQ(service.shown().size(), 1u);
  // The timeout is also passed on as the notification's expiry.
  EXPECT_EQ(service.shown()[0].expire_ms, 300);
  // CloseNotification may arrive after Ask returns, so this polls up to 100 × 10 ms.
  for (int i = 0; i < 100 && service.closed() == 0; ++i) ::usleep(10000);
  EXPECT_EQ(service.closed(), 1);
}

TEST_F(DesktopAnswererTest, NoServiceOrNoBusIsNobody) {
  // The first Ask uses the private bus with no service on it; the second uses a bus address whose
  // socket does not exist.
  EXPECT_EQ(DesktopAnswerer(std::chrono::seconds(20)).Ask("VEK - Restore", "anyone?"), Answer::kNobody);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vek-bus", 1);
  EXPECT_EQ(DesktopAnswerer(std::chrono::seconds(20)).Ask("VEK - Restore", "anyone?"), Answer::kNobody);
}

}  // namespace
}  // namespace vek::platform
