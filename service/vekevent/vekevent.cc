// libvekevent.so: answers whether the system event log holds an entry of a
// given source and id in a recent time window. Entries are those the
// platform layer writes (platform/notify.h): in the journal, syslog entries
// with the source as SYSLOG_IDENTIFIER and a message starting "[<id>] ";
// where no journal runs, lines of "eventlog.txt" in the system root.
//
// GetFProvider0(event id, source, k, now in minutes since 1970 UTC) returns
// 1 when such an entry lies in window k, else 0:
//   k = 1  the last hour            (now - 60 min, now]
//   k = 2  the day before that      (now - 24 h,  now - 60 min]
//   k = 3  the week before that     (now - 7 days, now - 24 h]
// The windows do not overlap, so one entry is reported once. Any other k
// finds nothing.
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/notify.h"
#include "platform/paths.h"
#include "platform/system.h"

namespace {

struct Window {
  std::int64_t from_minutes;  // exclusive
  std::int64_t to_minutes;    // inclusive
};

bool WindowOf(int k, std::int64_t now, Window* w) {
  switch (k) {
    case 1: *w = {now - 60, now}; return true;
    case 2: *w = {now - 24 * 60, now - 60}; return true;
    case 3: *w = {now - 7 * 24 * 60, now - 24 * 60}; return true;
    default: return false;
  }
}

bool InWindow(std::int64_t unix_seconds, const Window& w) {
  // Minutes are compared at second resolution: (from, to] in seconds.
  return unix_seconds > w.from_minutes * 60 && unix_seconds <= w.to_minutes * 60 + 59;
}

bool SearchJournal(int id, const std::string& source, const Window& w) {
  sd_journal* journal = nullptr;
  if (sd_journal_open(&journal, SD_JOURNAL_LOCAL_ONLY) < 0) return false;
  bool found = false;
  const std::string match = "SYSLOG_IDENTIFIER=" + source;
  const std::string prefix = "MESSAGE=[" + std::to_string(id) + "] ";
  if (sd_journal_add_match(journal, match.data(), match.size()) >= 0 &&
      sd_journal_seek_realtime_usec(journal, static_cast<std::uint64_t>(w.from_minutes) * 60000000) >= 0) {
    while (!found && sd_journal_next(journal) > 0) {
      std::uint64_t usec = 0;
      if (sd_journal_get_realtime_usec(journal, &usec) < 0) break;
      const std::int64_t seconds = static_cast<std::int64_t>(usec / 1000000);
      if (seconds > w.to_minutes * 60 + 59) break;
      if (!InWindow(seconds, w)) continue;
      const void* data = nullptr;
      size_t length = 0;
      if (sd_journal_get_data(journal, "MESSAGE", &data, &length) < 0) continue;
      found = std::string_view(static_cast<const char*>(data), length).starts_with(prefix);
    }
  }
  sd_journal_close(journal);
  return found;
}

// "<yyyy-mm-ddThh:mm:ssZ>\t<type>\t<source>\t<id>\t<text>" lines.
bool SearchFile(int id, const std::string& source, const Window& w) {
  const std::string path = vek::platform::SystemRoot() + "/" + std::string(vek::platform::kEventLogFileName);
  const std::string windows = vek::platform::ToWindowsPath(path);
  if (windows.empty()) return false;
  vek::Result<std::string> text = vek::platform::ReadWholeFile(windows);
  if (!text.ok()) return false;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string line(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    vek::platform::CivilTime t;
    char tail[2] = {};
    if (std::sscanf(line.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%1s", &t.year, &t.month, &t.day, &t.hour, &t.minute,
                    &t.second, tail) != 7) {
      continue;
    }
    const std::optional<std::int64_t> ns = vek::platform::UnixNsFromUtc(t);
    if (!ns || !InWindow(*ns / 1000000000, w)) continue;
    const size_t f1 = line.find('\t');
    const size_t f2 = f1 == std::string::npos ? f1 : line.find('\t', f1 + 1);
    const size_t f3 = f2 == std::string::npos ? f2 : line.find('\t', f2 + 1);
    const size_t f4 = f3 == std::string::npos ? f3 : line.find('\t', f3 + 1);
    if (f4 == std::string::npos) continue;
    if (line.substr(f2 + 1, f3 - f2 - 1) == source && line.substr(f3 + 1, f4 - f3 - 1) == std::to_string(id)) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int GetFProvider0(int event_id, const char* source, int k,
                                                                    int now_minutes) {
  Window w;
  if (source == nullptr || !WindowOf(k, now_minutes, &w)) return 0;
  const std::string name(source);
  const bool journal = ::access("/run/systemd/journal/socket", F_OK) == 0;
  return (journal ? SearchJournal(event_id, name, w) : SearchFile(event_id, name, w)) ? 1 : 0;
}
