// Test fixture: the service library on a temporary program folder and system
// root, with a clock the test moves and a launcher that only records.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/paths.h"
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
  Status Start(const LaunchRequest& request) override {
    starts.push_back({request, clock_.NowLocal()});
    return result;
  }
  std::vector<Started> starts;
  Status result;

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

inline platform::CivilTime At(int day, int hour, int minute, int second = 0) {
  return platform::MakeDateTime(2026, 12, day, hour, minute, second);
}

}  // namespace vek::service::testing
