// The FTP store editor's rules, without a window: its task from position.vek
// and its running flag, the remote list, the selected items and their
// options, FTP sessions of sessions.vek, the restore location handed to the
// restore options through restore.vek, and the FTP log.
//
// Hand-over with the configuration application (position.vek in the
// sessions folder):
//   [Temp] "Sesname"   the session to open; missing: "New"
//   [Temp] "Restore"   "Yes": pick a restore location instead
//   [Temp] "FTPpath"   the last FTP location; its host is the text before
//                      the first "/"
//   [General] "ftp"    1 while an editor runs, 0 once it has closed
//   [General] "ftpPID" the process id of the editor that set "ftp"; a flag
//                      whose process has gone counts as 0, so an editor that
//                      crashed never blocks the next one.
//
// An FTP session (sessions.vek, a section whose name ends in "_FTP"), in
// the order it is written:
//   FTPHost=host:port  FTPpassword=-=enciphered=-...  Items Number=n
//   AddFTP=0|1  Account1=user
//   then per item N: AccountN ItemN ItemSizeN ItemDateN SubN NotUpdateN
//   NotBackupN AutoN BinaryN ASCIIN
// The password is kept enciphered as "SmtpPass" is (a value written by
// older versions in clear is still read), and the file is then for root and
// the administrators only. The engine logs in with the credential store's
// password of "Account1".
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ftp_listing.h"
#include "platform/clock.h"
#include "platform/regional.h"
#include "platform/status.h"

namespace vek::ftpedit {

inline constexpr std::string_view kWindowCaption = "VEK - FTP Session";
inline constexpr std::string_view kFtpSuffix = "_FTP";
inline constexpr std::string_view kNewSession = "New";
inline constexpr std::string_view kAnonymous = "anonymous";
inline constexpr std::string_view kDefaultPort = "21";
inline constexpr std::string_view kPasswordPlaceholder = "-= you wish =-";
inline constexpr std::string_view kMsgFillFields = "Fill all fields for Connection: Host,Port,User Name !";
inline constexpr std::string_view kMsgOneFolder = "You need to select only one folder to restore to";
inline constexpr std::string_view kSaveAsPrompt = "Enter a name for this session:";
inline constexpr std::string_view kSaveAsTitle = "Save Session";
inline constexpr std::string_view kCurrentDirectoryLabel = "Current Directory:";
inline constexpr std::string_view kItemTempSection = "FTPTemp";
inline constexpr std::string_view kSelectMask = "Select mask...";
inline constexpr std::size_t kMaxSessionNameLength = 50;

// ---------------------------------------------------------------------------
// Start-up and the running flag.

enum class EditorMode { kSession, kRestorePick };

struct EditorTask {
  std::string session;  // "New" when none was named
  EditorMode mode = EditorMode::kSession;
  std::string host;     // the host part of "FTPpath" (may carry ":port")
};

EditorTask ReadEditorTask(const std::string& position_path);
// Sets "ftp" = 1 with this process's id.
Status MarkEditorRunning(const std::string& position_path, int pid);
// Sets "ftp" = 0 (and forgets the id).
Status MarkEditorClosed(const std::string& position_path);
// Whether an editor runs: "ftp" is not 0 and its process is still there.
bool FtpEditorRunning(const std::string& position_path);

// The configuration application's start of the editor (program folder
// followed by "\VekFtp.exe"): refused with kErrorAlreadyExists while one
// runs; otherwise [Temp] gets the task ("Sesname", or "Restore" = "Yes" and
// "FTPpath"), the editor is started and [Temp] is erased again once the
// editor has read it (it has set its running flag), or after `wait_ms`.
// The editor's process id.
struct EditorStart {
  std::string session;    // session mode: the session to open ("" for New)
  bool restore = false;   // restore-pick mode
  std::string ftp_path;   // restore-pick mode: the last FTP location
};
Result<int> StartFtpEditor(const std::string& program_folder, const std::string& sessions_folder,
                           const EditorStart& start, int wait_ms = 10000);

// ---------------------------------------------------------------------------
// The FTP log: more than 200 lines lose their first 50 before the next line
// is added.
class FtpLog {
 public:
  void Add(std::string line);
  const std::deque<std::string>& lines() const { return lines_; }

 private:
  std::deque<std::string> lines_;
};

// "Current Directory:" text: a folder longer than 60 characters becomes ".."
// and its last 21 characters, cut to start at a "/".
std::string ShortCurrentDirectory(std::string_view folder);

// ---------------------------------------------------------------------------
// The remote list.

struct RemoteRow {
  bool up = false;  // the first row, leading to the parent folder
  engine::FtpListingEntry entry;
};

// The "up" row, then one row per entry; in restore-pick mode folders only.
std::vector<RemoteRow> RemoteRows(const std::vector<engine::FtpListingEntry>& entries, EditorMode mode);

enum class RemoteColumn { kName, kSize, kTime, kType };
// Sorts by a column (the "up" row stays first). Sizes compare by bytes with
// folders before files, times by date.
void SortRemoteRows(std::vector<RemoteRow>* rows, RemoteColumn column, bool ascending,
                    const platform::CivilTime& now, const platform::RegionalSettings& regional);

// "/a" + "b" = "/a/b"; "/" + "b" = "/b".
std::string JoinRemote(std::string_view folder, std::string_view name);
// The folder a folder row leads to from `current`: a link's target (after
// "->"; relative to `current` unless absolute), else current + name.
std::string FolderOfRow(const RemoteRow& row, std::string_view current);

// ---------------------------------------------------------------------------
// Selected items.

enum class TransferMode { kAuto, kBinary, kAscii };

struct ItemOptions {
  bool subfolders = true;  // "Sub"
  bool update = true;      // "NotUpdate" = "Yes": the box "Do not Update" unchecked
  bool backup = true;      // "NotBackup" = "Yes": the box "Do not Backup" unchecked
  TransferMode mode = TransferMode::kBinary;
  bool operator==(const ItemOptions&) const = default;
};

struct SelectedItem {
  std::string path;  // remote file path, or folder path + "/*.*" (or "/" + mask name)
  std::string size_text;
  std::string date_text;
  ItemOptions options;
  bool operator==(const SelectedItem&) const = default;
};

// The item path of a listed entry in folder `pwd`: pwd + "/" + trimmed name,
// "/*.*" after a folder, a leading "/" dropped from "//".
std::string ItemPathOf(std::string_view pwd, const engine::FtpListingEntry& entry);
bool IsFolderItem(const SelectedItem& item);

// Adds the chosen entries of folder `pwd` (an equal path is not added twice).
// In restore-pick mode only one folder may be picked: the message to show
// when one is already there (or several are chosen), else empty.
std::string AddEntries(std::vector<SelectedItem>* items, std::string_view pwd,
                       const std::vector<engine::FtpListingEntry>& chosen, EditorMode mode);

// The path with its last part (after the last "/") replaced by a mask name.
std::string PathWithMask(std::string_view path, std::string_view mask);

// [FTPTemp] of the item dialog's "&Apply": per row N (1-based) Sub<N>,
// NotUpdate<N>, NotBackup<N>, Auto<N>, Binary<N>, ASCII<N> and "Mask" = the
// path. The configuration application reads "Mask" back.
Status WriteItemTemp(const std::string& sessions_path, const std::vector<int>& rows, const ItemOptions& options,
                     std::string_view path);
Status EraseItemTemp(const std::string& sessions_path);

// ---------------------------------------------------------------------------
// FTP sessions.

struct FtpSessionData {
  std::string host;
  std::string port = std::string(kDefaultPort);
  std::string user = std::string(kAnonymous);
  std::string password;  // in clear
  bool add_ftp = false;
  std::vector<SelectedItem> items;
};

// "New" and every [General] Session<i> whose name contains "_FTP".
std::vector<std::string> SessionChoices(const std::string& sessions_path);
// Fails when the section is missing.
Status LoadFtpSession(const std::string& sessions_path, std::string_view name, FtpSessionData* session);
// Writes the session (section erased first, keys in order), adding a new name
// to [General], in one write.
Status WriteFtpSession(const std::string& sessions_path, std::string_view name, const FtpSessionData& session);

// "Save as": asks for names until one may be used. `ask_name` gives the typed
// text or nullopt (dialog cancelled); `ask_overwrite` answers the question
// about an existing name; `tell` shows a message. The name gets "_FTP"; the
// typed part is cut so that the whole stays within 50 characters, before
// the existing names are compared (a cut name never overwrites another
// session unasked).
enum class Answer { kYes, kNo, kCancel };
struct SaveAsPrompts {
  std::function<std::optional<std::string>()> ask_name;
  std::function<Answer(const std::string& question)> ask_overwrite;
  std::function<void(const std::string& message)> tell;
};
std::optional<std::string> ChooseSessionName(const std::string& sessions_path, const SaveAsPrompts& prompts);
// Session "<name>" already exists, overwrite it?
std::string OverwriteQuestion(std::string_view name);

// ---------------------------------------------------------------------------
// Restore-pick mode.

// host + the first item's path up to its last "/" (a trailing "/" removed).
std::string PickedLocation(std::string_view host_text, std::string_view item_path);

// Writes restore.vek: [FTPRestoreLocations] "AddFTP", "FTPCurLocation",
// FTPLocation<k+1>, "FTPLocationsNumber" = k+1; [FTPDate] the files of the
// picked folder (name and date text) and "ItemCount". Fails (writing
// nothing) without host or item.
Status ApplyRestorePick(const std::string& restore_path, std::string_view host_text,
                        const std::vector<SelectedItem>& items, bool add_ftp,
                        const std::vector<engine::FtpListingEntry>& files_of_pick);

}  // namespace vek::ftpedit
