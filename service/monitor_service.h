// The scheduler service: the timers that drive everything, the scheduling
// check over "schedule.vek", the lists of started slots and running
// sessions, the daily "VEK_Delete" run, the status records of the engines,
// the unfinished-runs check, stop requests and the remote import.
//
// Everything runs on one thread, off the timers of a platform EventLoop and
// the messages of the monitor window "TfrmVekMonitor" / "VEK - Monitor". Time
// comes from the clock given (a fixed clock in the tests). Windows, when
// there are any, watch the service through a MonitorObserver and call its
// commands; without them every text meant for a person becomes a monitor
// message and a system log entry.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/run_status.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/registry.h"
#include "platform/window_messages.h"
#include "service/launcher.h"
#include "service/monitor_log.h"
#include "service/remote_requests.h"
#include "service/run_rows.h"
#include "shared/schedule.h"

namespace vek::service {

// Texts of the service.
inline constexpr std::string_view kServiceName = "VEKMonitorService";
inline constexpr std::string_view kStartedMessage = "VEK Monitor started!";
inline constexpr std::string_view kStoppedMessage = "VEK Monitor stopped!";
inline constexpr std::string_view kPausedMessage = "VEK Monitor paused!";
inline constexpr std::string_view kContinuedMessage = "VEK Monitor continued!";
inline constexpr std::string_view kNotStartedMessage = "Error!!!  Backup Session not started! ";
inline constexpr std::string_view kProcessNotFoundMessage = "Error - Cannot find the VEK process.";
inline constexpr std::string_view kShowCommand = "-=ShElLsHoWcOmMaNd=-";
inline constexpr std::string_view kDeleteSessionTimeKey = "DeleteSessionTime";
inline constexpr std::string_view kLastDeleteStartKey = "LastDeleteStart";
inline constexpr std::int64_t kDefaultDeleteSessionTime = 14400000;  // 04:00
inline constexpr std::string_view kStopFile = "VMstop.vek";
// The largest message the monitor window takes (status records, the show
// request and the viewers' messages are far smaller).
inline constexpr std::size_t kMonitorMessageLimit = 64 * 1024;
// Size of the stop message sent to an engine's window.
inline constexpr std::size_t kStopMessageSize = 252;

// Timers (milliseconds).
inline constexpr int kTickInterval = 1000;
inline constexpr int kMinuteTimerInterval = 10000;
inline constexpr int kPurgeInterval = 600000;
// At most this many jobs take part in one scheduling check.
inline constexpr int kMaxCheckedJobs = 501;
// Rows one user other than root can have at once.
inline constexpr std::size_t kMaxRowsPerUser = 10;
// A run whose engine has said nothing for this long (clock milliseconds)
// is looked at: when its process is gone, the run has ended.
inline constexpr std::int64_t kSilentRunMs = 30000;

// A run found ended without finishing, offered to be run again.
struct UnfinishedRun {
  std::string session;
  std::string command_line;
  platform::CivilTime last_start;  // last write of its flag file
  bool checked = true;
};

// What windows learn from the service. Every method has a default that
// suits a service without windows.
class MonitorObserver {
 public:
  virtual ~MonitorObserver();
  // A message box of the service: without a window it is written as a
  // monitor message of type 0 and a system log entry (the default).
  // Returns true when a window showed it.
  virtual bool ShowMessage(std::string_view text, std::string_view caption);
  // The unfinished runs found by a check. Return true when a window offers
  // them (it calls RunUnfinished with the chosen ones, or nothing on
  // Cancel); false writes them as one monitor message and starts nothing.
  virtual bool OfferUnfinished(const std::vector<UnfinishedRun>& runs);
  // While true, the unfinished-runs check does not run (its dialog is open).
  virtual bool UnfinishedDialogOpen() const;
  virtual void RowsChanged() {}
  virtual void PausedChanged(bool paused) {}
  virtual void ShowRequested() {}
  // Once a minute, for the next-session display.
  virtual void MinuteArmed() {}
};

// The unfinished runs as one monitor message, when no window offers them.
std::string UnfinishedRunsMessage(const std::vector<UnfinishedRun>& runs);

// What the monitor window shows and the commands it gives: the service of
// this process (application mode), or the system service seen through the
// window messages of a desktop session (MonitorViewer).
class MonitorControl {
 public:
  virtual ~MonitorControl();
  virtual const RunRows& rows() const = 0;
  // Stepping between rows moves only the caller's current row.
  virtual RunRows& rows() = 0;
  virtual bool paused() const = 0;
  // True when the service runs as root: its windows then speak of the
  // service rather than of a program.
  virtual bool service_account() const = 0;
  virtual NextJob NextSession() const = 0;
  virtual const std::string& program_folder() const = 0;
  virtual const std::string& sessions_folder() const = 0;
  virtual void Pause() = 0;
  virtual void Continue() = 0;
  // The stop event of the service.
  virtual void Stop() = 0;
  // Asks the run of this process to stop; the error when its engine window
  // is not found (the text is shown to the user).
  virtual Status RequestStop(int process_id) = 0;
  // Starts the unfinished runs a dialog chose; CancelUnfinished: the dialog
  // was closed without starting any.
  virtual void RunUnfinished(const std::vector<UnfinishedRun>& runs) = 0;
  virtual void CancelUnfinished() {}
  // Whether this user may pause, resume and stop the service and its runs.
  virtual bool may_control() const { return true; }
  // True for a service of another process (the windows then only send it
  // their commands).
  virtual bool attached() const { return false; }
};

struct ServiceSettings {
  // The program folder in Windows form, without a trailing "\" (the engine
  // is this folder + "\vek.exe").
  std::string program_folder;
  platform::Registry* registry = nullptr;   // default: Registry::Default()
  const platform::Clock* clock = nullptr;   // default: the system clock
  // The system tick count; default: the machine's up-time.
  std::function<std::int64_t()> uptime_ms;
  Launcher* launcher = nullptr;             // required
  MonitorObserver* observer = nullptr;      // default: none (service mode)
  // Creates the monitor window endpoint that engines report to.
  bool create_window = true;
};

class MonitorService : public MonitorControl {
 public:
  explicit MonitorService(ServiceSettings settings);
  ~MonitorService();
  MonitorService(const MonitorService&) = delete;
  MonitorService& operator=(const MonitorService&) = delete;

  // Start-up: folders, the window endpoint, "VEK Monitor started!",
  // "VMstop.vek" Stop = 0, "Monitor_On" and "Monitor_Stop", the timers.
  Status Start(platform::EventLoop& loop);
  // The stop event: "VEK Monitor stopped!", then the shut-down of Destroy.
  void Stop() override;
  // Shut-down: "VMstop.vek" Stop = 1, "Monitor_On" and "Monitor_Stop"
  // false, timers and window removed. Called by the destructor if needed.
  void Destroy();

  // Pause stops the minute tick (no scheduling check, no unfinished-runs
  // check, no remote import; a minute timer already armed fires once).
  void Pause() override;
  void Continue() override;
  bool paused() const override { return paused_; }

  // The monitor window's data message: a status record, the show request,
  // or a message of a viewer (service/viewer_messages.h). A status record
  // from a user other than root is taken only for the sender's own process
  // (an engine reports itself), and only when that process is a run this
  // service started or an engine program of that user, within
  // kMaxRowsPerUser rows per user; so no user can end or change the row or
  // running entry of another's run, nor fill the rows. The sender defaults
  // to root (the service itself).
  void HandleCopyData(std::uint32_t data_id, std::string_view bytes,
                      const platform::MessageSender& sender = {});
  // A status record, as if an engine had sent it; `run_user` is the user of
  // the engine that sent it (default: the user that sent the row's earlier
  // records, else root). The end of a run (state 3) removes the running
  // entry of that process; only root's records (the service's own among
  // them) remove one by session name when no entry has the process.
  void HandleStatus(const engine::t_run_status& record, std::optional<unsigned> run_user = std::nullopt);

  // Asks the run of this process to stop: "Monitor_Stop" and
  // "Monitor_StopID" in the registry, and "STOP-COPY" to its engine window.
  // The error text when the engine's window is not found.
  Status RequestStop(int process_id) override;

  // Starts the unfinished runs a window's dialog chose (not added to the
  // running list).
  void RunUnfinished(const std::vector<UnfinishedRun>& runs) override;

  // Adds the session to the running list and starts
  // "<program folder>\vek.exe <session>" under the session's run-as
  // account; false when it could not be started (the reason is in the
  // message log, and the session leaves the running list again).
  bool StartSession(std::string_view session, platform::ProcessPriority priority);

  // The timer handlers, public for the tests that drive them by hand.
  void Tick();
  void MinuteTimer();
  void PurgeStarted();
  void RunSchedulingCheck(const platform::CivilTime& now);
  void CheckUnfinishedRuns();
  // Ends the runs and rows whose engine has been silent for kSilentRunMs
  // and whose process is gone: a lost end record never holds a session in
  // the running list for good.
  void CheckGoneRuns();

  // The next job for the next-session display.
  NextJob NextSession() const override;

  // Writes a monitor message.
  void WriteMessage(std::string_view text, MessageType type, LogonFailure logon = LogonFailure::kNo);

  // True when the service runs as root, the account of system services:
  // its windows then speak of the service rather than of a program.
  bool service_account() const override { return service_account_; }

  // The sessions of the running list, in the order they were started.
  std::vector<std::string> running() const;
  const std::vector<std::string>& started() const { return started_; }
  const RunRows& rows() const override { return rows_; }
  RunRows& rows() override { return rows_; }
  const std::string& program_folder() const override { return settings_.program_folder; }
  const std::string& sessions_folder() const override { return sessions_folder_; }
  // Process ids of the monitor windows of desktop sessions attached now.
  std::vector<int> viewers() const;
  std::string engine_path() const { return settings_.program_folder + "\\vek.exe"; }
  bool remote_pending() const { return remote_ && remote_->pending(); }

 private:
  void ReadDeleteSettings();
  bool InRunning(std::string_view session) const;
  void RemoveFromRunning(std::string_view session);
  bool AcceptStatusFrom(const platform::MessageSender& sender, const engine::t_run_status& record);
  void Heard(std::uint32_t process_id);
  // The process id of the started run (0: not known), -1 when it failed.
  int StartCommand(const std::string& command_line, platform::ProcessPriority priority,
                   std::string_view session, AccountForm form);
  void WriteStopFile(int value);
  bool ShowMessage(std::string_view text, std::string_view caption);
  bool OfferUnfinished(const std::vector<UnfinishedRun>& runs);
  Status StopRun(int process_id);

  // The monitor windows of desktop sessions (service/viewer_messages.h).
  struct Viewer {
    platform::WindowHandle window;
    unsigned user = 0;
    bool control = false;  // root or an administrator
  };
  void HandleViewerMessage(std::uint32_t data_id, std::string_view bytes, const platform::MessageSender& sender);
  void AttachViewer(const platform::MessageSender& sender);
  void DropViewer(int pid);
  Viewer* FindViewer(int pid);
  std::string ViewerStateText(const Viewer& viewer) const;
  void SendStateToViewers();
  // Queues a message for a viewer; the queue is posted (never waiting for
  // the viewer's handler) from a timer of the loop, so that a viewer that
  // fails is dropped outside of any walk over the viewers.
  void Post(int viewer_pid, std::uint32_t data_id, std::string data);
  void FlushPosts();

  std::vector<Viewer> viewers_;
  struct Posted {
    int viewer_pid;
    std::uint32_t data_id;
    std::string data;
  };
  std::vector<Posted> posts_;
  platform::EventLoop::TimerId post_timer_ = 0;
  platform::EventLoop::TimerId stop_timer_ = 0;
  // The user whose engine reports each row (by process id).
  std::map<std::uint32_t, unsigned> row_users_;
  // The unfinished runs offered to a viewer, until it answers or goes.
  std::vector<UnfinishedRun> offered_;
  std::optional<int> offer_viewer_;

  ServiceSettings settings_;
  platform::Registry* registry_ = nullptr;
  const platform::Clock* clock_ = nullptr;
  std::string sessions_folder_;
  std::unique_ptr<MonitorLog> log_;
  std::unique_ptr<RemoteRequests> remote_;
  std::unique_ptr<platform::MessageWindow> window_;
  MonitorObserver default_observer_;
  MonitorObserver* observer_ = nullptr;
  platform::EventLoop* loop_ = nullptr;
  platform::EventLoop::TimerId tick_timer_ = 0;
  platform::EventLoop::TimerId minute_timer_ = 0;
  platform::EventLoop::TimerId purge_timer_ = 0;

  std::vector<std::string> started_;
  // A session started and not yet reported ended, with the process id of
  // its engine when the start gave one (0: not known).
  struct Running {
    std::string session;
    int pid = 0;
  };
  std::vector<Running> running_;
  // The runs this service started, by process id: their engines report
  // under any account.
  std::map<int, std::string> launched_;
  // When each run's engine was last heard of (clock nanoseconds).
  std::map<std::uint32_t, std::int64_t> last_heard_;
  // The engine program's host path, for telling engines from other programs.
  std::string engine_host_;
  // Jobs the check cannot walk, each told once (section and values).
  std::vector<std::string> refused_jobs_;
  RunRows rows_;
  bool armed_ = false;
  bool busy_ = false;
  bool paused_ = false;
  bool started_up_ = false;
  bool service_account_ = false;
  std::int64_t delete_session_time_ = kDefaultDeleteSessionTime;
  std::string last_delete_start_ = "19800101";
};

}  // namespace vek::service
