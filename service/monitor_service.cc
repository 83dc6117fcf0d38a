#include "service/monitor_service.h"

#include <algorithm>
#include <cstdio>

#include "common/ini.h"
#include "common/places.h"
#include "common/security.h"
#include "engine/names.h"
#include "engine/run.h"
#include "platform/files.h"
#include "platform/notify.h"
#include "platform/system.h"
#include "platform/text.h"

namespace vek::service {
namespace {

std::string DateNumberText(const platform::CivilTime& t) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d%02d%02d", t.year, t.month, t.day);
  return text;
}

bool DayMatches(std::int64_t days_of_month, std::int64_t days_of_week, const platform::CivilTime& today) {
  if (days_of_month == 0 && days_of_week == 0) return true;
  if ((days_of_week >> platform::DayOfWeek(today)) & 1) return true;
  return ((days_of_month >> (today.day - 1)) & 1) != 0;
}

}  // namespace

MonitorObserver::~MonitorObserver() = default;
bool MonitorObserver::ShowMessage(std::string_view, std::string_view) { return false; }
bool MonitorObserver::OfferUnfinished(const std::vector<UnfinishedRun>&) { return false; }
bool MonitorObserver::UnfinishedDialogOpen() const { return false; }

MonitorService::MonitorService(ServiceSettings settings) : settings_(std::move(settings)) {
  registry_ = settings_.registry != nullptr ? settings_.registry : &platform::Registry::Default();
  clock_ = settings_.clock != nullptr ? settings_.clock : &platform::SystemClock();
  if (!settings_.uptime_ms) settings_.uptime_ms = [] { return platform::SystemUptimeMs(); };
  observer_ = settings_.observer != nullptr ? settings_.observer : &default_observer_;
  service_account_ = platform::UserName() == "root";
  while (!settings_.program_folder.empty() && settings_.program_folder.back() == '\\') {
    settings_.program_folder.pop_back();
  }
  sessions_folder_ = SessionsFolder(*registry_, settings_.program_folder, WriteBack::kYes);
  log_ = std::make_unique<MonitorLog>(settings_.program_folder, sessions_folder_, *clock_);
  RemoteRequests::Settings remote;
  remote.program_folder = settings_.program_folder;
  remote.sessions_folder = sessions_folder_;
  remote.clock = clock_;
  remote.report = [this](const std::string& text) { WriteMessage(text, MessageType::kError); };
  remote_ = std::make_unique<RemoteRequests>(std::move(remote));
}

MonitorService::~MonitorService() { Destroy(); }

Status MonitorService::Start(platform::EventLoop& loop) {
  loop_ = &loop;
  if (settings_.create_window) {
    auto window = platform::MessageWindow::Create(
        engine::kMonitorClass, engine::kMonitorCaption,
        [this](std::uint32_t id, std::string_view bytes) { HandleCopyData(id, bytes); },
        platform::MessageSenders::kAnyUser);
    if (!window.ok()) return window.status();
    window_ = std::move(*window);
    platform::MessageWindow* raw = window_.get();
    loop.WatchReadable(raw->fd(), [raw] { raw->Poll(0); });
  }
  WriteMessage(kStartedMessage, MessageType::kInformation);
  WriteStopFile(0);
  tick_timer_ = loop.SetTimer(kTickInterval, [this] { Tick(); });
  purge_timer_ = loop.SetTimer(kPurgeInterval, [this] { PurgeStarted(); });
  ReadDeleteSettings();
  registry_->WriteBool(platform::Hive::kLocalMachine, platform::kKey180, "Monitor_On", true);
  registry_->WriteBool(platform::Hive::kLocalMachine, platform::kKey180, "Monitor_Stop", false);
  started_up_ = true;
  return Status::Ok();
}

void MonitorService::Stop() {
  if (!started_up_) return;
  WriteMessage(kStoppedMessage, MessageType::kInformation);
  Destroy();
}

void MonitorService::Destroy() {
  if (!started_up_) return;
  started_up_ = false;
  WriteStopFile(1);
  registry_->WriteBool(platform::Hive::kLocalMachine, platform::kKey180, "Monitor_On", false);
  registry_->WriteBool(platform::Hive::kLocalMachine, platform::kKey180, "Monitor_Stop", false);
  if (loop_ != nullptr) {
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

void MonitorService::Pause() {
  if (paused_ || !started_up_) return;
  WriteMessage(kPausedMessage, MessageType::kInformation);
  loop_->KillTimer(tick_timer_);
  tick_timer_ = 0;
  paused_ = true;
  observer_->PausedChanged(true);
}

void MonitorService::Continue() {
  if (!paused_ || !started_up_) return;
  WriteMessage(kContinuedMessage, MessageType::kInformation);
  tick_timer_ = loop_->SetTimer(kTickInterval, [this] { Tick(); });
  paused_ = false;
  observer_->PausedChanged(false);
}

void MonitorService::WriteMessage(std::string_view text, MessageType type, LogonFailure logon) {
  // Failures of the message log are not reported: there is nowhere left to
  // report them.
  log_->Write(text, type, logon);
}

bool MonitorService::ShowMessage(std::string_view text, std::string_view caption) {
  if (observer_->ShowMessage(text, caption)) return true;
  WriteMessage(text, MessageType::kError);
  platform::WriteEventLog(kServiceName, platform::EventType::kError, 0, text);
  return false;
}

void MonitorService::ReadDeleteSettings() {
  const IniFile sessions(sessions_folder_ + std::string(engine::kSessionsFile));
  delete_session_time_ = sessions.ReadInteger("General", kDeleteSessionTimeKey, kDefaultDeleteSessionTime);
  last_delete_start_ = sessions.ReadString("General", kLastDeleteStartKey, "19800101");
}

void MonitorService::Tick() {
  const platform::CivilTime now = clock_->NowLocal();
  if (armed_ || now.second * 1000 + now.millisecond <= 49999) return;
  armed_ = true;
  if (loop_ != nullptr) {
    loop_->KillTimer(minute_timer_);
    minute_timer_ = loop_->SetTimer(kMinuteTimerInterval, [this] { MinuteTimer(); });
  }
  observer_->MinuteArmed();
  if (remote_->pending()) remote_->Import();
  CheckUnfinishedRuns();
  ReadDeleteSettings();
  remote_->Import();
}

void MonitorService::MinuteTimer() {
  if (loop_ != nullptr) loop_->KillTimer(minute_timer_);
  minute_timer_ = 0;
  armed_ = false;
  RunSchedulingCheck(clock_->NowLocal());
}

void MonitorService::PurgeStarted() {
  const std::int64_t now = platform::MillisecondsOfDay(clock_->NowLocal());
  std::erase_if(started_, [now](const std::string& key) {
    std::int64_t slot = 0;
    if (!ParseIniInteger(std::string_view(key).substr(0, key.find('_')), &slot)) return true;
    return slot + 600000 < now || now < slot;
  });
}

bool MonitorService::InRunning(std::string_view session) const {
  return std::any_of(running_.begin(), running_.end(),
                     [session](const std::string& s) { return EqualsIgnoreCase(s, session); });
}

void MonitorService::RemoveFromRunning(std::string_view session) {
  auto it = std::find_if(running_.begin(), running_.end(),
                         [session](const std::string& s) { return EqualsIgnoreCase(s, session); });
  if (it != running_.end()) running_.erase(it);
}

void MonitorService::RunSchedulingCheck(const platform::CivilTime& now) {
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
    if (schedule.ReadString(job, kPauseKey, "") == "Yes") continue;
    const bool day_match = DayMatches(days_of_month, days_of_week, now);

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
    std::int64_t slot = job_time;
    while (true) {
      bool started_now = false;
      const std::string key = std::to_string(slot) + "_" + job;
      if (t - slot >= 0 && t - slot <= 59000 && DayMatches(days_of_month, days_of_week, now) &&
          std::find(started_.begin(), started_.end(), key) == started_.end() &&
          (multi_instance || !InRunning(session))) {
        started_.push_back(key);
        StartSession(session, platform::ProcessPriority::kNormal);
        started_now = true;
      }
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

  if (today != last_delete_start_ && t - delete_session_time_ >= 0 && t - delete_session_time_ <= 59000) {
    IniFile(sessions_path).WriteString("General", kLastDeleteStartKey, today);
    last_delete_start_ = today;
    StartSession(engine::kDeleteSession, platform::ProcessPriority::kNormal);
  }
  busy_ = false;
}

bool MonitorService::StartSession(std::string_view session, platform::ProcessPriority priority) {
  running_.push_back(std::string(session));
  if (StartCommand(engine_path() + " " + std::string(session), priority, session, AccountForm::kSplit)) return true;
  // A run that never started will not report its end: it leaves the
  // running list at once, so the session is not held back for good.
  RemoveFromRunning(session);
  return false;
}

bool MonitorService::StartCommand(const std::string& command_line, platform::ProcessPriority priority,
                                  std::string_view session, AccountForm form) {
  LaunchRequest request;
  request.command_line = command_line;
  request.priority = priority;
  request.account = ResolveRunAsAccount(sessions_folder_, session, form, [this] {
    ShowMessage(kMonitorSecurityInvalidText, kSecurityErrorCaption);
  });
  const Status status = settings_.launcher->Start(request);
  if (status.ok()) {
    platform::WriteEventLog(kServiceName, platform::EventType::kInformation, 0, "Started: " + command_line);
    return true;
  }
  if (status.code() == kErrorLogonFailure) {
    WriteMessage(std::string(kNotStartedMessage) + MonitorTimeText(clock_->NowLocal()), MessageType::kError,
                 LogonFailure::kYes);
  } else {
    WriteMessage(std::string(kNotStartedMessage) + MonitorTimeText(clock_->NowLocal()) + "\r\n" + command_line +
                     "\r\n" + status.message(),
                 MessageType::kError);
  }
  return false;
}

void MonitorService::HandleCopyData(std::uint32_t data_id, std::string_view bytes) {
  if (bytes.starts_with(kShowCommand)) {
    observer_->ShowRequested();
    return;
  }
  if (std::optional<engine::t_run_status> record = engine::DecodeRunStatus(bytes)) HandleStatus(*record);
}

void MonitorService::HandleStatus(const engine::t_run_status& record) {
  rows_.Update(record);
  if (record.state == engine::RunState::kFinished) {
    platform::WriteEventLog(kServiceName, platform::EventType::kInformation, 0,
                            "Ended: " + record.session_name + " (process " + std::to_string(record.process_id) + ")");
    RemoveFromRunning(record.session_name);
    rows_.Drop(record.process_id);
  }
  observer_->RowsChanged();
}

NextJob MonitorService::NextSession() const {
  return FindNextJob(ReadScheduleJobs(sessions_folder_ + std::string(kScheduleFileName)), clock_->NowLocal());
}

Status MonitorService::RequestStop(int process_id) {
  registry_->WriteBool(platform::Hive::kLocalMachine, platform::kKey180, "Monitor_Stop", true);
  registry_->WriteInteger(platform::Hive::kLocalMachine, platform::kKey180, "Monitor_StopID",
                          static_cast<std::uint32_t>(process_id));
  std::optional<platform::WindowHandle> engine_window =
      platform::FindWindow(engine::kEngineWindowClass, engine::kEngineWindowTitle, process_id);
  if (!engine_window) {
    ShowMessage(kProcessNotFoundMessage, "Error!");
    return Status::Error(kErrorInvalidParameter, std::string(kProcessNotFoundMessage));
  }
  std::string message(engine::kStopCopyMessage);
  message.resize(kStopMessageSize, '\0');
  // The engine takes the message at its next copy; the registry request
  // covers the time between copies, so the service does not wait long.
  platform::SendCopyData(*engine_window, 0, message, 500);
  return Status::Ok();
}

void MonitorService::CheckUnfinishedRuns() {
  if (observer_->UnfinishedDialogOpen()) return;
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
      HandleStatus(record);
    }
    const std::string upper = AsciiUpper(session);
    // Neither the daily run nor a restore is offered again: a restore
    // repeated later could put old files over newer ones.
    if (upper == "VEK_DELETE" || upper == "RESTORE" || upper == "VEK_RESTORE") continue;
    if (std::any_of(runs.begin(), runs.end(), [&](const UnfinishedRun& r) { return r.session == session; })) continue;
    UnfinishedRun run;
    run.session = session;
    run.command_line = engine_path() + " " + session;
    run.last_start = platform::LocalFromUnixNs(entry.last_write_ns);
    runs.push_back(std::move(run));
  }
  if (runs.empty()) return;
  if (observer_->OfferUnfinished(runs)) return;
  std::string text = "Since last check VEKMonitor found unfinished sessions:\r\n";
  for (const UnfinishedRun& run : runs) {
    text += run.session + " (last start " + MonitorTimeText(run.last_start) + ")\r\n";
  }
  text += "They were not started again.";
  WriteMessage(text, MessageType::kError);
  platform::WriteEventLog(kServiceName, platform::EventType::kWarning, 0, text);
}

void MonitorService::RunUnfinished(const std::vector<UnfinishedRun>& runs) {
  for (const UnfinishedRun& run : runs) {
    if (!run.checked) continue;
    StartCommand(run.command_line, platform::ProcessPriority::kNormal, run.session, AccountForm::kWholeAsUser);
  }
}

}  // namespace vek::service
