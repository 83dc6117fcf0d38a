// A stand-in for the monitor window: takes the status records engines send
// to "TfrmVekMonitor" / "VEK - Monitor" on a thread of its own, checks that
// each is a whole record, and keeps them. A check can run inside the handler,
// while the sending engine waits for it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/run_status.h"
#include "platform/window_messages.h"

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

}  // namespace vek::engine::testing
