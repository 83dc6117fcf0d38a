// The monitor windows of a desktop session over the system service: a
// desktop user who starts VekMonitorService while the service runs gets the
// same windows, showing the service's rows, next session and messages and
// sending it their commands, instead of a second scheduler.
//
// The viewer makes its own window ("TfrmVekMonitorView", "VEK - Monitor")
// and speaks to the service's monitor window with the messages of
// service/viewer_messages.h. It attaches again every few seconds (Connect),
// which also finds a service that was restarted. The service takes commands
// only from root and the administrators, and shows each viewer only the
// runs of its own user unless that user is an administrator.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/window_messages.h"
#include "service/monitor_service.h"
#include "service/viewer_messages.h"

namespace vek::service {

// Seconds between the viewer's attach messages.
inline constexpr int kViewerAttachInterval = 5;

// The monitor window of the system service: a "TfrmVekMonitor" window made
// by a process of root other than this one.
std::optional<platform::WindowHandle> FindServiceMonitor();

class MonitorViewer : public MonitorControl {
 public:
  struct Settings {
    MonitorObserver* observer = nullptr;  // default: none
    // Runs a callback once the current message is answered (message boxes
    // and dialogs must not hold the service); default: at once.
    std::function<void(std::function<void()>)> later;
    int timeout_ms = 2000;
  };
  static Result<std::unique_ptr<MonitorViewer>> Create(Settings settings);
  // Detaches from the service.
  ~MonitorViewer() override;

  // Attaches to the service, or tells it that this window is still there.
  // False when no service answers; the rows are then cleared.
  bool Connect();
  // For the loop of the windows: readable when the service sends; then
  // call Poll(0).
  int fd() const { return window_->fd(); }
  int Poll(int timeout_ms) { return window_->Poll(timeout_ms); }
  bool connected() const { return connected_; }
  // The service said that it stops.
  bool ended() const { return ended_; }
  int service_pid() const { return connected_ ? service_.pid : 0; }

  const RunRows& rows() const override { return rows_; }
  RunRows& rows() override { return rows_; }
  bool paused() const override { return state_.paused; }
  bool service_account() const override { return state_.service_account; }
  NextJob NextSession() const override { return state_.next; }
  const std::string& program_folder() const override { return state_.program_folder; }
  const std::string& sessions_folder() const override { return state_.sessions_folder; }
  void Pause() override { Send(kControlPause, ""); }
  void Continue() override { Send(kControlContinue, ""); }
  void Stop() override { Send(kControlStopService, ""); }
  // The service answers a run it cannot find with a message.
  Status RequestStop(int process_id) override;
  void RunUnfinished(const std::vector<UnfinishedRun>& runs) override;
  void CancelUnfinished() override { Send(kControlCancelUnfinished, ""); }
  bool may_control() const override { return connected_ && state_.control; }
  bool attached() const override { return true; }
  bool scheduler_running() const override { return connected_; }

 private:
  explicit MonitorViewer(Settings settings);
  void Handle(std::uint32_t data_id, std::string_view bytes);
  Status Send(std::uint32_t data_id, const std::string& data);
  void Lost();

  Settings settings_;
  MonitorObserver default_observer_;
  MonitorObserver* observer_;
  std::unique_ptr<platform::MessageWindow> window_;
  platform::WindowHandle service_;
  bool connected_ = false;
  bool ended_ = false;
  ViewerState state_;
  RunRows rows_;
};

}  // namespace vek::service
