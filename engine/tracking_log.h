// The tracking log: one comma-separated line per file event of a run, in
// "<logs>\TrackLogs\<yyyy-mm-dd hhnnss> <session> VEK Tracking Log.csv",
// named after the time of the process's first entry:
//
//   '<session> <time text>','<session>',#<date>#,#<time>#,'<event>','<path>',<size1>,<size2>
//
// Texts are enclosed in single quotes; a quote inside a text is doubled, so
// a path such as "C:\Ann's\a.txt" does not end its field early.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/regional.h"
#include "platform/status.h"

namespace vek::engine {

inline constexpr std::string_view kTrackSessionStart = "session start";
inline constexpr std::string_view kTrackNew = "new";
inline constexpr std::string_view kTrackUpdate = "update";
inline constexpr std::string_view kTrackDelete = "delete";
inline constexpr std::string_view kTrackFtpUpdate = "FTP - update";
inline constexpr std::string_view kTrackEndSuccess = "session end successfully";
inline constexpr std::string_view kTrackEndCopyErrors = "session end successfully, but with copy errors";
inline constexpr std::string_view kTrackEndErrors = "session end with errors";

inline constexpr std::string_view kTrackLogsFolder = "TrackLogs\\";

// "yyyy-mm-dd hhnnss" of the first entry; the file's name is that text, a
// space, the session name and " VEK Tracking Log.csv".
std::string TrackingLogFileName(std::string_view time_text, std::string_view session_name);

// One field enclosed in single quotes, inner quotes doubled.
std::string QuoteTrackingText(std::string_view text);

struct TrackingEntry {
  std::string run_id;   // session name, a space, the time text of the file name
  std::string session;
  std::string date;     // date part of the system's date-time text
  std::string time;     // time part
  std::string event;
  std::string path;
  std::uint64_t first_size = 0;
  std::uint64_t second_size = 0;
};

// The line of an entry, without line end.
std::string FormatTrackingLine(const TrackingEntry& entry);
// The same line appended to `out`.
void AppendTrackingLine(std::string& out, std::string_view run_id, std::string_view session, std::string_view date,
                        std::string_view time, std::string_view event, std::string_view path,
                        std::uint64_t first_size, std::uint64_t second_size);

// The tracking log of one process. Not thread-safe (the engine has one thread).
class TrackingLog {
 public:
  // logs_folder ends with "\". The clock and the settings stay owned by the
  // caller and must outlive the log.
  TrackingLog(std::string logs_folder, std::string session_name, const platform::Clock& clock,
              platform::RegionalSettings regional);

  // Appends an entry, creating the folder and the file when missing (the
  // file then stays open for the log's life). For
  // every event but "delete", `size` is the first size and the second is the
  // size of the file at history_path (0 when there is none); for "delete",
  // `size` is the second size and the first is 0.
  Status Write(std::string_view event, std::string_view history_path, std::uint64_t size,
               std::string_view path);

  // The file written to; empty before the first entry.
  const std::string& path() const { return path_; }

  // From now on entries are gathered in memory and written together by
  // Flush (or by Write once many have gathered), one write for many
  // entries. A caller that gathers flushes before it writes anything that
  // says the entries' files are done (the index that records them), so a
  // run killed at any moment has the line of every file it recorded.
  void GatherEntries() { gather_ = true; }
  // Writes the gathered entries; they are dropped when the write fails.
  Status Flush();
  ~TrackingLog() { Flush(); }
  TrackingLog(TrackingLog&&) = default;
  TrackingLog& operator=(TrackingLog&&) = default;

 private:
  std::string logs_folder_;
  std::string session_;
  const platform::Clock* clock_;
  platform::RegionalSettings regional_;
  std::string time_text_;  // fixed by the first entry
  std::string run_id_;     // the session name and time_text_
  std::string path_;
  // The date and time texts of the last entry's moment, used again while
  // the clock shows the same moment: the same second, or the same
  // millisecond where the formats may show milliseconds.
  bool moment_in_ms_ = true;
  platform::CivilTime last_moment_;
  std::string last_date_;
  std::string last_time_;
  // Held open from the first entry on, so that an entry per file costs one
  // write; when it cannot be opened each entry opens the file itself.
  platform::AppendingFile file_;
  bool gather_ = false;
  std::string gathered_;
};

}  // namespace vek::engine
