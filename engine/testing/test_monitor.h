// A stand-in for the monitor window: takes the status records engines send
// to "TfrmVekMonitor" / "VEK - Monitor" on a thread of its own, checks that
// each is a whole record, and keeps them. A check can run inside the handler,
// while the sending engine waits for it.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/run_status.h"
#include "platform/window_messages.h"
#include "testing/other_user.h"

namespace vek::engine::testing {

struct ReceivedRecord {
  std::uint32_t data_id = 0;
  std::string bytes;
  t_run_status status;  // decoded; valid when bytes.size() is 241
  int sender_pid = 0;
};

class TestMonitor {
 public:
  using OnRecord = std::function<void(const ReceivedRecord&)>;

  explicit TestMonitor(OnRecord on_record = nullptr) : on_record_(std::move(on_record)) {
    auto made = platform::MessageWindow::Create(
        kMonitorClass, kMonitorCaption,
        [this](std::uint32_t id, std::string_view bytes) { Take(id, bytes); }, platform::MessageSenders::kAnyUser);
    if (made.ok()) window_ = std::move(*made);
    if (window_) {
      thread_ = std::thread([this] {
        while (!done_) window_->Poll(50);
      });
    }
  }
  ~TestMonitor() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }

  bool ok() const { return window_ != nullptr; }
  std::vector<ReceivedRecord> records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
  }

 private:
  void Take(std::uint32_t id, std::string_view bytes) {
    ReceivedRecord record;
    record.data_id = id;
    record.bytes = std::string(bytes);
    if (auto status = DecodeRunStatus(bytes)) record.status = *status;
    record.sender_pid = window_->current_sender().pid;
    if (on_record_) on_record_(record);
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(std::move(record));
  }

  OnRecord on_record_;
  std::unique_ptr<platform::MessageWindow> window_;
  std::thread thread_;
  std::atomic<bool> done_{false};
  mutable std::mutex mutex_;
  std::vector<ReceivedRecord> records_;
};

// A monitor window that another local user's process plants: it takes
// records from anyone and counts them until stopped. `talk_folder` is a
// folder that user can write, for the two processes to speak through.
class PlantedMonitor {
 public:
  PlantedMonitor(const vek::testing::TestUser& user, const std::string& talk_folder)
      : ready_(talk_folder + "/ready"), stop_(talk_folder + "/stop"), count_(talk_folder + "/count") {
    thread_ = std::thread([this, &user] {
      user.Run([this] {
        int received = 0;
        auto window = platform::MessageWindow::Create(
            kMonitorClass, kMonitorCaption, [&](std::uint32_t, std::string_view) { ++received; },
            platform::MessageSenders::kAnyUser);
        if (!window.ok()) return 1;
        std::ofstream(ready_) << "1";
        while (!std::filesystem::exists(stop_)) (*window)->Poll(20);
        std::ofstream(count_) << received;
        return 0;
      });
      ended_ = true;
    });
    while (!ended_ && !std::filesystem::exists(ready_)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~PlantedMonitor() { StopAndCount(); }

  bool ok() const { return std::filesystem::exists(ready_); }
  // Ends the window's process; the number of records it received (-1 when
  // it never ran).
  int StopAndCount() {
    if (thread_.joinable()) {
      std::ofstream(stop_) << "1";
      thread_.join();
    }
    int received = -1;
    std::ifstream(count_) >> received;
    return received;
  }

 private:
  std::string ready_, stop_, count_;
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

}  // namespace vek::engine::testing
