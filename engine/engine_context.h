// The run context: everything one engine run knows, created at start and
// passed to every step. Facilities that tests replace (clock, registry) come
// from the caller.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/log_unit.h"
#include "engine/restore_request.h"
#include "engine/run_status.h"
#include "engine/session_reader.h"
#include "engine/store_guard.h"
#include "engine/work_list.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/window_messages.h"

namespace vek::engine {

class FtpSession;  // ftp_transfer.h

// How a run is asked to stop. The flag is set by the registry poll and by
// the "STOP-COPY" window message; copy_cancel is handed to the file copy as
// its cancel flag, read by the copy workers while the run's thread sets it.
struct StopState {
  bool stop = false;
  std::atomic<bool> copy_cancel{false};
};

// Totals of the current run, reported through the status record.
struct RunCounters {
  std::uint64_t scanned = 0;
  std::uint64_t new_files = 0;
  std::uint64_t updated = 0;
  std::uint64_t deleted = 0;
  std::uint64_t size_kb = 0;
  std::uint64_t rate_kb_per_second = 0;
  std::vector<std::string> retry_list;
  // The Current-tree path each file of the retry list was to be copied to.
  std::unordered_map<std::string, std::string> retry_store_paths;
};

struct EngineContext {
  // Facilities.
  const platform::Clock* clock = nullptr;
  platform::Registry* registry = nullptr;
  MonitorLink* monitor = nullptr;                 // null: no records are sent
  platform::MessageWindow* window = nullptr;      // the hidden window; null when it could not be made

  // Identity and places.
  std::string session_name;        // the name in effect (changed by the self-backup and restore)
  std::string status_name;         // the name given at start, carried by every status record
  std::string program_folder;      // without a trailing "\"
  std::string sessions_folder;     // with a trailing "\"
  std::string logs_folder;         // with a trailing "\"
  std::string host_label;
  platform::CivilTime run_start;   // names the completion marker
  int process_id = 0;
  bool nt_family = true;

  // Settings.
  GeneralSettings general;
  SessionSettings session;
  WorkList work_list;
  std::optional<RestoreRequest> restore;  // the request of a restore run

  // Run state.
  bool success = true;             // false once an error fails the run
  bool no_copy_errors = true;      // false once a copy or move fails
  bool drive_check_failed = false; // set by the log header
  RunCounters counters;
  StopState stop;
  std::vector<std::string> shares_to_disconnect;
  std::shared_ptr<FtpSession> ftp;  // from FTP connect to the end of the run
  std::string flag_file;           // the flag file the run holds; empty when none
  // The store lock, once a pass has taken it. A backup pass lets it go at
  // its end unless the run keeps it for more store work (the clean-up).
  StoreLock store_lock;
  bool keep_store_lock = false;
  // The clean-up's marker: held from the clean-up's start to the end of the
  // folder size refresh that follows it, so that a killed clean-up is
  // repaired by the next run like a killed backup.
  RunMarker clean_up_marker;

  SessionLog log;

  // Asks the registry whether this run is to stop; the answer is kept in
  // stop.stop (a request, once seen, stays). Called between files, so the
  // registry is read at most once per kStopPollInterval, and at once after a
  // status record has reached a monitor (whose stop request answers what it
  // was shown).
  bool PollStop();
  // Handles the window messages that are waiting. The file copy calls this
  // at the start of every copy and after every chunk; the window is looked
  // at most once per kMessagePumpInterval, so a run over many small files
  // does not ask for messages once per file.
  void PumpMessages();
  // Sends a record with the counters of the run, the given state and folder
  // text (a trailing "\" is removed).
  void SendStatus(RunState state, std::string_view folder = "");
  // The record after a file (state 0, or 2 in a restore): sent for the first file after
  // ShowNextFile and whenever kProgressInterval has passed since the last
  // record; otherwise left out, as the next record carries the totals
  // anyway. A monitor thus sees every item start and current totals, while
  // a run over many small files does not wait for it once per file.
  void SendFileProgress(std::string_view folder, RunState state = RunState::kBackup);
  // The next file's record is sent whatever the pace (an item begins).
  void ShowNextFile() { last_record_.reset(); }
  // Sends a start or end notice: the state, the name and the process id only.
  void SendNotice(RunState state);

 private:
  using SteadyTime = std::chrono::steady_clock::time_point;
  bool Sent(const t_run_status& status);

  std::optional<SteadyTime> last_stop_poll_;
  std::optional<SteadyTime> last_pump_;
  bool record_since_poll_ = false;
  std::optional<SteadyTime> last_record_;
};

inline constexpr std::chrono::milliseconds kStopPollInterval{50};
inline constexpr std::chrono::milliseconds kProgressInterval{50};
inline constexpr std::chrono::milliseconds kMessagePumpInterval{10};

// What the run's marker in the store says about the run (its log, session,
// flag file and the first folder level of its sources).
RunMarkerFacts MarkerFactsOf(const EngineContext& ctx);
// Who the run is, for the store lock's file.
StoreLockHolder StoreLockHolderOf(const EngineContext& ctx);

// The registry stop request: "Monitor_Stop" true and "Monitor_StopID" equal
// to `process_id`. A value that cannot be read counts as no request.
bool StopRequested(platform::Registry& registry, int process_id);

}  // namespace vek::engine
