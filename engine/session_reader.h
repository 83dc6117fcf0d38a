// Reading the session settings file "sessions.vek": the global options the
// engine takes at start, and one session turned into the work list with its
// named masks expanded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/work_list.h"

namespace vek::engine {

// [General] of sessions.vek and position.vek, as the engine uses them.
struct GeneralSettings {
  char backup_drive = 'c';                       // "BackupDrive", first character
  std::string shadow_folder = "c:\\outlook shadow";  // "ShadowFolder"; empty means this default
  std::string email_method = "MAPI";             // "EmailMethod"
  std::int64_t backup_percent = 80;              // "BackupPercent"
  std::int64_t history_days = 30;                // "HistoryDays"
  bool move_to_recycle = true;                   // "MoveToRecycle"
  bool close_connections = false;                // position.vek [General] "CloseConnections"
};

// sessions_folder carries its trailing "\".
GeneralSettings ReadGeneralSettings(std::string_view sessions_folder);

// Session-level values of the run (all off for the reserved special names).
struct SessionSettings {
  bool disconnect_after = false;
  bool save_log = false;
  bool save_log_error = false;
  bool send_message = false;
  bool send_message_error = false;
  bool send_email = false;
  bool send_email_error = false;
  // Kept for the settings file only: the backup walks every folder whatever
  // it says (folder access times are not kept on most Linux mounts, and
  // never tell whether a file inside changed).
  bool check_accessed_date = false;
  bool beep = false;
  bool beep_error = false;
  std::string send_to_email;
  bool print_log = false;
  bool print_log_error = false;
  bool dont_save_local = false;
  std::string save_log_to;
  std::string send_this_message;
  std::vector<std::string> message_recipients;  // SendMessageTo<i>
  std::string run_before;
  std::string run_after;
  std::string ftp_host;
  std::int64_t add_ftp = 0;
};

struct SessionReadPlaces {
  std::string program_folder;   // without a trailing "\"
  std::string sessions_folder;  // with a trailing "\"
  std::string host_label;       // for the copy-back of a missing mask file
};

// Reads session `name` into `work_list` (cleared first) and `settings`.
// Returns true when the work list holds at least one item; on true, writes
// [General] "TimesBackup" = 1.
//
// Lists are read up to their count keys with no cut at 255 entries; a count
// larger than the number of keys in the section is lowered to that number,
// since every entry needs a key of its own.
bool ReadSession(std::string_view name, const SessionReadPlaces& places, WorkList* work_list,
                 SessionSettings* settings);

// The date combination of BeforeDate/BeforeTime (and After...): the date key's
// text before its first blank, one blank, the time key's text after its first
// blank. A key without a blank gives its whole text. "" when both are empty.
std::string CombineDateAndTime(std::string_view date_text, std::string_view time_text);

}  // namespace vek::engine
