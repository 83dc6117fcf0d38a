// What the session list and the session editor of vekconfig edit: the
// sessions of "sessions.vek", one session's items, options, exclude and force
// lists, and the naming, saving and deleting rules. No window toolkit here:
// the windows show these models and forward commands to them.
//
// Every operation opens the settings file, changes it and closes it again
// (one atomic write per operation); nothing is held open between them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/status.h"

namespace vek::config {

inline constexpr std::string_view kSessionsFileName = "sessions.vek";
inline constexpr std::string_view kTemplateSession = "-=default=-";
inline constexpr std::string_view kDefaultAccountName = "-=default=-";
inline constexpr std::string_view kUntitledSession = "VEK_Untitled";
inline constexpr std::string_view kRestoreSession = "VEK_Restore";
inline constexpr std::string_view kNewSessionCaption = "-=New=-";
inline constexpr std::string_view kOutlookShadowSession = "-=OutlookShadow=-";
inline constexpr std::string_view kSessionItemPrefix = "session: ";
inline constexpr std::string_view kSelectAccount = "Select account...";
inline constexpr std::string_view kKeepAll = "9999999";
inline constexpr std::string_view kUndefinedEntry = "-=undefined=-";
inline constexpr std::string_view kDefaultPopupMessage =
    "Session \"%session%\" ended, %scanned% files scanned and %updated% files updated.";
// The address edit's text until the user types one.
inline constexpr std::string_view kPlaceholderEmail = "name@example.com";
inline constexpr std::size_t kMaxSessionNameLength = 50;

// Messages of the session list and editor.
inline constexpr std::string_view kMsgBadSessionName =
    "Session name cannot contain \"space\" and any of the following characters: \\/:*?\"<>|";
inline constexpr std::string_view kMsgEmptySessionName = "You must enter a Session name";
inline constexpr std::string_view kMsgReservedSessionName = "You cannot use this session name";
inline constexpr std::string_view kMsgSessionInItself =
    "Session cannot be executed within the same session. Cannot save session !";
inline constexpr std::string_view kMsgAddSessionToItself = "Session cannot be excuted within the same session.";
inline constexpr std::string_view kMsgCannotDeleteTemplate = "You cannot delete -=default=- session!";
inline constexpr std::string_view kMsgNoSessionSelected = "No sessions selected. Select session from list!";
inline constexpr std::string_view kMsgOutlookShadow = "OutlookShadow session cannot be edited.";
inline constexpr std::string_view kMsgFtpSession = "FTP sessions cannot be edited outside the FTP form.";
inline constexpr std::string_view kMsgEntryExists = "item already exist, please Edit instead of Add";
inline constexpr std::string_view kMsgForbiddenMask = "Forbidden characters in file mask. Changes ignored!";
inline constexpr std::string_view kMsgNotInteger = "This is not a valid integer value";
inline constexpr std::string_view kMsgSelectLogFolder = "Select folder to save log!";
std::string SessionExistsQuestion(std::string_view name);    // Session "x" already exists, overwrite it?
std::string DeleteSessionQuestion(std::string_view name);    // Are you sure you want to delete session ...
std::string SaveChangesQuestion(std::string_view name);      // Save changes to session x?

// The fourteen sub-items of a row, in list order; each is the text of the
// session key named in kItemColumnKeys.
enum Column : int {
  kSub = 0, kAccount, kKeep, kUpdate, kBackup, kHidden, kRemoveArchive, kNotAccess,
  kDates, kBefore, kAfter, kSize, kMin, kMax, kColumnCount
};
inline constexpr std::array<std::string_view, kColumnCount> kItemColumnKeys = {
    "Sub", "Account", "Keep", "NotUpdate", "NotBackup", "HiddenFiles", "RemoveArchive",
    "NotAccess", "Dates", "Before", "After", "Size", "Min", "Max"};
inline constexpr std::array<std::string_view, kColumnCount + 1> kItemColumnCaptions = {
    "Path", "Subs", "Account", "Numbers of copies to keep", "Update", "Backup", "Hidden and System files",
    "Remove Archive", "Not Accessible", "Dates", "Before", "After", "Size", "Min", "Max"};

// One row of the item list, with the values the item dialog keeps beside
// the columns (dates and sizes of the limits, "All" and "None").
struct SessionItem {
  std::string path;
  std::array<std::string, kColumnCount> columns;
  std::string before_date, before_time, after_date, after_time;
  std::string size_min, size_max;  // digits followed by "Byte", "KB", "MB" or "GB"
  std::optional<int> all, none;    // 1 = checked

  // A new row for a path: a folder row ("Yes") or a file row ("No").
  static SessionItem Make(std::string path, bool subfolders);
  // A row running another session: "session: " + name, empty sub-items.
  static SessionItem ForSession(std::string_view session_name);
  bool IsSessionRow() const;  // the caption names another session
  bool Paused() const { return columns[kBackup] == "No"; }
  bool operator==(const SessionItem&) const = default;
};

struct SessionOptions {
  bool save_log = false, save_log_error = false;
  std::string save_log_to;
  bool print_log = false, print_log_error = false;
  bool send_email = false, send_email_error = false;
  bool beep = false, beep_error = false;
  bool dont_save_local = false;
  std::string send_to_email{kPlaceholderEmail};
  bool send_message = false, send_message_error = false;
  std::string send_this_message{kDefaultPopupMessage};
  std::string run_before, run_after;
  std::string run_as_user{kSelectAccount};
  bool run_as_user_bool = false, disconnect_after = false, check_accessed_date = false;
  bool run_on_error = false, multi_instance = false;
  std::vector<std::string> computers;  // SendMessageTo<i>
  bool operator==(const SessionOptions&) const = default;
};

// A session as the editor holds it between loading and saving.
struct Session {
  std::vector<SessionItem> items;
  std::vector<std::string> excludes, forces;
  bool excludes_changed = false, forces_changed = false;  // set by the options dialog
  SessionOptions options;
};

// A row of the session list.
struct SessionListRow {
  std::string name, last_run, status, last_modified;
};

// "Status" of the list for a session's "Type".
std::string StatusText(std::int64_t type);

// The listed sessions: [General] Session1 .. Session<"Sessions Number">,
// without empty names, "VEK_Untitled" and "-=default=-".
std::vector<SessionListRow> ListSessions(std::string_view sessions_path);
// Every [General] Session<N> name, also the template (for the duplicate
// check and the schedule editor).
std::vector<std::string> AllSessionNames(std::string_view sessions_path);

// Loads a session (empty name: the template). Fails, leaving *session
// untouched, when the section is missing.
Status LoadSession(std::string_view sessions_path, std::string_view name, Session* session);

// The answer to a typed session name: the message to show, or none when the
// name may be used. *name is cut to its first 50 characters.
enum class NameCheck { kOk, kRefusedAskAgain, kRefused };
struct NameVerdict {
  NameCheck check = NameCheck::kOk;
  std::string message;
};
NameVerdict CheckSessionName(std::string* name);
// Whether a [General] Session<N> equals the name, ignoring letter case.
bool SessionNameTaken(std::string_view sessions_path, std::string_view name);

enum class SaveKind { kExisting, kNew };
// Writes the session under `name`: the section rewritten in the order the
// engine and older tools expect; a new name is added to [General]. Refuses a
// session that contains itself (kMsgSessionInItself). `now` stamps
// "LastModified". A "_FTP" session keeps its other keys: only the item flags
// and paths are rewritten.
Status SaveSession(std::string_view sessions_path, std::string_view name, const Session& session, SaveKind kind,
                   const platform::CivilTime& now);

// Deletes a session: its section, its [General] entry with the others
// renumbered from 1, and the jobs of schedule.vek that start it.
Status DeleteSession(std::string_view sessions_path, std::string_view schedule_path, std::string_view name);

// The lists of [GeneralExclude] (what "&Reset" of the options dialog puts back).
void ReadGeneralLists(std::string_view sessions_path, std::vector<std::string>* excludes,
                      std::vector<std::string>* forces);

// Adds "session: <other>" to the items, refused for the session itself.
Status AddSessionRow(Session* session, std::string_view current_name, std::string_view other);
// Exclude and force lists: adds a trimmed entry unless already listed.
Status AddListEntry(std::vector<std::string>* list, std::string_view entry);
// Whether a file mask may be used (none of < > | \ / :).
bool MaskAllowed(std::string_view mask);
// "Any Path before" of the add-file dialog.
std::string AnyPathBefore(std::string_view entry);
// "include sub folders" of the add-file dialog.
std::string IncludeSubFolders(std::string_view entry);
// The row for a path added from a browser: a folder becomes folder\*.*.
SessionItem ItemForPath(std::string_view path, bool is_folder);
// Keep count of the dialog's number box: wraps 10000000 to 0 and -1 to 9999999.
std::int64_t WrapKeepCount(std::int64_t value);

}  // namespace vek::config
