#include "engine/tracking_log.h"

#include "platform/files.h"

namespace vek::engine {

std::string TrackingLogFileName(std::string_view time_text, std::string_view session_name) {
  return std::string(time_text) + " " + std::string(session_name) + " VEK Tracking Log.csv";
}

std::string QuoteTrackingText(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

std::string FormatTrackingLine(const TrackingEntry& entry) {
  return QuoteTrackingText(entry.run_id) + "," + QuoteTrackingText(entry.session) + ",#" + entry.date +
         "#,#" + entry.time + "#," + QuoteTrackingText(entry.event) + "," + QuoteTrackingText(entry.path) +
         "," + std::to_string(entry.first_size) + "," + std::to_string(entry.second_size);
}

TrackingLog::TrackingLog(std::string logs_folder, std::string session_name, const platform::Clock& clock,
                         platform::RegionalSettings regional)
    : logs_folder_(std::move(logs_folder)),
      session_(std::move(session_name)),
      clock_(&clock),
      regional_(std::move(regional)) {}

Status TrackingLog::Write(std::string_view event, std::string_view history_path, std::uint64_t size,
                          std::string_view path) {
  platform::CivilTime now = clock_->NowLocal();
  if (path_.empty()) {
    time_text_ = platform::FormatDateTime("yyyy-mm-dd hhnnss", now, regional_);
    std::string folder = logs_folder_ + std::string(kTrackLogsFolder);
    platform::SetUpFolder(folder, platform::FolderAccess::kAdministrators);
    path_ = folder + TrackingLogFileName(time_text_, session_);
  }
  TrackingEntry entry;
  entry.run_id = session_ + " " + time_text_;
  entry.session = session_;
  entry.date = platform::FormatShortDate(now, regional_);
  entry.time = platform::FormatLongTime(now, regional_);
  entry.event = std::string(event);
  entry.path = std::string(path);
  if (event == kTrackDelete) {
    entry.second_size = size;
  } else {
    entry.first_size = size;
    if (!history_path.empty()) {
      Result<platform::FileInfo> version = platform::GetFileInfo(history_path);
      if (version.ok() && !version->is_directory()) entry.second_size = version->size;
    }
  }
  gathered_ += FormatTrackingLine(entry);
  gathered_ += "\r\n";
  // Gathered entries are written in blocks of a few dozen kilobytes.
  constexpr std::size_t kGatherBytes = 64 * 1024;
  if (gather_ && gathered_.size() < kGatherBytes) return Status::Ok();
  return Flush();
}

Status TrackingLog::Flush() {
  if (gathered_.empty()) return Status::Ok();
  const std::string lines = std::move(gathered_);
  gathered_.clear();
  if (!file_.is_open()) {
    Result<platform::AppendingFile> opened = platform::AppendingFile::Open(path_);
    if (opened.ok()) file_ = std::move(*opened);
  }
  if (file_.is_open()) return file_.Append(lines);
  return platform::AppendToFile(path_, lines);
}

}  // namespace vek::engine
