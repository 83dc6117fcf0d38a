/*
 * Finds the system service's monitor window and keeps a viewer attached to it, mirroring the
 * service's state and rows and passing on this desktop's commands. Create builds the viewer and
 * then a message window whose callback hands every incoming message to Handle. Connect attaches or
 * re-attaches, Send delivers commands, and Lost clears the mirrored state whenever the service is
 * gone. Handle acts only while connected and only on messages from the attached service's process.
 * It defers message boxes, offers and show requests through settings_.later so that the service's
 * send is answered first.
 */
#include "service/monitor_viewer.h"

#include "engine/run_status.h"
#include "platform/process.h"

namespace vek::service {

std::optional<platform::WindowHandle> FindServiceMonitor() {
  for (platform::WindowHandle& window : platform::FindWindows(engine::kMonitorClass, engine::kMonitorCaption,
                                                              platform::WindowOwners::kOwnUserAndRoot)) {
    // Takes only a root-owned window of another process, so this process's own monitor window is
    // never taken for the service; the handle is moved out of the temporary list.
    if (window.owner_uid == 0 && window.pid != platform::CurrentProcessId()) return std::move(window);
  }
  return std::nullopt;
}

MonitorViewer::MonitorViewer(Settings settings) : settings_(std::move(settings)) {
  // The member default observer stands in, so observer_ is never null and every callback is made
  // without checks.
  observer_ = settings_.observer != nullptr ? settings_.observer : &default_observer_;
  // Without a deferral function, callbacks run at once inside the message handler.
  if (!settings_.later) settings_.later = [](std::function<void()> callback) { callback(); };
}

Result<std::unique_ptr<MonitorViewer>> MonitorViewer::Create(Settings settings) {
  std::unique_ptr<MonitorViewer> viewer(new MonitorViewer(std::move(settings)));
  // The callback keeps a raw pointer: window_ is owned by the viewer, so the window and its
  // callback end with it, and returning the unique_ptr does not move the object.
  MonitorViewer* raw = viewer.get();
  // Messages from this user and root only: nobody else can tell the
  // windows what the service does.
  auto window = platform::MessageWindow::Create(
      kViewerClass, engine::kMonitorCaption,
      [raw](std::uint32_t id, std::string_view bytes) { raw->Handle(id, bytes); });
  // On failure the viewer is destroyed while connected_ is still false, so its destructor sends no
  // detach.
  if (!window.ok()) return window.status();
  viewer->window_ = std::move(*window);
  return viewer;
}

MonitorViewer::~MonitorViewer() {
  if (connected_) {
    platform::SendCopyData(service_, kViewerDetach, "", settings_.timeout_ms, platform::WindowOwners::kOwnUserAndRoot);
  }
}

bool MonitorViewer::Connect() {
  // While connected, the attach goes to the known handle with no new search; a restarted service
  // is found only after a failed send has run Lost, on the next call.
  std::optional<platform::WindowHandle> service = connected_ ? service_ : FindServiceMonitor();
  if (!service) {
    Lost();
    return false;
  }
  const Status sent =
      platform::SendCopyData(*service, kViewerAttach, "", settings_.timeout_ms, platform::WindowOwners::kOwnUserAndRoot);
  // A service busy with a long task is still there.
  if (sent.ok() || (connected_ && sent.code() == platform::kErrorTimeout)) {
    service_ = *service;
    connected_ = true;
    // A service that had said it stops but answers again counts as running.
    ended_ = false;
    return true;
  }
  Lost();
  return false;
}

void MonitorViewer::Lost() {
  // Read before state_ is reset, because the reset clears paused; the observer hears of a pause
  // change only if it was paused.
  const bool was_paused = state_.paused;
  connected_ = false;
  state_ = ViewerState();
  rows_ = RunRows();
  observer_->RowsChanged();
  if (was_paused) observer_->PausedChanged(false);
}

Status MonitorViewer::Send(std::uint32_t data_id, const std::string& data) {
  if (!connected_) return Status::Error(platform::kErrorInvalidWindowHandle, "the service does not run");
  const Status sent =
      platform::SendCopyData(service_, data_id, data, settings_.timeout_ms, platform::WindowOwners::kOwnUserAndRoot);
  // Only an invalid handle drops the connection; timeouts and other errors are returned but keep
  // it.
  if (sent.code() == platform::kErrorInvalidWindowHandle) Lost();
  return sent;
}

Status MonitorViewer::RequestStop(int process_id) { return Send(kControlStopRun, std::to_string(process_id)); }

void MonitorViewer::RunUnfinished(const std::vector<UnfinishedRun>& runs) {
  std::string names;
  for (const UnfinishedRun& run : runs) {
    // Only checked runs, each ended by CRLF: checked sessions "a" and "b" give "a\r\nb\r\n"; with
    // none checked an empty string is still sent.
    if (run.checked) names += run.session + "\r\n";
  }
  Send(kControlRunUnfinished, names);
}

void MonitorViewer::Handle(std::uint32_t data_id, std::string_view bytes) {
  // Only the service attached to speaks here.
  if (!connected_ || window_->current_sender().pid != service_.pid) return;
  switch (data_id) {
    case kViewState: {
      const bool was_paused = state_.paused;
      state_ = DecodeViewerState(bytes);
      if (state_.paused != was_paused) observer_->PausedChanged(state_.paused);
      observer_->RowsChanged();
      // Each state message re-arms the minute callback, whether or not anything changed.
      observer_->MinuteArmed();
      break;
    }
    case kViewRows:
      rows_ = RunRows();
      // The full list replaces the rows; only whole records are decoded, so bytes worth two and a
      // half records give two records, and undecodable records are skipped.
      for (std::size_t at = 0; at + engine::kRunStatusSize <= bytes.size(); at += engine::kRunStatusSize) {
        if (auto record = engine::DecodeRunStatus(bytes.substr(at, engine::kRunStatusSize))) rows_.Update(*record);
      }
      observer_->RowsChanged();
      break;
    case kViewRecord:
      if (auto record = engine::DecodeRunStatus(bytes)) {
        rows_.Update(*record);
        // A finished run is updated first and then removed from the rows.
        if (record->state == engine::RunState::kFinished) rows_.Drop(record->process_id);
        observer_->RowsChanged();
      }
      break;
    case kViewMessage: {
      // The first line is the caption and the rest the text; a message without a newline is
      // dropped. Both are copied because the deferred callback can run after Handle returns.
      const std::size_t line = bytes.find('\n');
      if (line == std::string_view::npos) break;
      std::string caption(bytes.substr(0, line));
      std::string text(bytes.substr(line + 1));
      settings_.later([this, caption, text] { observer_->ShowMessage(text, caption); });
      break;
    }
    case kViewOffer: {
      std::vector<UnfinishedRun> runs = DecodeOffer(bytes);
      // The command line uses the program folder of the last state message, which is empty before
      // any state has arrived.
      for (UnfinishedRun& run : runs) run.command_line = program_folder() + "\\vek.exe " + run.session;
      settings_.later([this, runs] {
        // Declining the offer tells the service to cancel the unfinished runs.
        if (!observer_->OfferUnfinished(runs)) CancelUnfinished();
      });
      break;
    }
    case kViewShow: settings_.later([this] { observer_->ShowRequested(); }); break;
    case kViewEnd:
      // Set before Lost, which leaves ended_ alone, so ended() stays true until a later successful
      // Connect.
      ended_ = true;
      Lost();
      break;
    default: break;
  }
}

}  // namespace vek::service
