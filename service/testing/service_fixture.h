// Test fixture: the service library on a temporary program folder and system
// root, with a clock the test moves and a launcher that only records.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "service/launcher.h"
#include "service/monitor_service.h"
#include "testing/temp_dir.h"

namespace vek::service::testing {

class FakeLauncher : public Launcher {
 public:
  struct Started {
    LaunchRequest request;
    platform::CivilTime at;
  };
  explicit FakeLauncher(const platform::Clock& clock) : clock_(clock) {}
  Result<int> Start(const LaunchRequest& request) override {
    starts.push_back({request, clock_.NowLocal()});
    if (!result.ok()) return result;
    return pid;
  }
  std::vector<Started> starts;
  Status result;
  int pid = 0;  // the process id the starts report

 private:
  const platform::Clock& clock_;
};

// Records what windows would be told.
class RecordingObserver : public MonitorObserver {
 public:
  bool OfferUnfinished(const std::vector<UnfinishedRun>& runs) override {
    offered.push_back(runs);
    return offer;
  }
  bool ShowMessage(std::string_view text, std::string_view) override {
    boxes.emplace_back(text);
    return true;
  }
  bool offer = true;
  std::vector<std::vector<UnfinishedRun>> offered;
  std::vector<std::string> boxes;
};

class ServiceFixture : public ::testing::Test {
 protected:
  ServiceFixture() {
    program_windows_ = platform::ToWindowsPath(program_.path());
    std::filesystem::create_directories(program_.Sub("sessions"));
  }

  // Starts the service at `local`, the machine having run for `uptime_ms`.
  void StartAt(const platform::CivilTime& local, std::int64_t uptime_ms = 86400000, bool window = false,
               MonitorObserver* observer = nullptr) {
    clock_.SetLocal(local);
    boot_ns_ = clock_.NowUnixNs() - uptime_ms * 1000000;
    ServiceSettings settings;
    settings.program_folder = program_windows_;
    settings.clock = &clock_;
    settings.uptime_ms = [this] { return (clock_.NowUnixNs() - boot_ns_) / 1000000; };
    settings.launcher = &launcher_;
    settings.observer = observer;
    settings.create_window = window;
    service_ = std::make_unique<MonitorService>(settings);
    ASSERT_TRUE(service_->Start(loop_).ok());
  }
  void RunTo(const platform::CivilTime& local) { loop_.RunUntil(clock_, *platform::UnixNsFromLocal(local)); }

  // "<day> hh:mm <session>[ idle]" for every start so far.
  std::vector<std::string> Starts() const {
    std::vector<std::string> out;
    for (const FakeLauncher::Started& s : launcher_.starts) {
      char when[32];
      std::snprintf(when, sizeof when, "%02d %02d:%02d ", s.at.day, s.at.hour, s.at.minute);
      const std::string prefix = program_windows_ + "\\vek.exe ";
      std::string session = s.request.command_line.substr(prefix.size());
      out.push_back(when + session +
                    (s.request.priority == platform::ProcessPriority::kIdle ? " idle" : ""));
    }
    return out;
  }

  void WriteSessionsFile(const std::string& name, const std::string& text) const {
    program_.Write("sessions/" + name, text);
  }
  std::string ReadSessionsFile(const std::string& name) const { return program_.Read("sessions/" + name); }
  std::string Sessions() const { return program_windows_ + "\\sessions\\"; }

  vek::testing::TempSystemRoot root_;
  vek::testing::TempDir program_;
  std::string program_windows_;
  platform::FixedClock clock_;
  platform::EventLoop loop_{clock_};
  FakeLauncher launcher_{clock_};
  std::int64_t boot_ns_ = 0;
  std::unique_ptr<MonitorService> service_;
};

// A process that sleeps until the test ends it: the program at `host_path`
// (a copy of sleep), run as `uid` when the test runs as root.
class SleepingProcess {
 public:
  SleepingProcess(const std::string& host_path, unsigned uid) {
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::geteuid() == 0 && uid != 0 && (::setgid(uid) != 0 || ::setuid(uid) != 0)) _exit(126);
      ::execl(host_path.c_str(), host_path.c_str(), "600", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Until the exec is done the child still runs the test program.
    for (int i = 0; i < 500 && pid_ > 0; ++i) {
      if (platform::ProcessProgram(pid_) == std::filesystem::canonical(host_path).string()) break;
      ::usleep(2000);
    }
  }
  ~SleepingProcess() { End(); }
  SleepingProcess(const SleepingProcess&) = delete;
  SleepingProcess& operator=(const SleepingProcess&) = delete;
  int pid() const { return pid_; }
  // Ends the process and reaps it: its id names no process afterwards.
  void End() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  int pid_ = -1;
};

inline platform::CivilTime At(int day, int hour, int minute, int second = 0) {
  return platform::MakeDateTime(2026, 12, day, hour, minute, second);
}

}  // namespace vek::service::testing
