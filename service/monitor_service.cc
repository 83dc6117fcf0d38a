/*
 * Runs the scheduling monitor: it starts engine sessions from the schedule on timers, tracks
 * running engines through their status messages, and relays state and rows to attached viewer
 * windows. Start creates the message window, timers and registry flags. Tick arms a minute timer
 * once a minute after second 50, and MinuteTimer runs the schedule check. Status records update
 * rows_, row_users_, running_, launched_ and last_heard_, which CheckGoneRuns and
 * CheckUnfinishedRuns also feed with made-up end records. Viewer traffic is queued in posts_ and
 * sent from a short timer, never from inside a message callback.
 */
#include "service/monitor_service.h"

#include <algorithm>
#include <filesystem>
#include <cstdio>

#include "common/ini.h"
#include "common/places.h"
#include "common/security.h"
#include "engine/ftp_listing.h"
#include "engine/names.h"
#include "engine/run.h"
#include "platform/files.h"
#include "platform/notify.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/text.h"
#include "service/viewer_messages.h"

namespace vek::service {
namespace {

// Writes the date as YYYYMMDD digits, so dates compare as integers, as with "LastRun" against
// today.
std::string DateNumberText(const platform::CivilTime& t) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d%02d%02d", t.year, t.month, t.day);
  return text;
}

// With both masks zero, the job runs every day. Otherwise bit n of days_of_week stands for weekday
// index n from platform::DayOfWeek, and bit day-1 of days_of_month for the day of the month.
// Example: on the 3rd, bit 2 (value 4) is tested.
bool DayMatches(std::int64_t days_of_month, std::int64_t days_of_week, const platform::CivilTime& today) {
  if (days_of_month == 0 && days_of_week == 0) return true;
  if ((days_of_week >> platform::DayOfWeek(today)) & 1) return true;
  return ((days_of_month >> (today.day - 1)) & 1) != 0;
}

// A viewer whose queue stays full for this long is dropped: the service
// never waits long on a desktop window.
constexpr int kViewerSendTimeoutMs = 1000;

std::string RecordBytes(const engine::t_run_status& record) {
  const engine::RunStatusBytes bytes = engine::EncodeRunStatus(record);
  // Copies the encoded record into a string so it can be queued as post data.
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

MonitorControl::~MonitorControl() = default;
MonitorObserver::~MonitorObserver() = default;
// Each default observer hook reports "not handled", so the service falls back to viewers or to the
// logs.
bool MonitorObserver::ShowMessage(std::string_view, std::string_view) { return false; }
bool MonitorObserver::OfferUnfinished(const std::vector<UnfinishedRun>&) { return false; }
bool MonitorObserver::UnfinishedDialogOpen() const { return false; }

// The order matters: the program folder is trimmed before the sessions folder is looked up, and
// log_ and remote_ are built only once sessions_folder_ is known. Any setting left null gets the
// platform default.
MonitorService::MonitorService(ServiceSettings settings) : settings_(std::move(settings)) {
  registry_ = settings_.registry != nullptr ? settings_.registry : &platform::Registry::Default();
  clock_ = settings_.clock != nullptr ? settings_.clock : &platform::SystemClock();
  if (!settings_.uptime_ms) settings_.uptime_ms = [] { return platform::SystemUptimeMs(); };
  observer_ = settings_.observer != nullptr ? settings_.observer : &default_observer_;
  // Set only when the service runs as the user "root"; viewers receive it in the state text.
  service_account_ = platform::UserName() == "root";
  // Trailing backslashes are removed so later code can append "\" exactly once.
  while (!settings_.program_folder.empty() && settings_.program_folder.back() == '\\') {
    settings_.program_folder.pop_back();
  }
  sessions_folder_ = SessionsFolder(*registry_, settings_.program_folder, WriteBack::kYes);
  log_ = std::make_unique<MonitorLog>(settings_.program_folder, sessions_folder_, *clock_);
  RemoteRequests::Settings remote;
  remote.program_folder = settings_.program_folder;
  remote.sessions_folder = sessions_folder_;
  remote.clock = clock_;
  // Errors of the remote requests go into the message log. remote_ is a member, so the callback
  // cannot outlive this service.
  remote.report = [this](const std::string& text) { WriteMessage(text, MessageType::kError); };
  remote_ = std::make_unique<RemoteRequests>(std::move(remote));
}

MonitorService::~MonitorService() { Destroy(); }

Status MonitorService::Start(platform::EventLoop& loop) {
  loop_ = &loop;
  if (settings_.create_window) {
    // The callback reads window_, which is assigned only after Create returns. Messages are
    // handled only from Poll, which is registered after that.
    auto window = platform::MessageWindow::Create(
        engine::kMonitorClass, engine::kMonitorCaption,
        [this](std::uint32_t id, std::string_view bytes) { HandleCopyData(id, bytes, window_->current_sender()); },
        platform::MessageSenders::kAnyUser, kMonitorMessageLimit);
    if (!window.ok()) return window.status();
    window_ = std::move(*window);
    platform::MessageWindow* raw = window_.get();
    // The loop polls the window whenever its descriptor is readable.
    loop.WatchReadable(raw->fd(), [raw] { raw->Poll(0); });
  }
  // The engine as the kernel names the program of a running process.
  if (Result<platform::ResolvedCommand> engine = platform::ResolveCommandLine(engine_path()); engine.ok()) {
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(engine->host_program, ec);
    engine_host_ = ec ? engine->host_program : real.string();
  }
  WriteMessage(kStartedMessage, MessageType::kInformation);
  // The stop file holds 0 while the service runs and 1 once Destroy has run.
  WriteStopFile(0);
  tick_timer_ = loop.SetTimer(kTickInterval, [this] { Tick(); });
  purge_timer_ = loop.SetTimer(kPurgeInterval, [this] { PurgeStarted(); });
  ReadDeleteSettings();
  registry_->WriteBool(platform::Hive::kLocalMachine, platform::kKey180, "Monitor_On", true);
  registry_->WriteBool(platform::Hive::kLocalMachine, platform::kKey180, "Monitor_Stop", false);
  // Set last: if window creation fails, Start returns early and Stop and Destroy do nothing.
  started_up_ = true;
  return Status::Ok();
}

// Stop logs the stop and then tears down; the destructor calls Destroy alone, without a message.
void MonitorService::Stop() {
  if (!started_up_) return;
  WriteMessage(kStoppedMessage, MessageType::kInformation);
  Destroy();
}

void MonitorService::Destroy() {
  if (!started_up_) return;
  // Cleared first, so a second Destroy, from the destructor after Stop, returns at once.
  started_up_ = false;
  WriteStopFile(1);
  registry_->WriteBool(platform::Hive::kLocalMachine, platform::kKey180, "Monitor_On", false);
  registry_->WriteBool(platform::Hive::kLocalMachine, platform::kKey180, "Monitor_Stop", false);
  // The viewers learn that the service is gone, after what was still queued.
  FlushPosts();
  for (const Viewer& viewer : viewers_) {
    // Sent directly rather than queued, because the post timer is killed just below and would
    // never flush a new post.
    platform::PostCopyData(viewer.window, kViewEnd, "", kViewerSendTimeoutMs, platform::WindowOwners::kFoundOwner);
  }
  viewers_.clear();
  if (loop_ != nullptr) {
    loop_->KillTimer(post_timer_);
    loop_->KillTimer(stop_timer_);
    loop_->KillTimer(tick_timer_);
    loop_->KillTimer(minute_timer_);
    loop_->KillTimer(purge_timer_);
    if (window_) loop_->UnwatchReadable(window_->fd());
  }
  window_.reset();
}

void MonitorService::WriteStopFile(int value) {
  IniFile(sessions_folder_ + std::string(kStopFile)).WriteInteger("checkstop", "Stop", value);
}

// Only the tick timer stops. A minute timer that is already armed still fires once and runs one
// scheduling check.
void MonitorService::Pause() {
  if (paused_ || !started_up_) return;
  WriteMessage(kPausedMessage, MessageType::kInformation);
  loop_->KillTimer(tick_timer_);
  tick_timer_ = 0;
  paused_ = true;
  observer_->PausedChanged(true);
  SendStateToViewers();
}

void MonitorService::Continue() {
  if (!paused_ || !started_up_) return;
  WriteMessage(kContinuedMessage, MessageType::kInformation);
  // A new tick timer replaces the one killed by Pause.
  tick_timer_ = loop_->SetTimer(kTickInterval, [this] { Tick(); });
  paused_ = false;
  observer_->PausedChanged(false);
  SendStateToViewers();
}

void MonitorService::WriteMessage(std::string_view text, MessageType type, LogonFailure logon) {
  // Failures of the message log are not reported: there is nowhere left to
  // report them.
  log_->Write(text, type, logon);
}

// The observer is tried first, then every administrator viewer gets "caption\ntext". With neither,
// the text goes to the message log and the event log, and the result is false.
bool MonitorService::ShowMessage(std::string_view text, std::string_view caption) {
  if (observer_->ShowMessage(text, caption)) return true;
  bool shown = false;
  for (const Viewer& viewer : viewers_) {
    if (!viewer.control) continue;
    Post(viewer.window.pid, kViewMessage, std::string(caption) + "\n" + std::string(text));
    shown = true;
  }
  if (shown) return true;
  WriteMessage(text, MessageType::kError);
  platform::WriteEventLog(kServiceName, platform::EventType::kError, 0, text);
  return false;
}

void MonitorService::ReadDeleteSettings() {
  const IniFile sessions(sessions_folder_ + std::string(engine::kSessionsFile));
  delete_session_time_ = sessions.ReadInteger("General", kDeleteSessionTimeKey, kDefaultDeleteSessionTime);
  // The default date keeps the first daily delete from being mistaken for one already done today.
  last_delete_start_ = sessions.ReadString("General", kLastDeleteStartKey, "19800101");
}

void MonitorService::Tick() {
  const platform::CivilTime now = clock_->NowLocal();
  // The check arms once per minute after second 50. Example: at hh:mm:50.000 the value is 50000 >
  // 49999, so it arms; armed_ keeps later ticks out until MinuteTimer clears it.
  if (armed_ || now.second * 1000 + now.millisecond <= 49999) return;
  armed_ = true;
  if (loop_ != nullptr) {
    loop_->KillTimer(minute_timer_);
    minute_timer_ = loop_->SetTimer(kMinuteTimerInterval, [this] { MinuteTimer(); });
  }
  observer_->MinuteArmed();
  SendStateToViewers();
  // Pending remote requests are imported before the run checks, and all requests are imported once
  // more after the settings are reread.
  if (remote_->pending()) remote_->Import();
  CheckUnfinishedRuns();
  CheckGoneRuns();
  ReadDeleteSettings();
  remote_->Import();
}

// Kills itself so it acts once, and clears armed_ so the next tick after second 50 arms it again.
void MonitorService::MinuteTimer() {
  if (loop_ != nullptr) loop_->KillTimer(minute_timer_);
  minute_timer_ = 0;
  armed_ = false;
  RunSchedulingCheck(clock_->NowLocal());
}

void MonitorService::PurgeStarted() {
  const std::int64_t now = platform::MillisecondsOfDay(clock_->NowLocal());
  // Keys are "<slot>_<job>", with slot in milliseconds of the day. A key is dropped when it cannot
  // be parsed, when it is more than 600000 ms (ten minutes) old, or when it lies ahead of now
  // after midnight. Example: slot 36000000 (10:00) goes once now passes 36600000.
  std::erase_if(started_, [now](const std::string& key) {
    std::int64_t slot = 0;
    if (!ParseIniInteger(std::string_view(key).substr(0, key.find('_')), &slot)) return true;
    return slot + 600000 < now || now < slot;
  });
}

std::vector<std::string> MonitorService::running() const {
  std::vector<std::string> names;
  for (const Running& run : running_) names.push_back(run.session);
  return names;
}

bool MonitorService::InRunning(std::string_view session) const {
  return std::any_of(running_.begin(), running_.end(),
                     [session](const Running& r) { return EqualsIgnoreCase(r.session, session); });
}

// Removes only the first run of that name, matched without regard to case.
void MonitorService::RemoveFromRunning(std::string_view session) {
  auto it = std::find_if(running_.begin(), running_.end(),
                         [session](const Running& r) { return EqualsIgnoreCase(r.session, session); });
  if (it != running_.end()) running_.erase(it);
}

// Times are kept in nanoseconds; CheckGoneRuns measures silence against them.
void MonitorService::Heard(std::uint32_t process_id) { last_heard_[process_id] = clock_->NowUnixNs(); }

void MonitorService::RunSchedulingCheck(const platform::CivilTime& now) {
  // busy_ keeps a nested call from running the check twice at once.
  if (busy_) return;
  busy_ = true;
  const std::int64_t t = platform::MillisecondsOfDay(now);
  const std::string today = DateNumberText(now);
  std::int64_t today_number = 0;
  ParseIniInteger(today, &today_number);
  const std::string schedule_path = sessions_folder_ + std::string(kScheduleFileName);
  const std::string sessions_path = sessions_folder_ + std::string(engine::kSessionsFile);

  IniFile schedule_writer(schedule_path);
  const BigIniFile schedule(schedule_path);
  const BigIniFile sessions(sessions_path);
  std::vector<std::string> jobs = schedule.ReadSections();
  // Only the first kMaxCheckedJobs sections are considered in any one check.
  if (jobs.size() > static_cast<size_t>(kMaxCheckedJobs)) jobs.resize(kMaxCheckedJobs);

  for (const std::string& job : jobs) {
    const std::int64_t job_time = schedule.ReadInteger(job, kJobTimeKey, 0);
    const std::int64_t job_time_end = schedule.ReadInteger(job, kJobTimeEndKey, 0);
    std::int64_t days_of_month = schedule.ReadInteger(job, kDaysOfMonthKey, 0);
    std::int64_t days_of_week = schedule.ReadInteger(job, kDaysOfWeekKey, 0);
    const std::int64_t flags = schedule.ReadInteger(job, kFlagsKey, 0);
    const std::int64_t once_every = schedule.ReadInteger(job, kOnceEveryKey, 0);
    const std::string session = schedule.ReadString(job, kSessionKey, "");
    const bool multi_instance = sessions.ReadBool(session, "MultiInstance", false);
    // Only the exact value "Yes" pauses a job.
    if (schedule.ReadString(job, kPauseKey, "") == "Yes") continue;
    const bool day_match = DayMatches(days_of_month, days_of_week, now);

    // A daily-once job runs when its "LastRun" is before today, the system has been up at least
    // five minutes, t lies within [job_time, job_time_end], the day matches, and the session is
    // not already running unless it is multi-instance. "LastRun" is written before the start, so a
    // failed start is not retried that day.
    if (once_every == 1) {
      std::int64_t last_run = 0;
      // A "LastRun" that is no number counts as never run.
      if (!ParseIniInteger(schedule.ReadString(job, kLastRunKey, "19800101"), &last_run)) last_run = 19800101;
      if (last_run < today_number && settings_.uptime_ms() / 60000 >= 5 && job_time <= t && t <= job_time_end &&
          day_match && (multi_instance || !InRunning(session))) {
        schedule_writer.WriteString(job, kLastRunKey, today);
        StartSession(session, platform::ProcessPriority::kIdle);
      }
      continue;
    }

    const std::int64_t step = schedule.ReadInteger(job, kStepIdKey, 0);
    // The key holds the times and the step, so a job that is edited into another bad form is
    // reported again.
    if (const std::string problem = RepeatingJobProblem(job_time, job_time_end, step, once_every); !problem.empty()) {
      // A damaged or foreign schedule never keeps the check busy: the job
      // is passed over, and said so once.
      const std::string key = job + "_" + std::to_string(job_time) + "_" + std::to_string(job_time_end) + "_" +
                              std::to_string(step);
      if (std::find(refused_jobs_.begin(), refused_jobs_.end(), key) == refused_jobs_.end()) {
        refused_jobs_.push_back(key);
        WriteMessage("The job " + job + " of " + std::string(kScheduleFileName) + " (session " + session +
                         ") is not run: " + problem + ".",
                     MessageType::kError);
      }
      continue;
    }
    // Slots are job_time, job_time+step, and so on up to job_time_end. A slot starts when t is 0
    // to 59000 ms past it and its key is not yet in started_. Example: start 36000000, step
    // 900000, end 39600000 gives 10:00, 10:15 up to 11:00; at 10:15:30 (t=36930000), slot 36900000
    // fires.
    std::int64_t slot = job_time;
    while (true) {
      bool started_now = false;
      const std::string key = std::to_string(slot) + "_" + job;
      // The day masks tested here are the ones this loop may already have reduced for an earlier
      // slot.
      if (t - slot >= 0 && t - slot <= 59000 && DayMatches(days_of_month, days_of_week, now) &&
          std::find(started_.begin(), started_.end(), key) == started_.end() &&
          (multi_instance || !InRunning(session))) {
        started_.push_back(key);
        StartSession(session, platform::ProcessPriority::kNormal);
        started_now = true;
      }
      // Flags bit 0 clear marks a job that does not repeat on its days.
      if (started_now && (flags & 1) == 0) {
        // A once job gives up the day it ran on; with no day left it is gone.
        days_of_week &= ~(std::int64_t{1} << platform::DayOfWeek(now));
        days_of_month &= ~(std::int64_t{1} << (now.day - 1));
        if (days_of_week == 0 && days_of_month == 0) {
          schedule_writer.EraseSection(job);
        } else {
          schedule_writer.WriteInteger(job, kDaysOfWeekKey, days_of_week);
          schedule_writer.WriteInteger(job, kDaysOfMonthKey, days_of_month);
        }
      }
      // A step that is not positive would never reach the end time.
      if (step <= 0) break;
      slot += step;
      if (slot > job_time_end) break;
    }
  }

  // The delete run starts once a day, within 59 s after delete_session_time_. The date is stored
  // before the start, so a failed start is not repeated that day.
  if (today != last_delete_start_ && t - delete_session_time_ >= 0 && t - delete_session_time_ <= 59000) {
    IniFile(sessions_path).WriteString("General", kLastDeleteStartKey, today);
    last_delete_start_ = today;
    StartSession(engine::kDeleteSession, platform::ProcessPriority::kNormal);
  }
  busy_ = false;
}

bool MonitorService::StartSession(std::string_view session, platform::ProcessPriority priority) {
  // StartCommand returns -1 on failure, and 0 when the launcher reported success without a
  // positive process id.
  const int pid = StartCommand(engine_path() + " " + std::string(session), priority, session, AccountForm::kSplit);
  // A run that never started will not report its end: it does not enter
  // the running list, so the session is not held back for good.
  if (pid < 0) return false;
  // A pid of 0 still enters running_. CheckGoneRuns skips such entries, so only a finished record
  // of root or the service, matched by session name, removes them.
  running_.push_back(Running{std::string(session), pid});
  return true;
}

int MonitorService::StartCommand(const std::string& command_line, platform::ProcessPriority priority,
                                 std::string_view session, AccountForm form) {
  LaunchRequest request;
  request.command_line = command_line;
  request.priority = priority;
  // An invalid run-as setting is shown to the user through the callback instead of being returned.
  request.account = ResolveRunAsAccount(sessions_folder_, session, form, [this] {
    ShowMessage(kMonitorSecurityInvalidText, kSecurityErrorCaption);
  });
  const Result<int> started = settings_.launcher->Start(request);
  if (started.ok()) {
    platform::WriteEventLog(kServiceName, platform::EventType::kInformation, 0, "Started: " + command_line);
    // Only a positive id is remembered as launched and counted as heard from.
    if (*started > 0) {
      launched_[*started] = std::string(session);
      Heard(static_cast<std::uint32_t>(*started));
    }
    return std::max(*started, 0);
  }
  const Status& status = started.status();
  // A logon failure gets the account guidance block; any other error logs the command line and the
  // error text.
  if (status.code() == kErrorLogonFailure) {
    WriteMessage(std::string(kNotStartedMessage) + MonitorTimeText(clock_->NowLocal()), MessageType::kError,
                 LogonFailure::kYes);
  } else {
    WriteMessage(std::string(kNotStartedMessage) + MonitorTimeText(clock_->NowLocal()) + "\r\n" + command_line +
                     "\r\n" + status.message(),
                 MessageType::kError);
  }
  return -1;
}

void MonitorService::HandleCopyData(std::uint32_t data_id, std::string_view bytes,
                                    const platform::MessageSender& sender) {
  // A nonzero id belongs to the viewer protocol, while id 0 carries either the show command or an
  // engine status record.
  if (data_id != 0) {
    HandleViewerMessage(data_id, bytes, sender);
    return;
  }
  if (bytes.starts_with(kShowCommand)) {
    observer_->ShowRequested();
    // A user's request shows that user's windows; root's shows every one.
    for (const Viewer& viewer : viewers_) {
      // uid 0 is root, whose request shows every user's windows.
      if (sender.uid == 0 || viewer.user == sender.uid) Post(viewer.window.pid, kViewShow, "");
    }
    return;
  }
  std::optional<engine::t_run_status> record = engine::DecodeRunStatus(bytes);
  if (!record) return;
  // Records from root skip the checks and are handled as root's.
  if (sender.uid != 0 && !AcceptStatusFrom(sender, *record)) return;
  HandleStatus(*record, sender.uid);
}

bool MonitorService::AcceptStatusFrom(const platform::MessageSender& sender, const engine::t_run_status& record) {
  // An engine reports its own process; only root speaks for others.
  if (record.process_id != static_cast<std::uint32_t>(sender.pid)) return false;
  // A run this service started, under whatever account it runs.
  if (launched_.count(sender.pid) != 0) return true;
  // Otherwise an engine program that this user runs (a run of its own),
  // with a row count of its own.
  const std::optional<std::string> program = platform::ProcessProgram(sender.pid);
  // Without a known engine path, a sender whose program is not that path, or a process owned by
  // another uid, is refused.
  if (engine_host_.empty() || !program || *program != engine_host_ ||
      platform::ProcessUser(sender.pid) != std::optional<unsigned>(sender.uid)) {
    return false;
  }
  // A row the process already has is accepted; a new row only while its user holds fewer than
  // kMaxRowsPerUser rows.
  if (row_users_.count(record.process_id) != 0) return true;
  const auto rows_of_user = std::count_if(row_users_.begin(), row_users_.end(),
                                          [&sender](const auto& entry) { return entry.second == sender.uid; });
  return static_cast<std::size_t>(rows_of_user) < kMaxRowsPerUser;
}

void MonitorService::HandleStatus(const engine::t_run_status& record, std::optional<unsigned> run_user) {
  // The user is the one given, else the user stored for the row, else 0 (root).
  unsigned user = 0;
  if (run_user) {
    user = *run_user;
  } else if (auto known = row_users_.find(record.process_id); known != row_users_.end()) {
    user = known->second;
  }
  // The row's user is stored only when rows_.Update reports true.
  if (rows_.Update(record)) row_users_[record.process_id] = user;
  Heard(record.process_id);
  // A finished run is removed from every table keyed by its process, so its pid is no longer
  // trusted or watched.
  if (record.state == engine::RunState::kFinished) {
    platform::WriteEventLog(kServiceName, platform::EventType::kInformation, 0,
                            "Ended: " + record.session_name + " (process " + std::to_string(record.process_id) + ")");
    // The run of this process leaves the running list; a record of root
    // (or of the service itself) with no such run ends the first run of
    // its session name.
    auto own = std::find_if(running_.begin(), running_.end(), [&record](const Running& r) {
      return r.pid > 0 && static_cast<std::uint32_t>(r.pid) == record.process_id;
    });
    if (own != running_.end()) {
      running_.erase(own);
    } else if (user == 0) {
      RemoveFromRunning(record.session_name);
    }
    rows_.Drop(record.process_id);
    row_users_.erase(record.process_id);
    launched_.erase(static_cast<int>(record.process_id));
    last_heard_.erase(record.process_id);
  }
  observer_->RowsChanged();
  // What a run reports names its folders: its user's windows see it, and
  // root's and the administrators'.
  for (const Viewer& viewer : viewers_) {
    // Administrator viewers see every record, and others only records of their own user.
    if (viewer.control || viewer.user == user) Post(viewer.window.pid, kViewRecord, RecordBytes(record));
  }
}

// ---- viewers -----------------------------------------------------------------

std::vector<int> MonitorService::viewers() const {
  std::vector<int> pids;
  for (const Viewer& viewer : viewers_) pids.push_back(viewer.window.pid);
  return pids;
}

// The pointer is meant for immediate use, since viewers_ changes as viewers attach and drop.
MonitorService::Viewer* MonitorService::FindViewer(int pid) {
  for (Viewer& viewer : viewers_) {
    if (viewer.window.pid == pid) return &viewer;
  }
  return nullptr;
}

void MonitorService::HandleViewerMessage(std::uint32_t data_id, std::string_view bytes,
                                         const platform::MessageSender& sender) {
  // Attach and detach are open to any user; control ids need an administrator, judged by the uid
  // the kernel reports.
  if (data_id == kViewerAttach) {
    AttachViewer(sender);
    return;
  }
  if (data_id == kViewerDetach) {
    DropViewer(sender.pid);
    return;
  }
  // Ids outside the control range are ignored, as are in-range ids with no case below.
  if (data_id < kControlPause || data_id > kControlCancelUnfinished) return;
  // The sender's user as the kernel tells it, never a name in the message.
  if (!platform::IsAdministrator(sender.uid)) {
    platform::WriteEventLog(kServiceName, platform::EventType::kWarning, 0,
                            "Command of user " + std::to_string(sender.uid) + " (process " +
                                std::to_string(sender.pid) + ") refused: not an administrator");
    return;
  }
  switch (data_id) {
    case kControlPause: Pause(); break;
    case kControlContinue: Continue(); break;
    case kControlStopService:
      // Not inside the handler: the viewers, the sender among them, are told
      // that the service ends.
      if (loop_ != nullptr && stop_timer_ == 0) {
        stop_timer_ = loop_->SetTimer(1, [this] {
          loop_->KillTimer(stop_timer_);
          stop_timer_ = 0;
          Stop();
          loop_->Quit();
        });
      }
      break;
    case kControlStopRun: {
      std::int64_t pid = 0;
      // Only a process that appears among the rows can be stopped; otherwise, or when StopRun
      // fails, the sender gets an error message.
      const bool shown = ParseIniInteger(std::string(bytes), &pid) &&
                         std::any_of(rows_.rows().begin(), rows_.rows().end(),
                                     [pid](const RunRow& row) { return row.record.process_id == pid; });
      if (!shown || !StopRun(static_cast<int>(pid)).ok()) {
        Post(sender.pid, kViewMessage, "Error!\n" + std::string(kProcessNotFoundMessage));
      }
      break;
    }
    case kControlRunUnfinished: {
      // Only the viewer that holds the offer may answer it.
      if (offer_viewer_ != sender.pid) break;
      std::vector<UnfinishedRun> chosen;
      const std::vector<std::string> names = engine::SplitListingLines(bytes);
      // Only runs of the offer start, with the command lines made here.
      for (const UnfinishedRun& run : offered_) {
        // Names that were never offered are dropped, and each start uses the command line built
        // when the offer was made.
        if (std::find(names.begin(), names.end(), run.session) != names.end()) chosen.push_back(run);
      }
      offered_.clear();
      offer_viewer_.reset();
      RunUnfinished(chosen);
      break;
    }
    case kControlCancelUnfinished:
      if (offer_viewer_ != sender.pid) break;
      offered_.clear();
      offer_viewer_.reset();
      break;
    default: break;
  }
}

void MonitorService::AttachViewer(const platform::MessageSender& sender) {
  // A second attach from the same process is ignored.
  if (FindViewer(sender.pid) != nullptr) return;  // still there
  std::optional<platform::WindowHandle> window =
      platform::FindWindow(kViewerClass, engine::kMonitorCaption, sender.pid);
  // The window must be the sender's own, made by the same user.
  if (!window || window->owner_uid != sender.uid) return;
  // Control rights are fixed at attach time from the sender's administrator status.
  Viewer viewer{*window, sender.uid, platform::IsAdministrator(sender.uid)};
  viewers_.push_back(viewer);
  Post(sender.pid, kViewState, ViewerStateText(viewer));
  std::string rows;
  for (const RunRow& row : rows_.rows()) {
    auto user = row_users_.find(row.record.process_id);
    // All visible rows are sent as one post of concatenated records.
    if (viewer.control || (user != row_users_.end() && user->second == viewer.user)) rows += RecordBytes(row.record);
  }
  Post(sender.pid, kViewRows, rows);
}

void MonitorService::DropViewer(int pid) {
  std::erase_if(viewers_, [pid](const Viewer& viewer) { return viewer.window.pid == pid; });
  // When the viewer holding an offer goes, its runs are logged as not restarted, and the offer
  // ends.
  if (offer_viewer_ == pid) {
    // Its dialog went with it: the runs are reported as without windows.
    const std::string text = UnfinishedRunsMessage(offered_);
    WriteMessage(text, MessageType::kError);
    platform::WriteEventLog(kServiceName, platform::EventType::kWarning, 0, text);
    offered_.clear();
    offer_viewer_.reset();
  }
}

std::string MonitorService::ViewerStateText(const Viewer& viewer) const {
  ViewerState state;
  state.paused = paused_;
  state.service_account = service_account_;
  state.control = viewer.control;
  state.program_folder = settings_.program_folder;
  state.sessions_folder = sessions_folder_;
  state.next = NextSession();
  return EncodeViewerState(state);
}

void MonitorService::SendStateToViewers() {
  for (const Viewer& viewer : viewers_) Post(viewer.window.pid, kViewState, ViewerStateText(viewer));
}

void MonitorService::Post(int viewer_pid, std::uint32_t data_id, std::string data) {
  // Nothing is queued before Start has set the loop.
  if (loop_ == nullptr) return;
  posts_.push_back({viewer_pid, data_id, std::move(data)});
  // Posts made before the 1 ms timer fires join the same batch.
  if (post_timer_ != 0) return;
  post_timer_ = loop_->SetTimer(1, [this] {
    loop_->KillTimer(post_timer_);
    post_timer_ = 0;
    FlushPosts();
  });
}

void MonitorService::FlushPosts() {
  std::vector<Posted> posts;
  // The swap sends posts queued during this flush in the next batch.
  posts.swap(posts_);
  for (const Posted& post : posts) {
    const Viewer* viewer = FindViewer(post.viewer_pid);
    if (viewer == nullptr) continue;
    // Only the user who made the window when it attached receives. Posted:
    // the viewer may be waiting in a send to the service just now.
    const Status sent = platform::PostCopyData(viewer->window, post.data_id, post.data, kViewerSendTimeoutMs,
                                               platform::WindowOwners::kFoundOwner);
    // A failed post drops the viewer, and FindViewer then skips its remaining posts.
    if (!sent.ok()) DropViewer(post.viewer_pid);
  }
}

NextJob MonitorService::NextSession() const {
  return FindNextJob(ReadScheduleJobs(sessions_folder_ + std::string(kScheduleFileName)), clock_->NowLocal());
}

Status MonitorService::RequestStop(int process_id) {
  Status status = StopRun(process_id);
  if (!status.ok()) ShowMessage(kProcessNotFoundMessage, "Error!");
  return status;
}

Status MonitorService::StopRun(int process_id) {
  // The registry request is written before the window lookup, so it stays set even when no engine
  // window is found.
  registry_->WriteBool(platform::Hive::kLocalMachine, platform::kKey180, "Monitor_Stop", true);
  registry_->WriteInteger(platform::Hive::kLocalMachine, platform::kKey180, "Monitor_StopID",
                          static_cast<std::uint32_t>(process_id));
  std::optional<platform::WindowHandle> engine_window =
      platform::FindWindow(engine::kEngineWindowClass, engine::kEngineWindowTitle, process_id);
  if (!engine_window) {
    return Status::Error(kErrorInvalidParameter, std::string(kProcessNotFoundMessage));
  }
  std::string message(engine::kStopCopyMessage);
  // The message is padded with NUL bytes to kStopMessageSize; the send result is not checked.
  message.resize(kStopMessageSize, '\0');
  // The engine takes the message at its next copy; the registry request
  // covers the time between copies, so the service does not wait long.
  platform::SendCopyData(*engine_window, 0, message, 500);
  return Status::Ok();
}

void MonitorService::CheckUnfinishedRuns() {
  // No new offer is made while one is still open.
  if (observer_->UnfinishedDialogOpen() || offer_viewer_) return;
  const std::string folder = engine::FlagFolder(settings_.program_folder) + "\\";
  Result<std::vector<platform::FileInfo>> entries = platform::ListFolder(folder, platform::ListDetail::kBasic);
  if (!entries.ok()) return;
  std::vector<UnfinishedRun> runs;
  for (const platform::FileInfo& entry : *entries) {
    if (entry.is_directory()) continue;
    // A flag file that can be deleted belongs to no running engine.
    if (!platform::DeleteFile(folder + entry.name).ok()) continue;
    // "<session>.<pid>": the session name may itself hold dots.
    const size_t dot = entry.name.rfind('.');
    const std::string session = entry.name.substr(0, dot);
    std::int64_t pid = 0;
    if (dot != std::string::npos && ParseIniInteger(entry.name.substr(dot + 1), &pid) && pid > 0) {
      engine::t_run_status record;
      record.session_name = session;
      record.state = engine::RunState::kFinished;
      record.process_id = static_cast<std::uint32_t>(pid);
      // The end record clears the gone engine's row and running entry, as if it had reported
      // itself.
      HandleStatus(record);
    }
    const std::string upper = AsciiUpper(session);
    // Neither the daily run nor a restore is offered again: a restore
    // repeated later could put old files over newer ones.
    if (upper == "VEK_DELETE" || upper == "RESTORE" || upper == "VEK_RESTORE") continue;
    // Each session name is offered once per check, matched with case.
    if (std::any_of(runs.begin(), runs.end(), [&](const UnfinishedRun& r) { return r.session == session; })) continue;
    UnfinishedRun run;
    run.session = session;
    run.command_line = engine_path() + " " + session;
    // The flag file's last write time stands as the run's last start.
    run.last_start = platform::LocalFromUnixNs(entry.last_write_ns);
    runs.push_back(std::move(run));
  }
  if (runs.empty()) return;
  // Runs that neither the observer nor a viewer offers are only logged.
  if (OfferUnfinished(runs)) return;
  const std::string text = UnfinishedRunsMessage(runs);
  WriteMessage(text, MessageType::kError);
  platform::WriteEventLog(kServiceName, platform::EventType::kWarning, 0, text);
}

void MonitorService::CheckGoneRuns() {
  const std::int64_t now = clock_->NowUnixNs();
  // A pid is gone when it has been silent for kSilentRunMs (turned into nanoseconds) and its
  // process no longer exists; pid 0 never counts.
  auto silent_and_gone = [&](std::uint32_t pid) {
    if (pid == 0) return false;
    auto heard = last_heard_.find(pid);
    if (heard != last_heard_.end() && now - heard->second < kSilentRunMs * 1000000) return false;
    return !platform::ProcessExists(static_cast<int>(pid));
  };
  std::vector<engine::t_run_status> ended;
  for (const Running& run : running_) {
    if (run.pid <= 0 || !silent_and_gone(static_cast<std::uint32_t>(run.pid))) continue;
    engine::t_run_status record;
    record.session_name = run.session;
    record.process_id = static_cast<std::uint32_t>(run.pid);
    ended.push_back(record);
  }
  for (const RunRow& row : rows_.rows()) {
    if (!silent_and_gone(row.record.process_id)) continue;
    // A row whose pid already came from running_ is not ended twice.
    if (std::any_of(ended.begin(), ended.end(),
                    [&row](const engine::t_run_status& r) { return r.process_id == row.record.process_id; })) {
      continue;
    }
    engine::t_run_status record;
    record.session_name = row.record.session_name;
    record.process_id = row.record.process_id;
    ended.push_back(record);
  }
  // Each as if its engine had reported its end; the row keeps its user.
  for (engine::t_run_status& record : ended) {
    record.state = engine::RunState::kFinished;
    auto user = row_users_.find(record.process_id);
    HandleStatus(record, user != row_users_.end() ? user->second : 0u);
  }
}

bool MonitorService::OfferUnfinished(const std::vector<UnfinishedRun>& runs) {
  // The observer is tried first; otherwise the administrator viewer that attached last gets the
  // offer, and offered_ keeps it for the reply.
  if (observer_->OfferUnfinished(runs)) return true;
  // The window of the administrator who attached last offers them.
  for (auto viewer = viewers_.rbegin(); viewer != viewers_.rend(); ++viewer) {
    if (!viewer->control) continue;
    offered_ = runs;
    offer_viewer_ = viewer->window.pid;
    Post(viewer->window.pid, kViewOffer, EncodeOffer(runs));
    return true;
  }
  return false;
}

std::string UnfinishedRunsMessage(const std::vector<UnfinishedRun>& runs) {
  std::string text = "Since last check VEKMonitor found unfinished sessions:\r\n";
  for (const UnfinishedRun& run : runs) {
    text += run.session + " (last start " + MonitorTimeText(run.last_start) + ")\r\n";
  }
  text += "They were not started again.";
  return text;
}

// Only checked runs start, through StartCommand, so they do not enter running_ and never hold
// their session back.
void MonitorService::RunUnfinished(const std::vector<UnfinishedRun>& runs) {
  for (const UnfinishedRun& run : runs) {
    if (!run.checked) continue;
    StartCommand(run.command_line, platform::ProcessPriority::kNormal, run.session, AccountForm::kWholeAsUser);
  }
}

}  // namespace vek::service
