// End-to-end runs of the real VekMonitorService, starting the real `vek`, in
// a temporary program folder and system root, on a clock that starts where
// the test says and runs twenty times faster than real time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "testing/privileges.h"
#include "testing/temp_dir.h"
#include "common/ini.h"
#include "common/security.h"
#include "engine/testing/program_folder.h"
#include "platform/accounts.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/window_messages.h"
#include "engine/run_status.h"
#include "service/monitor_viewer.h"
#include "service/program.h"
#include "service/testing/service_fixture.h"
#include "shared/password_cipher.h"

namespace vek::service {
namespace {

namespace fs = std::filesystem;
using platform::Hive;

platform::Registry& Reg() { return platform::Registry::Default(); }

// Waits for a condition the programs bring about; the limit only keeps a
// broken build from hanging the suite.
bool WaitFor(const std::function<bool()>& condition) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < limit) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

using ::vek::testing::ReadHostFile;

// A display number from 120 to 199 that no X server holds, starting at one
// of this process's own so that tests side by side take different ones.
int FreeDisplayNumber() {
  int number = 120 + ::getpid() % 80;
  for (int i = 0; i < 80 && fs::exists("/tmp/.X" + std::to_string(number) + "-lock"); ++i) {
    number = 120 + (number - 119) % 80;
  }
  return number;
}

// A program run by the test, its output in a file, in a process group of
// its own: the group goes when the test is done with it or when the program
// does not end in time.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& arguments, const std::string& output,
        const std::vector<std::string>& environment = {}) {
    std::vector<std::string> argv_strings{program};
    argv_strings.insert(argv_strings.end(), arguments.begin(), arguments.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      for (const std::string& e : environment) ::putenv(const_cast<char*>(e.c_str()));
      const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      std::vector<char*> argv;
      for (std::string& s : argv_strings) argv.push_back(s.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    if (pid_ > 0) ::setpgid(pid_, pid_);
  }
  ~Child() { Kill(); }
  void Signal(int sig) const { ::kill(pid_, sig); }
  // True when the program has ended by itself within `seconds`.
  bool EndsWithin(int seconds) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < limit) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  int exit_code() const { return exit_code_; }
  // The exit code of a program asked to end; -1 (and the group killed) when
  // it has not ended within two minutes.
  int Wait() {
    if (pid_ <= 0) return -1;
    if (!EndsWithin(120)) {
      Kill();
      return -1;
    }
    return exit_code_;
  }
  int pid() const { return pid_; }

 private:
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

  int pid_ = 0;
  int exit_code_ = -1;
};

class ServiceRunTest : public ::testing::Test {
 protected:
  ServiceRunTest() {
    fs::copy_file(fs::path(VEK_BINARY_DIR) / "service" / "VekMonitorService", program_.Host("VekMonitorService"));
    fs::create_directories(program_.Host("sessions"));
    // The drive check of a service without windows would read the disks of
    // the machine and report an unreachable backup drive E: a test that
    // wants it turns it on.
    Reg().WriteInteger(Hive::kLocalMachine, kServiceSetupKey, kDriveCheckIntervalValue, 0);
  }
  std::string Sessions() const { return program_.windows() + "\\sessions\\"; }
  void WriteSessionsFile(const std::string& name, const std::string& text) const {
    program_.dir().Write("sessions/" + name, text);
  }
  // Starts the service in the foreground, its clock at `start` (local time).
  std::unique_ptr<Child> StartService(const std::string& start, const std::vector<std::string>& arguments = {}) {
    clock_start_ = "VEK_CLOCK_START=" + start;
    return std::make_unique<Child>(program_.Host("VekMonitorService"), arguments, program_.Host("service.out"),
                                   std::vector<std::string>{clock_start_, "VEK_CLOCK_RATE=20"});
  }
  // The texts of every monitor message so far.
  std::string Messages() const {
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(program_.Host("logs"), ec)) {
      if (e.path().filename().string().ends_with(" MonitorMessage.log")) all += ReadHostFile(e.path().string());
    }
    return all;
  }
  std::vector<std::string> Logs(const std::string& session) const {
    std::vector<std::string> logs;
    for (const std::string& name : program_.List("logs")) {
      if (name.ends_with(" " + session + ".log")) logs.push_back(name);
    }
    return logs;
  }

  engine::testing::ProgramFolder program_;
  std::string clock_start_;
};

TEST_F(ServiceRunTest, ScheduledBackupRunsAndReportsItsEnd) {
  VEK_SKIP_UNLESS_ADMINISTRATOR_FOR("to run the scheduler");
  const vek::testing::TempDir source;
  source.Write("docs/report.txt", "quarterly figures");
  fs::create_directories(program_.Host("drive-e"));
  ASSERT_TRUE(Reg().WriteString(Hive::kLocalMachine, platform::kDosDevicesKey, "C:", "/").ok());
  ASSERT_TRUE(Reg().WriteString(Hive::kLocalMachine, platform::kDosDevicesKey, "E:", program_.Host("drive-e")).ok());
  WriteSessionsFile("sessions.vek", "[General]\r\nBackupDrive=E\r\nBackupPercent=100\r\n[Daily]\r\nItems Number=1\r\nItem1=" +
                                        platform::ToWindowsPath(source.Sub("docs")) + "\\*.*\r\nSub1=Yes\r\n");
  // Every minute from 10:00, one run at a time: the second run starts only
  // after the first one's end record has taken Daily off the running list.
  WriteSessionsFile("schedule.vek",
                    "[1]\r\nJobTime=36000000\r\nJobTimeEnd=37800000\r\nStepId=60000\r\nFlags=1\r\nSession=Daily\r\n");
  std::unique_ptr<Child> service = StartService("2026-12-14 09:59:45");

  ASSERT_TRUE(WaitFor([&] { return Logs("Daily").size() >= 2; })) << ReadHostFile(program_.Host("service.out"));
  service->Signal(SIGTERM);
  EXPECT_EQ(service->Wait(), 0);

  // The first run backed the folder up and ended in order.
  const std::string log = program_.dir().Read("logs/" + Logs("Daily")[0]);
  EXPECT_NE(log.find("\nBackup finished successfully!"), std::string::npos) << log;
  std::string copies;
  for (const auto& e : fs::recursive_directory_iterator(program_.Host("drive-e"))) {
    if (e.path().filename() == "report.txt") copies += ReadHostFile(e.path().string()) + ";";
  }
  EXPECT_EQ(copies, "quarterly figures;");
  // A run started just before the stop ends on its own.
  EXPECT_TRUE(WaitFor([&] { return program_.List("sessions/flags").empty(); }));
  const std::string messages = Messages();
  EXPECT_NE(messages.find("VEK Monitor started!"), std::string::npos);
  EXPECT_NE(messages.find("VEK Monitor stopped!"), std::string::npos);
  EXPECT_EQ(messages.find("Error"), std::string::npos) << messages;
  EXPECT_EQ(IniFile(Sessions() + "VMstop.vek").ReadInteger("checkstop", "Stop", -1), 1);
  EXPECT_FALSE(Reg().ReadBool(Hive::kLocalMachine, platform::kKey180, "Monitor_On", true));
}

TEST_F(ServiceRunTest, FlagFileOfAKilledEngineIsFound) {
  VEK_SKIP_UNLESS_ADMINISTRATOR_FOR("to run the scheduler");
  fs::create_directories(program_.Host("sessions/flags"));
  program_.dir().Write("sessions/flags/Weekly.1234", "");
  std::unique_ptr<Child> service = StartService("2026-12-14 09:59:30");
  ASSERT_TRUE(WaitFor([&] { return Messages().find("unfinished sessions") != std::string::npos; }));
  EXPECT_FALSE(fs::exists(program_.Host("sessions/flags/Weekly.1234")));
  EXPECT_NE(Messages().find("\r\nWeekly (last start "), std::string::npos) << Messages();
}

TEST_F(ServiceRunTest, RemoteRequestOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
  program_.dir().Write("Remote/evil.SES", "Session=Evil\r\nItem1=C:\\root\\*.*\r\n");
  ASSERT_EQ(::chown(program_.Host("Remote/evil.SES").c_str(), 65534, 65534), 0);
  program_.dir().Write("Remote/good.SES", "Session=Good\r\nItem1=C:\\srv\\*.*\r\n");
  std::unique_ptr<Child> service = StartService("2026-12-14 09:59:30");
  ASSERT_TRUE(WaitFor([&] { return Messages().find("Remote request not imported") != std::string::npos; }));
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(program_.Host("Remote/good.SES")); }));
  EXPECT_TRUE(fs::exists(program_.Host("Remote/evil.SES")));
  EXPECT_NE(Messages().find("evil.SES"), std::string::npos);
  const IniFile sessions(Sessions() + "sessions.vek");
  EXPECT_FALSE(sessions.SectionExists("Evil"));
  EXPECT_TRUE(sessions.SectionExists("Good"));
}

TEST_F(ServiceRunTest, OneInstancePauseContinueAndStop) {
  VEK_SKIP_UNLESS_ADMINISTRATOR_FOR("to run the scheduler");
  std::unique_ptr<Child> service = StartService("2026-12-14 09:00:00");
  ASSERT_TRUE(WaitFor([&] { return Messages().find("VEK Monitor started!") != std::string::npos; }));
  Child second(program_.Host("VekMonitorService"), {}, program_.Host("second.out"));
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_NE(ReadHostFile(program_.Host("second.out")).find("Only one instance allowed."), std::string::npos);

  service->Signal(SIGUSR1);
  ASSERT_TRUE(WaitFor([&] { return Messages().find("VEK Monitor paused!") != std::string::npos; }));
  service->Signal(SIGUSR2);
  ASSERT_TRUE(WaitFor([&] { return Messages().find("VEK Monitor continued!") != std::string::npos; }));
  service->Signal(SIGTERM);
  EXPECT_EQ(service->Wait(), 0);
  EXPECT_NE(Messages().find("VEK Monitor stopped!"), std::string::npos);
  EXPECT_EQ(IniFile(Sessions() + "VMstop.vek").ReadInteger("checkstop", "Stop", -1), 1);
}

// With a display the program runs with its windows; the signals still reach
// the service loop and not one of the window system's threads.
TEST_F(ServiceRunTest, WithWindowsSignalsPauseAndStopTheService) {
  VEK_SKIP_UNLESS_ADMINISTRATOR_FOR("to run the scheduler");
  // A private X server: the X11 platform runs a thread of its own.
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "no Xvfb";
  const int number = FreeDisplayNumber();
  const std::string display = ":" + std::to_string(number);
  Child xvfb("/usr/bin/Xvfb", {display, "-nolisten", "tcp", "-screen", "0", "800x600x24"}, program_.Host("xvfb.out"));
  ASSERT_TRUE(WaitFor([&] { return fs::exists("/tmp/.X11-unix/X" + std::to_string(number)); }));
  Child service(program_.Host("VekMonitorService"), {}, program_.Host("service.out"), {"DISPLAY=" + display});
  ASSERT_TRUE(WaitFor([&] { return Messages().find("VEK Monitor started!") != std::string::npos; }));
  service.Signal(SIGUSR1);
  ASSERT_TRUE(WaitFor([&] { return Messages().find("VEK Monitor paused!") != std::string::npos; }));
  service.Signal(SIGTERM);
  EXPECT_EQ(service.Wait(), 0) << ReadHostFile(program_.Host("service.out"));
  EXPECT_NE(Messages().find("VEK Monitor stopped!"), std::string::npos);
}

TEST_F(ServiceRunTest, InstallWritesTheUnitAndUninstallRemovesIt) {
  const vek::testing::TempDir etc;
  ASSERT_TRUE(Reg().WriteString(Hive::kLocalMachine, kServiceSetupKey, "UnitFolder", etc.Sub("systemd")).ok());
  ASSERT_TRUE(Reg().WriteString(Hive::kLocalMachine, kServiceSetupKey, "PamFolder", etc.Sub("pam.d")).ok());
  ASSERT_TRUE(Reg().WriteString(Hive::kLocalMachine, kServiceSetupKey, "Systemctl", "/bin/true").ok());
  fs::create_directories(etc.Sub("systemd"));
  fs::create_directories(etc.Sub("pam.d"));

  Child install(program_.Host("VekMonitorService"), {"/INSTALL"}, program_.Host("install.out"));
  ASSERT_EQ(install.Wait(), 0) << ReadHostFile(program_.Host("install.out"));
  const std::string unit = etc.Read("systemd/vekmonitorservice.service");
  EXPECT_NE(unit.find("\nExecStart=" + program_.Host("VekMonitorService") + " /service\n"), std::string::npos)
      << unit;
  EXPECT_NE(unit.find("\nRestart=on-failure\n"), std::string::npos) << unit;
  // The private system root this installation runs with goes with it.
  EXPECT_NE(unit.find("\nEnvironment=\"VEK_SYSTEM_ROOT=" + platform::SystemRoot() + "\"\n"), std::string::npos)
      << unit;
  EXPECT_EQ(etc.Read("pam.d/vek"), platform::kPamServiceText);
  EXPECT_EQ(Reg().ReadString(Hive::kLocalMachine, kServicesKey, "ImagePath"),
            program_.windows() + "\\VekMonitorService /service");
  if (!fs::is_directory("/run/systemd/system")) {
    EXPECT_NE(ReadHostFile(program_.Host("install.out")).find("systemd is not running"), std::string::npos);
  }

  Child uninstall(program_.Host("VekMonitorService"), {"-uninstall"}, program_.Host("uninstall.out"));
  ASSERT_EQ(uninstall.Wait(), 0) << ReadHostFile(program_.Host("uninstall.out"));
  EXPECT_FALSE(fs::exists(etc.Sub("systemd/vekmonitorservice.service")));
  EXPECT_FALSE(fs::exists(etc.Sub("pam.d/vek")));
  EXPECT_FALSE(Reg().KeyExists(Hive::kLocalMachine, kServicesKey));
}

// A user the test creates, removed again at the end.
class TestUser {
 public:
  TestUser(const std::string& name, const std::string& password) : name_(name) {
    ::system(("userdel " + name + " >/dev/null 2>&1").c_str());
    // Tests running side by side may find the account files locked for a
    // moment.
    for (int attempt = 0; attempt < 5 && !ok_; ++attempt) {
      ok_ = ::system(("useradd -M -s /usr/sbin/nologin " + name + " >/dev/null 2>&1").c_str()) == 0;
      if (!ok_) ::sleep(1);
    }
    bool password_set = false;
    for (int attempt = 0; attempt < 5 && ok_ && !password_set; ++attempt) {
      password_set = ::system(("echo '" + name + ":" + password + "' | chpasswd").c_str()) == 0;
      if (!password_set) ::sleep(1);
    }
    ok_ = ok_ && password_set;
  }
  ~TestUser() { ::system(("userdel " + name_ + " >/dev/null 2>&1").c_str()); }
  bool ok() const { return ok_; }

 private:
  std::string name_;
  bool ok_ = false;
};

TEST_F(ServiceRunTest, RunAsSessionsStartAsTheirUserOrReportTheFailedLogon) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to create a user and log it on";
  TestUser user("vekrunas19", "Right-Pass-19");
  ASSERT_TRUE(user.ok()) << "useradd/chpasswd failed";
  if (!fs::exists("/etc/pam.d/vek")) {
    ASSERT_TRUE(platform::WritePamServiceFile("/etc/pam.d").ok());
  }
  // The user must reach the programs and the folders a run writes in.
  for (const std::string& dir : {program_.dir().path(), platform::SystemRoot()}) ::chmod(dir.c_str(), 0755);
  for (const char* dir : {"logs", "Messages", "sessions/flags"}) {
    fs::create_directories(program_.Host(dir));
    ::chmod(program_.Host(dir).c_str(), 0777);
  }
  const SecurityKeys keys = ReadSecurityKeys();
  TCryptedFile store(Sessions() + "security.vek");
  ASSERT_TRUE(store.WriteValue("vekrunas19", "Password", EncipherPassword("Right-Pass-19", keys.b)).ok());
  // The default account: the same user with a wrong password.
  ASSERT_TRUE(store.WriteValue("General", "Default_Username", "vekrunas19").ok());
  ASSERT_TRUE(store.WriteValue("General", "Default_Password", EncipherPassword("Wrong-Pass", keys.b)).ok());
  WriteSessionsFile("sessions.vek",
                    "[Good]\r\nRunAsUserBool=1\r\nRunAsUser=vekrunas19\r\n"
                    "[Bad]\r\nRunAsUserBool=1\r\nRunAsUser=-=default=-\r\n");
  // Every minute from 10:00, so that a slow start of the service misses
  // nothing.
  WriteSessionsFile("schedule.vek",
                    "[1]\r\nJobTime=36000000\r\nJobTimeEnd=37800000\r\nStepId=60000\r\nFlags=1\r\nSession=Good\r\n"
                    "[2]\r\nJobTime=36000000\r\nJobTimeEnd=37800000\r\nStepId=60000\r\nFlags=1\r\nSession=Bad\r\n");
  std::unique_ptr<Child> service = StartService("2026-12-14 09:59:45");

  ASSERT_TRUE(WaitFor([&] { return !program_.List("Messages").empty(); }));
  ASSERT_TRUE(WaitFor([&] { return Messages().find("Login Failed") != std::string::npos; }));
  // The completion marker of Good was made by the engine running as the user.
  struct stat st;
  ASSERT_EQ(::stat(program_.Host("Messages/" + program_.List("Messages")[0]).c_str(), &st), 0);
  EXPECT_EQ(platform::UserNameOf(st.st_uid), "vekrunas19");
  EXPECT_NE(Messages().find("Error!!!  Backup Session not started! 14/12/2026 10:"), std::string::npos)
      << Messages();
  // No run of the user is left when the user is removed.
  service->Signal(SIGTERM);
  EXPECT_EQ(service->Wait(), 0);
  EXPECT_TRUE(WaitFor([&] { return program_.List("sessions/flags").empty(); }));
}

TEST_F(ServiceRunTest, DriveCheckRunsWithoutWindows) {
  VEK_SKIP_UNLESS_ADMINISTRATOR_FOR("to run the scheduler");
  // The shortest interval: a pass every second on the test's clock.
  Reg().WriteInteger(Hive::kLocalMachine, kServiceSetupKey, kDriveCheckIntervalValue, 20);
  WriteSessionsFile("sessions.vek", "[General]\r\nBackupDrive=Q\r\nRemovableDrive=1\r\n");
  std::unique_ptr<Child> service = StartService("2026-12-14 09:00:00", {"-service"});
  ASSERT_TRUE(WaitFor([&] {
    return Messages().find("Drive is removable and not currently present.") != std::string::npos;
  })) << ReadHostFile(program_.Host("service.out"));
  EXPECT_NE(Messages().find("Backup folder unaccessable\r\n"), std::string::npos) << Messages();
  service->Signal(SIGTERM);
  EXPECT_EQ(service->Wait(), 0);
}

// The service's messages to a test that sends status records as an engine.
void SendRecord(const platform::WindowHandle& monitor, const engine::t_run_status& record) {
  const engine::RunStatusBytes bytes = engine::EncodeRunStatus(record);
  platform::SendCopyData(monitor, 0, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

engine::t_run_status Record(const std::string& session, std::uint32_t pid, engine::RunState state) {
  engine::t_run_status record;
  record.session_name = session;
  record.process_id = pid;
  record.scanned = 7;
  record.state = state;
  return record;
}

// Polls the viewer until the condition holds.
bool PollUntil(MonitorViewer& viewer, const std::function<bool()>& condition) {
  return WaitFor([&] {
    viewer.Poll(20);
    return condition();
  });
}

// A desktop session's windows over the running service: they attach, see
// its state and rows, give its commands and are offered its unfinished runs.
TEST_F(ServiceRunTest, DesktopWindowsAttachToTheRunningService) {
  // The desktop programs follow only the scheduler that root runs.
  VEK_SKIP_UNLESS_ROOT("to run the scheduler the desktop programs follow");
  const vek::testing::TempDir source;
  source.Write("docs/report.txt", "quarterly figures");
  fs::create_directories(program_.Host("drive-e"));
  ASSERT_TRUE(Reg().WriteString(Hive::kLocalMachine, platform::kDosDevicesKey, "C:", "/").ok());
  ASSERT_TRUE(Reg().WriteString(Hive::kLocalMachine, platform::kDosDevicesKey, "E:", program_.Host("drive-e")).ok());
  WriteSessionsFile("sessions.vek", "[General]\r\nBackupDrive=E\r\nBackupPercent=100\r\n[Weekly]\r\nItems Number=1\r\nItem1=" +
                                        platform::ToWindowsPath(source.Sub("docs")) + "\\*.*\r\n");
  WriteSessionsFile("schedule.vek", "[1]\r\nJobTime=43200000\r\nJobTimeEnd=43200000\r\nSession=Noon\r\n");
  std::unique_ptr<Child> service = StartService("2026-12-14 09:00:00", {"-service"});
  ASSERT_TRUE(WaitFor([&] { return FindServiceMonitor().has_value(); }));

  testing::RecordingObserver observer;
  MonitorViewer::Settings settings;
  settings.observer = &observer;
  Result<std::unique_ptr<MonitorViewer>> created = MonitorViewer::Create(settings);
  ASSERT_TRUE(created.ok());
  MonitorViewer& viewer = **created;
  ASSERT_TRUE(viewer.Connect());
  ASSERT_TRUE(PollUntil(viewer, [&] { return !viewer.sessions_folder().empty(); }));
  EXPECT_EQ(viewer.sessions_folder(), Sessions());
  EXPECT_TRUE(viewer.service_account());
  EXPECT_TRUE(viewer.may_control());
  EXPECT_EQ(viewer.NextSession().session, "Noon");

  // Runs reported to the service appear in the desktop's rows and end there.
  const std::optional<platform::WindowHandle> monitor = FindServiceMonitor();
  ASSERT_TRUE(monitor.has_value());
  SendRecord(*monitor, Record("Daily", 4321, engine::RunState::kBackup));
  ASSERT_TRUE(PollUntil(viewer, [&] { return viewer.rows().size() == 1; }));
  EXPECT_EQ(viewer.rows().current()->record.scanned, 7u);

  viewer.Pause();
  ASSERT_TRUE(PollUntil(viewer, [&] { return viewer.paused(); }));
  EXPECT_NE(Messages().find("VEK Monitor paused!"), std::string::npos);
  viewer.Continue();
  ASSERT_TRUE(PollUntil(viewer, [&] { return !viewer.paused(); }));

  // A run without engine window: the error comes back to this desktop.
  EXPECT_TRUE(viewer.RequestStop(4321).ok());
  ASSERT_TRUE(PollUntil(viewer, [&] { return !observer.boxes.empty(); }));
  EXPECT_EQ(observer.boxes[0], "Error - Cannot find the VEK process.");

  // An engine killed while running: its run is offered here, and started.
  fs::create_directories(program_.Host("sessions/flags"));
  program_.dir().Write("sessions/flags/Weekly.1234", "");
  ASSERT_TRUE(PollUntil(viewer, [&] { return !observer.offered.empty(); }));
  ASSERT_EQ(observer.offered[0].size(), 1u);
  EXPECT_EQ(observer.offered[0][0].session, "Weekly");
  viewer.RunUnfinished(observer.offered[0]);
  ASSERT_TRUE(WaitFor([&] { return !Logs("Weekly").empty(); }));

  SendRecord(*monitor, Record("Daily", 4321, engine::RunState::kFinished));
  ASSERT_TRUE(PollUntil(viewer, [&] { return viewer.rows().size() == 0; }));

  viewer.Stop();
  ASSERT_TRUE(PollUntil(viewer, [&] { return viewer.ended(); }));
  EXPECT_EQ(service->Wait(), 0);
  EXPECT_NE(Messages().find("VEK Monitor stopped!"), std::string::npos);
  EXPECT_EQ(IniFile(Sessions() + "VMstop.vek").ReadInteger("checkstop", "Stop", -1), 1);
}

// A desktop user who is no administrator sees only the runs of that user,
// gives no commands, and can neither end another user's run with a made-up
// record nor add rows with records of a process that is no engine.
TEST_F(ServiceRunTest, OtherUsersWindowsOnlyWatchTheirOwnRuns) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  constexpr unsigned kNobody = 65534;
  ::chmod(platform::SystemRoot().c_str(), 0755);
  std::unique_ptr<Child> service = StartService("2026-12-14 09:00:00", {"-service"});
  ASSERT_TRUE(WaitFor([&] { return FindServiceMonitor().has_value(); }));
  const std::optional<platform::WindowHandle> monitor = FindServiceMonitor();
  ASSERT_TRUE(monitor.has_value());
  SendRecord(*monitor, Record("Daily", 4321, engine::RunState::kBackup));

  Result<std::unique_ptr<MonitorViewer>> root_viewer = MonitorViewer::Create({});
  ASSERT_TRUE(root_viewer.ok());
  ASSERT_TRUE((*root_viewer)->Connect());
  ASSERT_TRUE(PollUntil(**root_viewer, [&] { return (*root_viewer)->rows().size() == 1; }));

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(100);
    Result<std::unique_ptr<MonitorViewer>> created = MonitorViewer::Create({});
    if (!created.ok()) ::_exit(101);
    MonitorViewer& viewer = **created;
    int code = 0;
    if (!viewer.Connect()) ::_exit(102);
    if (!PollUntil(viewer, [&] { return !viewer.sessions_folder().empty(); })) code |= 1;
    if (viewer.may_control()) code |= 2;
    viewer.Pause();
    // A made-up end of root's run, and a record of this process's own.
    SendRecord(*monitor, Record("Daily", 4321, engine::RunState::kFinished));
    SendRecord(*monitor, Record("Mine", static_cast<std::uint32_t>(::getpid()), engine::RunState::kBackup));
    for (int i = 0; i < 10; ++i) viewer.Poll(50);
    if (!viewer.rows().rows().empty()) code |= 4;
    ::_exit(code);
  }
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) (*root_viewer)->Poll(20);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no state, 2: may control, 4: rows of others or of no engine";
  // Root's windows still show root's run, and nothing else.
  for (int i = 0; i < 10; ++i) (*root_viewer)->Poll(50);
  ASSERT_EQ((*root_viewer)->rows().size(), 1u);
  EXPECT_EQ((*root_viewer)->rows().rows()[0].record.process_id, 4321u);
  EXPECT_FALSE((*root_viewer)->paused());
  EXPECT_EQ(Messages().find("VEK Monitor paused!"), std::string::npos);
  service->Signal(SIGTERM);
  EXPECT_EQ(service->Wait(), 0);
}

// One scheduler per machine: while root's service runs, neither root nor an
// administrator starts a second one; a user who is no administrator starts
// none at all; and root's service is refused while an administrator's runs.
TEST_F(ServiceRunTest, OneSchedulerPerMachineWhoeverStartsIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  constexpr char kAdmin[] = "65534";  // in "nogroup", the administrators here
  constexpr char kPlain[] = "65533";
  ::chmod(platform::SystemRoot().c_str(), 0755);
  ::chmod(program_.Host("").c_str(), 0755);
  ASSERT_TRUE(Reg().WriteString(Hive::kLocalMachine, platform::kLayerSettingsKey,
                                platform::kAdministratorsGroupValue, "nogroup").ok());
  auto as = [&](const char* uid, const std::string& output) {
    return std::make_unique<Child>("/usr/bin/setpriv",
                                   std::vector<std::string>{std::string("--reuid=") + uid,
                                                            std::string("--regid=") + uid, "--clear-groups",
                                                            program_.Host("VekMonitorService"), "/service"},
                                   program_.Host(output));
  };
  std::unique_ptr<Child> service = StartService("2026-12-14 09:00:00", {"-service"});
  ASSERT_TRUE(WaitFor([&] { return FindServiceMonitor().has_value(); }));

  Child second(program_.Host("VekMonitorService"), {"/service"}, program_.Host("second.out"));
  ASSERT_TRUE(second.EndsWithin(20));
  EXPECT_EQ(second.exit_code(), 1);
  EXPECT_NE(ReadHostFile(program_.Host("second.out")).find("Only one instance allowed."), std::string::npos);
  std::unique_ptr<Child> admin = as(kAdmin, "admin.out");
  ASSERT_TRUE(admin->EndsWithin(20));
  EXPECT_EQ(admin->exit_code(), 1);
  EXPECT_NE(ReadHostFile(program_.Host("admin.out")).find("Only one instance allowed."), std::string::npos);
  std::unique_ptr<Child> plain = as(kPlain, "plain.out");
  ASSERT_TRUE(plain->EndsWithin(20));
  EXPECT_EQ(plain->exit_code(), 1);
  EXPECT_NE(ReadHostFile(program_.Host("plain.out")).find("Only root and the administrators may run the scheduler."),
            std::string::npos);

  service->Signal(SIGTERM);
  EXPECT_EQ(service->Wait(), 0);
  admin = as(kAdmin, "admin2.out");
  ASSERT_TRUE(WaitFor([&] {
    return !platform::FindWindows(engine::kMonitorClass, engine::kMonitorCaption).empty();
  })) << ReadHostFile(program_.Host("admin2.out"));
  Child root_again(program_.Host("VekMonitorService"), {"/service"}, program_.Host("root.out"));
  ASSERT_TRUE(root_again.EndsWithin(20));
  EXPECT_EQ(root_again.exit_code(), 1);
  EXPECT_NE(ReadHostFile(program_.Host("root.out")).find("Only one instance allowed."), std::string::npos);
  admin->Signal(SIGTERM);
  EXPECT_TRUE(admin->EndsWithin(20));
}

// The desktop program over the system service stays when the service stops
// (it says that no scheduler runs and waits for one) and ends on the
// signals of a session's end.
TEST_F(ServiceRunTest, DesktopProgramOutlivesTheServiceAndEndsOnSignals) {
  // The desktop programs follow only the scheduler that root runs.
  VEK_SKIP_UNLESS_ROOT("to run the scheduler the desktop programs follow");
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    std::unique_ptr<Child> service = StartService("2026-12-14 09:00:00", {"-service"});
    ASSERT_TRUE(WaitFor([&] { return FindServiceMonitor().has_value(); }));
    Child desktop(program_.Host("VekMonitorService"), {}, program_.Host("desktop.out"),
                  {"QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(WaitFor([&] {
      return platform::FindWindow(kViewerClass, engine::kMonitorCaption, desktop.pid()).has_value();
    })) << ReadHostFile(program_.Host("desktop.out"));
    service->Signal(SIGTERM);
    EXPECT_EQ(service->Wait(), 0);
    EXPECT_FALSE(desktop.EndsWithin(2)) << ReadHostFile(program_.Host("desktop.out"));
    desktop.Signal(sig);
    ASSERT_TRUE(desktop.EndsWithin(20)) << "signal " << sig;
    EXPECT_EQ(desktop.exit_code(), 0);
  }
}


// A day of the scheduler on a fast clock with everything that once kept a
// job from starting or started it twice: a box of the service left open the
// whole day (a run-as session with a damaged credential store), a second
// scheduler tried by root, an administrator and a plain user, and a plain
// user flooding the monitor with records of made-up runs and with made-up
// ends of the real ones. Every job starts exactly once, the second job of a
// session that does not run twice starts only because the first run left
// the running list, and no row is left at the end of the day.
TEST_F(ServiceRunTest, ADayWithAnOpenBoxRivalSchedulersAndPhantomRecords) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as an administrator and a plain user";
  if (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/xwininfo")) GTEST_SKIP() << "no Xvfb or xwininfo";
  constexpr unsigned kAdmin = 65534;  // in "nogroup", the administrators here
  constexpr unsigned kPlain = 65533;
  ::chmod(platform::SystemRoot().c_str(), 0755);
  ::chmod(program_.Host("").c_str(), 0755);
  ASSERT_TRUE(Reg().WriteString(Hive::kLocalMachine, platform::kLayerSettingsKey,
                                platform::kAdministratorsGroupValue, "nogroup").ok());

  // Every start of the engine is written down by a wrapper in its place.
  fs::rename(program_.Host("vek"), program_.Host("vek.real"));
  const std::string starts_log = program_.Host("starts.log");
  program_.dir().Write("vek", "#!/bin/sh\necho \"$1 $$\" >> '" + starts_log + "'\nexec '" +
                                  program_.Host("vek.real") + "' \"$@\"\n");
  ::chmod(program_.Host("vek").c_str(), 0755);
  auto starts = [&] {
    std::vector<std::pair<std::string, std::uint32_t>> out;
    std::istringstream lines(ReadHostFile(starts_log));
    std::string session;
    std::uint32_t pid = 0;
    while (lines >> session >> pid) out.emplace_back(session, pid);
    return out;
  };

  const vek::testing::TempDir source;
  source.Write("docs/report.txt", "quarterly figures");
  fs::create_directories(program_.Host("drive-e"));
  ASSERT_TRUE(Reg().WriteString(Hive::kLocalMachine, platform::kDosDevicesKey, "C:", "/").ok());
  ASSERT_TRUE(Reg().WriteString(Hive::kLocalMachine, platform::kDosDevicesKey, "E:", program_.Host("drive-e")).ok());
  const std::string item = "Items Number=1\r\nItem1=" + platform::ToWindowsPath(source.Sub("docs")) + "\\*.*\r\n";
  WriteSessionsFile("sessions.vek", "[General]\r\nBackupDrive=E\r\nBackupPercent=100\r\n[Morning]\r\n" + item +
                                        "[Office]\r\n" + item + "[Late]\r\n" + item + "[Secured]\r\n" + item +
                                        "RunAsUserBool=1\r\nRunAsUser=vekday36\r\n");
  WriteSessionsFile("security.vek", "[General]\r\nDefault_Username=%%%damaged%%%\r\n");
  // The windows run the service's timers every 20 ms, 14 seconds of a clock
  // this fast, so the tick that arms a minute's check (seconds 50 to 59) is
  // missed in some minutes: every job has a window of an hour or more (once
  // per day). The two Office jobs share a session that does not run twice.
  WriteSessionsFile("schedule.vek",
                    "[1]\r\nJobTime=18000000\r\nJobTimeEnd=28800000\r\nOnceEvery=1\r\nFlags=1\r\nSession=Morning\r\n"
                    "[2]\r\nJobTime=32400000\r\nJobTimeEnd=43200000\r\nOnceEvery=1\r\nFlags=1\r\nSession=Office\r\n"
                    "[3]\r\nJobTime=46800000\r\nJobTimeEnd=61200000\r\nOnceEvery=1\r\nFlags=1\r\nSession=Office\r\n"
                    "[4]\r\nJobTime=72000000\r\nJobTimeEnd=75600000\r\nOnceEvery=1\r\nFlags=1\r\nSession=Secured\r\n"
                    "[5]\r\nJobTime=77400000\r\nJobTimeEnd=81000000\r\nOnceEvery=1\r\nFlags=1\r\nSession=Late\r\n");

  // The program with its windows, on a display of its own, its clock
  // running a day in a little over two minutes.
  const int number = FreeDisplayNumber();
  const std::string display = ":" + std::to_string(number);
  Child xvfb("/usr/bin/Xvfb", {display, "-nolisten", "tcp", "-screen", "0", "1024x768x24"}, program_.Host("xvfb.out"));
  ASSERT_TRUE(WaitFor([&] { return fs::exists("/tmp/.X11-unix/X" + std::to_string(number)); }));
  constexpr double kRate = 720;
  const auto day_start = std::chrono::steady_clock::now();
  Child service(program_.Host("VekMonitorService"), {}, program_.Host("service.out"),
                {"DISPLAY=" + display, "VEK_CLOCK_START=2026-12-14 03:55:00", "VEK_CLOCK_RATE=720"});
  // Clock seconds since 03:55 (the program's clock starts a moment later).
  auto day_seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - day_start).count() * kRate;
  };
  ASSERT_TRUE(WaitFor([&] { return FindServiceMonitor().has_value(); })) << ReadHostFile(program_.Host("service.out"));
  const platform::WindowHandle monitor = *FindServiceMonitor();

  // A plain user floods the monitor all day: 99 runs of its own making and
  // the ends of every real run it can learn of.
  const std::string flood_stop = program_.Host("flood.stop");
  const pid_t flood = ::fork();
  ASSERT_GE(flood, 0);
  if (flood == 0) {
    ::alarm(300);
    if (::setgid(kPlain) != 0 || ::setuid(kPlain) != 0) ::_exit(100);
    while (!fs::exists(flood_stop)) {
      for (std::uint32_t i = 0; i < 99; ++i) SendRecord(monitor, Record("Phantom", 40000 + i, engine::RunState::kBackup));
      for (const auto& [session, pid] : starts()) SendRecord(monitor, Record(session, pid, engine::RunState::kFinished));
      ::usleep(100000);
    }
    ::_exit(0);
  }
  struct FloodEnd {
    pid_t pid;
    std::string stop;
    ~FloodEnd() {
      std::ofstream(stop).put('\n');
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } flood_end{flood, flood_stop};

  // Root's desktop watches the rows all day.
  Result<std::unique_ptr<MonitorViewer>> created = MonitorViewer::Create({});
  ASSERT_TRUE(created.ok());
  MonitorViewer& viewer = **created;
  ASSERT_TRUE(viewer.Connect());
  std::set<std::uint32_t> row_pids;
  auto watch = [&] {
    viewer.Poll(20);
    for (const RunRow& row : viewer.rows().rows()) row_pids.insert(row.record.process_id);
  };

  // Second schedulers, while the first one runs: root's, an administrator's
  // and a plain user's.
  const std::vector<std::pair<std::string, std::string>> rivals = {
      {"0", "Only one instance allowed."},
      {std::to_string(kAdmin), "Only one instance allowed."},
      {std::to_string(kPlain), "Only root and the administrators may run the scheduler."}};
  for (const auto& [uid, refusal] : rivals) {
    const std::string output = program_.Host("rival-" + uid + ".out");
    Child rival("/usr/bin/setpriv",
                {"--reuid=" + uid, "--regid=" + uid, "--clear-groups", program_.Host("VekMonitorService"), "/service"},
                output, {"VEK_CLOCK_START=2026-12-14 03:55:00", "VEK_CLOCK_RATE=720"});
    ASSERT_TRUE(rival.EndsWithin(20)) << "user " << uid;
    EXPECT_EQ(rival.exit_code(), 1) << "user " << uid;
    EXPECT_NE(ReadHostFile(output).find(refusal), std::string::npos) << "user " << uid << ": " << ReadHostFile(output);
  }

  // The day, to 23:00.
  const double day_end = (23 - 3) * 3600.0 - 55 * 60.0;
  ASSERT_TRUE(WaitFor([&] {
    watch();
    return day_seconds() > day_end;
  }));
  // The last run reports its end.
  EXPECT_TRUE(WaitFor([&] {
    watch();
    return viewer.rows().size() == 0 && program_.List("sessions/flags").empty();
  })) << viewer.rows().size() << " rows left";

  // Every job once, in the order of the day; the run-as job was tried once
  // and could not log on. The daily clean-up has a slot of one minute,
  // which this clock can miss (above), but it never runs twice.
  std::vector<std::string> sessions;
  std::set<std::uint32_t> started_pids;
  for (const auto& [session, pid] : starts()) {
    started_pids.insert(pid);
    if (session != "VEK_Delete") sessions.push_back(session);
  }
  const std::string messages = Messages();
  EXPECT_EQ(sessions, (std::vector<std::string>{"Morning", "Office", "Office", "Late"}))
      << messages << ReadHostFile(program_.Host("service.out"));
  EXPECT_LE(started_pids.size() - sessions.size(), 1u);
  std::size_t failed_logons = 0;
  for (std::size_t at = messages.find("Login Failed"); at != std::string::npos;
       at = messages.find("Login Failed", at + 1)) {
    ++failed_logons;
  }
  EXPECT_EQ(failed_logons, 1u) << messages;
  const IniFile schedule(Sessions() + "schedule.vek");
  for (const char* job : {"1", "2", "3", "4", "5"}) {
    EXPECT_EQ(schedule.ReadString(job, "LastRun", ""), "20261214") << job;
  }
  // No row but those of real runs ever showed.
  for (std::uint32_t pid : row_pids) EXPECT_EQ(started_pids.count(pid), 1u) << "row of process " << pid;
  EXPECT_EQ(Logs("Office").size(), 2u);
  // The box of the damaged store is still open.
  Child tree("/usr/bin/xwininfo", {"-root", "-tree", "-display", display}, program_.Host("tree.out"));
  ASSERT_EQ(tree.Wait(), 0);
  EXPECT_NE(ReadHostFile(program_.Host("tree.out")).find("\"Error!\""), std::string::npos)
      << ReadHostFile(program_.Host("tree.out"));

  service.Signal(SIGTERM);
  ASSERT_TRUE(service.EndsWithin(30));
  EXPECT_EQ(service.exit_code(), 0);
}

}  // namespace
}  // namespace vek::service
