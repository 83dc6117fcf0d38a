/*
 * Builds tracking-log lines and the log's file name, and appends a process's entries to that file.
 * Write fixes the file path and run id on the first entry and reuses the date and time texts while
 * the clock shows the same moment. It picks which size goes in which column by event, then appends
 * the line to a buffer. Flush hands the buffer to a file kept open after its first successful
 * open, or to a one-shot append when that open fails. The destructor flushes, so buffered lines
 * reach the file when the log ends.
 */
#include "engine/tracking_log.h"

#include "platform/files.h"

namespace vek::engine {

// For example, ("2003-06-01 120000", "Daily") gives "2003-06-01 120000 Daily VEK Tracking
// Log.csv".
std::string TrackingLogFileName(std::string_view time_text, std::string_view session_name) {
  return std::string(time_text) + " " + std::string(session_name) + " VEK Tracking Log.csv";
}

namespace {

// Every quote is written twice, so Ann's becomes 'Ann''s', and an empty text becomes ''.
void AppendQuoted(std::string& out, std::string_view text) {
  out += '\'';
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  out += '\'';
}

}  // namespace

std::string QuoteTrackingText(std::string_view text) {
  std::string out;
  AppendQuoted(out, text);
  return out;
}

// Date and time are enclosed in '#' rather than quotes and are not escaped, and sizes are plain
// decimal numbers; no line end is added here.
void AppendTrackingLine(std::string& out, std::string_view run_id, std::string_view session, std::string_view date,
                        std::string_view time, std::string_view event, std::string_view path,
                        std::uint64_t first_size, std::uint64_t second_size) {
  AppendQuoted(out, run_id);
  out += ',';
  AppendQuoted(out, session);
  out += ",#";
  out += date;
  out += "#,#";
  out += time;
  out += "#,";
  AppendQuoted(out, event);
  out += ',';
  AppendQuoted(out, path);
  out += ',';
  out += std::to_string(first_size);
  out += ',';
  out += std::to_string(second_size);
}

std::string FormatTrackingLine(const TrackingEntry& entry) {
  std::string line;
  AppendTrackingLine(line, entry.run_id, entry.session, entry.date, entry.time, entry.event, entry.path,
                     entry.first_size, entry.second_size);
  return line;
}

TrackingLog::TrackingLog(std::string logs_folder, std::string session_name, const platform::Clock& clock,
                         platform::RegionalSettings regional)
    : logs_folder_(std::move(logs_folder)),
      session_(std::move(session_name)),
      clock_(&clock),
      regional_(std::move(regional)) {
  // Milliseconds ("z") may be shown by a format itself or by one it names
  // ("c", "t"); formats without those letters show seconds at most.
  const std::string formats = platform::ShortDateFormat(regional_) + platform::LongTimeFormat(regional_);
  // Both formats are searched together and letter case is ignored; a pair such as "dd/mm/yyyy" and
  // "hh:nn:ss" has none of these letters, so Write zeroes the milliseconds.
  moment_in_ms_ = formats.find_first_of("zZcCtT") != std::string::npos;
}

Status TrackingLog::Write(std::string_view event, std::string_view history_path, std::uint64_t size,
                          std::string_view path) {
  platform::CivilTime now = clock_->NowLocal();
  // Only the first entry sets the time text, folder, path and run id, so a clock that moves on
  // later never renames the file.
  if (path_.empty()) {
    time_text_ = platform::FormatDateTime("yyyy-mm-dd hhnnss", now, regional_);
    std::string folder = logs_folder_ + std::string(kTrackLogsFolder);
    platform::SetUpFolder(folder, platform::FolderAccess::kAdministrators);
    path_ = folder + TrackingLogFileName(time_text_, session_);
    run_id_ = session_ + " " + time_text_;
  }
  // With milliseconds zeroed, two entries in the same second compare equal and reuse the texts
  // already formatted.
  if (!moment_in_ms_) now.millisecond = 0;
  // An empty last_date_ forces formatting on the first entry, whatever the default last_moment_
  // holds.
  if (last_date_.empty() || now != last_moment_) {
    last_moment_ = now;
    last_date_ = platform::FormatShortDate(now, regional_);
    last_time_ = platform::FormatLongTime(now, regional_);
  }
  std::uint64_t first_size = 0;
  std::uint64_t second_size = 0;
  // Write(delete, ..., 44) gives the columns 0,44; an update of 9 bytes whose history file holds 5
  // bytes gives 9,5, and a missing or directory history path gives 9,0.
  if (event == kTrackDelete) {
    second_size = size;
  } else {
    first_size = size;
    if (!history_path.empty()) {
      Result<platform::FileInfo> version = platform::GetFileInfo(history_path);
      if (version.ok() && !version->is_directory()) second_size = version->size;
    }
  }
  AppendTrackingLine(gathered_, run_id_, session_, last_date_, last_time_, event, path, first_size, second_size);
  gathered_ += "\r\n";
  // Gathered entries are written in blocks of a few dozen kilobytes.
  constexpr std::size_t kGatherBytes = 64 * 1024;
  // Without gathering, every entry flushes at once; with gathering, the buffer is flushed only
  // when it reaches 65536 bytes.
  if (gather_ && gathered_.size() < kGatherBytes) return Status::Ok();
  return Flush();
}

Status TrackingLog::Flush() {
  if (gathered_.empty()) return Status::Ok();
  // Moving the text out and then clearing leaves gathered_ empty in a defined state, so these
  // lines are gone whether or not the write succeeds.
  const std::string lines = std::move(gathered_);
  gathered_.clear();
  // The file is opened lazily; after a failed open, each later flush tries again before falling
  // back.
  if (!file_.is_open()) {
    Result<platform::AppendingFile> opened = platform::AppendingFile::Open(path_);
    if (opened.ok()) file_ = std::move(*opened);
  }
  if (file_.is_open()) return file_.Append(lines);
  // This is the fallback: one append per flush when no file could be held open.
  return platform::AppendToFile(path_, lines);
}

}  // namespace vek::engine
