// The session log and the run history.
//
// The log is the text file logs folder + run log name + ".log". Every line is
// written by opening the file (creating it and its folder when missing),
// appending the line and a line end, and closing it again, so the log can be
// read while the run goes on.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/status.h"

namespace vek::engine {

struct EngineContext;

inline constexpr std::string_view kLogLineEnd = "\r\n";

class SessionLog {
 public:
  SessionLog() = default;
  explicit SessionLog(std::string logs_folder) : logs_folder_(std::move(logs_folder)) {}

  void set_logs_folder(std::string logs_folder) { logs_folder_ = std::move(logs_folder); }

  // Starts a run log: "yyyy-mm-dd hhnnss <session>" from the clock's time,
  // which becomes the log's start time. The name is one no other run has:
  // the log file is claimed by creating it, and when a run of the same
  // session that started in the same second holds it already (or `taken`
  // says the name is in use elsewhere, such as a History folder), the run
  // waits for the next second.
  void OpenRunLogName(const platform::Clock& clock, std::string_view session,
                      const std::function<bool(std::string_view)>& taken = {});

  // Appends one line (an empty text writes an empty line). Lines written
  // before a run log name is opened are dropped.
  Status WriteLine(std::string_view text) const;

  bool is_open() const { return !run_log_name_.empty(); }
  const std::string& run_log_name() const { return run_log_name_; }
  const platform::CivilTime& start_time() const { return start_time_; }
  const std::string& logs_folder() const { return logs_folder_; }
  // The log file; "" before a run log name is opened.
  std::string path() const;

 private:
  std::string logs_folder_;  // with a trailing "\"
  std::string run_log_name_;
  platform::CivilTime start_time_;
};

// histories.vek: [Names] "Last_Log" = the run log name and "Type" of its
// section. A failure to write is ignored (the run's outcome is in the log).
void WriteRunHistoryType(const EngineContext& ctx, int type);

// The log of a run that ends before any item: the backup header, an empty
// line, `message`, an empty line, the disk line, an empty line, and a history
// entry of Type 0. Used for an unreadable session and a failed FTP
// connection.
// `detail`, when given, is written on the line after the message (why it
// failed).
void WriteFailedRunLog(EngineContext& ctx, std::string_view message, std::string_view detail = {});

}  // namespace vek::engine
