// The run context: everything one engine run knows, created at start and
// passed to every step. Facilities that tests replace (clock, registry) come
// from the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/log_unit.h"
#include "engine/run_status.h"
#include "engine/session_reader.h"
#include "engine/work_list.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/window_messages.h"

namespace vek::engine {

// How a run is asked to stop. The flag is set by the registry poll and by
// the "STOP-COPY" window message; copy_cancel is handed to the file copy as
// its cancel flag.
struct StopState {
  bool stop = false;
  volatile bool copy_cancel = false;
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

  // Run state.
  bool success = true;             // false once an error fails the run
  bool no_copy_errors = true;      // false once a copy or move fails
  bool drive_check_failed = false; // set by the log header
  RunCounters counters;
  StopState stop;
  std::vector<std::string> shares_to_disconnect;

  SessionLog log;

  // Asks the registry whether this run is to stop; the answer is kept in
  // stop.stop (a request, once seen, stays).
  bool PollStop();
  // Handles the window messages that are waiting (the file copy calls this).
  void PumpMessages();
  // Sends a record with the counters of the run, the given state and folder
  // text (a trailing "\" is removed).
  void SendStatus(RunState state, std::string_view folder = "");
  // Sends a start or end notice: the state, the name and the process id only.
  void SendNotice(RunState state);
};

// The registry stop request: "Monitor_Stop" true and "Monitor_StopID" equal
// to `process_id`. A value that cannot be read counts as no request.
bool StopRequested(platform::Registry& registry, int process_id);

}  // namespace vek::engine
