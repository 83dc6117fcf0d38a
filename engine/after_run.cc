/*
 * Carries out a session's after-run actions. PlanAfterRun turns the session settings and the run's
 * outcome into a plan, and RunAfterRunActions follows that plan in a fixed order: save, print,
 * message, mail, beep, delete. Save, print and mail share one ReportSender, which opens the sender
 * library on its first call and then reuses it, or gives up on it for good. Pop-up text goes
 * through ExpandMessage, which fills in %NAME% placeholders from the run's facts. Every line goes
 * through the injected log writer, and effects that reach people go through the injected services.
 */
#include "engine/after_run.h"

#include <chrono>
#include <optional>
#include <thread>

#include "common/ini.h"
#include "engine/names.h"
#include "platform/dynlib.h"
#include "platform/files.h"
#include "platform/notify.h"
#include "platform/system.h"
#include "send/veksend.h"
#include "platform/text.h"

namespace vek::engine {
namespace {

// An action runs when its setting is on and, with its "...Error" setting,
// only after a failed run.
bool Wanted(bool on, bool only_on_error, bool failed) { return on && (!only_on_error || failed); }

// Returns the text for one placeholder name, matched without regard to case. An unknown name gives
// nullopt, so ExpandMessage keeps it as written. ERRORS counts the retry list's entries.
std::optional<std::string> PlaceholderValue(std::string_view name, const AfterRunFacts& facts,
                                            const platform::RegionalSettings& regional) {
  const std::string key = AsciiUpper(name);
  const RunCounters& t = facts.totals;
  if (key == "SESSION") return facts.session_name;
  if (key == "SCANNED") return std::to_string(t.scanned);
  if (key == "NEW") return std::to_string(t.new_files);
  if (key == "UPDATED") return std::to_string(t.updated);
  if (key == "DELETED") return std::to_string(t.deleted);
  if (key == "ERRORS") return std::to_string(t.retry_list.size());
  if (key == "STARTED") return platform::FormatSystemDateTime(facts.started, regional);
  if (key == "ENDED") return platform::FormatSystemDateTime(facts.ended, regional);
  if (key == "DISKUSED") {
    return platform::FormatThousands(static_cast<std::int64_t>(facts.disk.used_kb()), regional) + " bytes";
  }
  if (key == "DISKFREE") {
    return platform::FormatThousands(static_cast<std::int64_t>(facts.disk.free_kb), regional) + " bytes";
  }
  if (key == "COPYRIGHT") return "VEK v. " + facts.file_version;
  return std::nullopt;
}

// What the save and mail lines say when the report sender cannot be loaded.
constexpr std::string_view kSenderNotLoaded = "Error: report sender not loaded";

}  // namespace

ReportSender::ReportSender(std::string library_path, LineWriter log)
    : library_path_(std::move(library_path)), log_(std::move(log)) {}

std::optional<std::string> ReportSender::Call(std::string_view from, std::string_view subject, std::string_view to,
                                              int mode, std::string_view file, int* returned) {
  // Set first, so every early return leaves -1 in `returned`.
  if (returned != nullptr) *returned = -1;
  if (!Load()) return std::nullopt;
  // Zero-filled, so a sender that writes nothing yields an empty string.
  char result[send::kResultBufferSize] = {};
  // The copies give each view the terminating NUL that the C export needs.
  const std::string from_text(from), subject_text(subject), to_text(to), file_text(file);
  const int code =
      export_(from_text.c_str(), subject_text.c_str(), to_text.c_str(), mode, file_text.c_str(), result);
  if (returned != nullptr) *returned = code;
  // Forces a terminator, so the string below never reads past the buffer whatever the export
  // wrote.
  result[sizeof result - 1] = '\0';
  return std::string(result);
}

// Tries to open the library at most once. A loaded export returns at once, and after one failure
// failed_ stops any retry, so the error line is logged only once per sender.
bool ReportSender::Load() {
  if (export_ != nullptr) return true;
  if (failed_) return false;
  Result<platform::DynamicLibrary> library = platform::DynamicLibrary::Open(library_path_);
  // A failed open carries its status into `function`, so either failure reaches the one log line
  // below.
  Result<ExportFn> function = library.ok() ? library->Function<ExportFn>("GetFProvider0")
                                           : Result<ExportFn>(library.status());
  if (!function.ok()) {
    failed_ = true;
    if (log_) log_("Cannot load the report sender: " + function.status().message());
    return false;
  }
  // The handle is kept in the member for as long as export_ may be called.
  library_ = std::move(*library);
  export_ = *function;
  return true;
}

std::string DefaultReportSenderPath() { return platform::ProgramFolder() + "libveksend.so"; }

AfterRunServices DefaultAfterRunServices(LineWriter log) {
  AfterRunServices services;
  services.report_sender = DefaultReportSenderPath();
  services.log = std::move(log);
  services.send_message = [](std::string_view to, std::string_view text) {
    return platform::MessengerSend(to, text);
  };
  services.beep = [] { platform::Beep(); };
  services.pause = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  return services;
}

// kSessionsFile is appended directly, so sessions_folder must already end with a separator, as the
// test's folder does.
std::string ReadEmailFrom(std::string_view sessions_folder, std::string_view computer_name) {
  IniFile sessions(std::string(sessions_folder) + std::string(kSessionsFile));
  std::string from = sessions.ReadString("General", "EmailFrom", "");
  return from.empty() ? "vek@" + std::string(computer_name) : from;
}

// Save also needs a destination folder, and message needs at least one recipient. delete_log
// follows dont_save_local alone, whatever the run's outcome.
AfterRunPlan PlanAfterRun(const AfterRunFacts& facts) {
  const SessionSettings& s = facts.session;
  AfterRunPlan plan;
  plan.save = !s.save_log_to.empty() && Wanted(s.save_log, s.save_log_error, facts.failed);
  plan.print = Wanted(s.print_log, s.print_log_error, facts.failed);
  plan.message = !s.message_recipients.empty() && Wanted(s.send_message, s.send_message_error, facts.failed);
  plan.mail = Wanted(s.send_email, s.send_email_error, facts.failed);
  plan.beep = Wanted(s.beep, s.beep_error, facts.failed);
  plan.delete_log = s.dont_save_local;
  return plan;
}

std::string LogSubject(const AfterRunFacts& facts) {
  std::string subject = "VEK logfile [" + facts.computer_name + "]";
  if (facts.failed) subject += " - Found Errors";
  return subject;
}

// A '%' with a closing '%' whose inner name has a value is replaced whole, and scanning resumes
// after the closing '%'; otherwise only that '%' is kept. For "%%session%", the first '%' pairs
// with the second over an empty name, so it is kept, and the second opens "session", giving
// "%Daily".
std::string ExpandMessage(std::string_view text, const AfterRunFacts& facts,
                          const platform::RegionalSettings& regional) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '%') {
      out += text[i++];
      continue;
    }
    const std::size_t close = text.find('%', i + 1);
    std::optional<std::string> value;
    if (close != std::string_view::npos) value = PlaceholderValue(text.substr(i + 1, close - i - 1), facts, regional);
    if (value) {
      out += *value;
      i = close + 1;
    } else {
      // Not a placeholder: keep the "%" and let the next one open a name.
      out += '%';
      ++i;
    }
  }
  return out;
}

void RunAfterRunActions(const AfterRunFacts& facts, const AfterRunServices& services) {
  const AfterRunPlan plan = PlanAfterRun(facts);
  const SessionSettings& s = facts.session;
  auto log = [&services](const std::string& line) {
    if (services.log) services.log(line);
  };
  // One sender serves every action, so the library is opened at most once per run.
  ReportSender sender(services.report_sender, services.log);

  if (plan.save) {
    const std::string destination = WithTrailingBackslash(s.save_log_to) + facts.run_log_name + ".log";
    std::string result;
    // The destination is only tested: a log is never the reason to log on.
    if (DrivePartListable(s.save_log_to)) {
      // Reached only when the destination can be listed. Otherwise result stays empty and the line
      // ends right after ": ".
      result = sender.Call("VEK", LogSubject(facts), destination, send::kModeSave, facts.log_path)
                   .value_or(std::string(kSenderNotLoaded));
    }
    // Logged after the copy is made, so the saved copy does not contain this line.
    log("Saving log as <" + destination + ">: " + result);
  }

  // The print result and its code are not used.
  if (plan.print) sender.Call("", "", "", send::kModePrint, facts.log_path);

  if (plan.message) {
    // Expanded once with the machine's regional settings, and the same text goes to every
    // recipient.
    const std::string text = ExpandMessage(s.send_this_message, facts, platform::GetRegionalSettings());
    for (const std::string& computer : s.message_recipients) {
      Status sent = services.send_message ? services.send_message(computer, text)
                                          : Status::Error(kErrorInvalidFunction, "no messenger");
      // Each failing recipient adds one line, which quotes the unexpanded message text.
      if (!sent.ok()) log("Error - Send message - " + s.send_this_message);
    }
  }

  if (plan.mail) {
    // Only the exact text "SMTP" selects SMTP; any other value, including lower case, mails
    // locally. When the sender is not loaded, the logged fallback runs the address bracket
    // straight into the error text.
    const int mode = facts.email_method == "SMTP" ? send::kModeSmtp : send::kModeLocalMail;
    // The sender's own line is "Result sending e-mail to <to>" and its status.
    log(sender.Call(facts.email_from, LogSubject(facts), s.send_to_email, mode, facts.log_path)
            .value_or("Result sending e-mail to <" + s.send_to_email + ">" + std::string(kSenderNotLoaded)));
  }

  // Two beeps, a half-second pause when a pause service exists, then two more. Without a beep
  // service, nothing sounds.
  if (plan.beep && services.beep) {
    services.beep();
    services.beep();
    if (services.pause) services.pause(500);
    services.beep();
    services.beep();
  }

  // Comes last, so save, print and mail have all used the log before it is deleted.
  if (plan.delete_log) platform::DeleteFile(facts.log_path);
}

}  // namespace vek::engine
