// The after-run actions of a backup run, in this order: save a copy of the
// session log, print it, send the pop-up message, mail the log, beep, and
// delete the local log of a session that keeps none.
//
// The log goes out through the report sender library (libveksend.so, export
// GetFProvider0), loaded at run time from the program folder. It is opened
// with dlopen rather than linked: every library of the product exports
// "GetFProvider0" with its own signature, and a load-time link would let
// one stand in for the other.
//
// Each action runs only when its setting is on, and when its "...Error"
// setting is on only after a failed run ("failed" means the run ended with
// errors; copy errors alone do not make it fail).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/backup_log.h"
#include "engine/destination.h"
#include "engine/engine_context.h"
#include "engine/session_reader.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/regional.h"
#include "platform/status.h"

namespace vek::engine {

// Everything the actions need to know about the run; the backup pass fills
// it after the closing lines.
struct AfterRunFacts {
  std::string session_name;
  SessionSettings session;       // the session's log, message, mail and beep settings
  std::string email_method;      // [General] "EmailMethod": "SMTP" mails by SMTP, else locally
  std::string email_from;        // sender address of the mail (ReadEmailFrom)
  std::string computer_name;
  std::string file_version;      // "FileVersion" of the engine
  std::string run_log_name;
  std::string log_path;          // the session log
  bool failed = false;           // the run ended with errors
  RunCounters totals;            // scanned, new, updated, deleted; retry list = ERRORS
  platform::CivilTime started;   // the log's start time
  platform::CivilTime ended;
  DriveFigures disk;             // the backup drive at the end
};

// The facilities the actions use; tests replace the ones that reach people.
struct AfterRunServices {
  // Windows path of the report sender library; DefaultReportSenderPath().
  std::string report_sender;
  // Appends one line to the session log.
  LineWriter log;
  // The messenger's pop-up (platform::MessengerSend by default).
  std::function<Status(std::string_view to, std::string_view text)> send_message;
  // One beep (platform::Beep by default) and a pause in milliseconds.
  std::function<void()> beep;
  std::function<void(int milliseconds)> pause;
};

// The report sender library, loaded at its first use and kept for the
// calls after it. A library that cannot be loaded is logged once.
class ReportSender {
 public:
  ReportSender(std::string library_path, LineWriter log);

  // Calls GetFProvider0; the result buffer's text ("" when the sender left
  // it untouched), or nothing when the sender could not be loaded.
  // `returned` gets the export's result, -1 when it could not be called.
  std::optional<std::string> Call(std::string_view from, std::string_view subject, std::string_view to, int mode,
                                  std::string_view file, int* returned = nullptr);

 private:
  using ExportFn = int (*)(const char* from, const char* subject, const char* to, int mode, const char* file,
                           char* result);
  bool Load();

  std::string library_path_;
  LineWriter log_;
  platform::DynamicLibrary library_;
  ExportFn export_ = nullptr;
  bool failed_ = false;
};

// The program folder's "libveksend.so".
std::string DefaultReportSenderPath();

// AfterRunServices with the defaults above and `log` as the line writer.
AfterRunServices DefaultAfterRunServices(LineWriter log);

// The sender address of mailed logs: sessions.vek [General] "EmailFrom",
// "vek@" + the computer name when missing or empty.
std::string ReadEmailFrom(std::string_view sessions_folder, std::string_view computer_name);

// Which actions a run takes.
struct AfterRunPlan {
  bool save = false;
  bool print = false;
  bool message = false;
  bool mail = false;
  bool beep = false;
  bool delete_log = false;
};
AfterRunPlan PlanAfterRun(const AfterRunFacts& facts);

// "VEK logfile [<computer>]", with " - Found Errors" after a failed run.
std::string LogSubject(const AfterRunFacts& facts);

// The pop-up text: every %NAME% whose NAME, in upper case, is SESSION,
// SCANNED, NEW, UPDATED, DELETED, ERRORS, STARTED, ENDED, DISKUSED,
// DISKFREE or COPYRIGHT is replaced; any other "%" stays as written (so
// "100%" and "%%" are kept, and an unknown %NAME% is left whole).
std::string ExpandMessage(std::string_view text, const AfterRunFacts& facts,
                          const platform::RegionalSettings& regional);

// Runs the planned actions in order, writing their lines through
// services.log.
void RunAfterRunActions(const AfterRunFacts& facts, const AfterRunServices& services);

}  // namespace vek::engine
