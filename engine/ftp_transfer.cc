/*
 * Backs up FTP items into the store and wraps the run's FTP connection. FtpConnect puts a new
 * FtpSession into the context and connects it; BackUpFtpItem then runs an FtpItemBackup on that
 * session. The backup either walks a masked folder tree or lists one folder for files whose names
 * contain the item's name. Each chosen file is fetched into a temporary file beside its store copy
 * and moved into place, and a replaced copy goes to a History path recorded in the folder's index.
 * Failed FTP commands pass through FtpSession::Check, which marks the run as having copy errors.
 */
#include "engine/ftp_transfer.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "common/ini.h"
#include "common/security.h"
#include "common/uMaskClass.h"
#include "engine/backup_pass.h"
#include "engine/names.h"
#include "engine/passes.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"

namespace vek::engine {
namespace {

// Used when the host text carries no ":port" part.
constexpr std::string_view kDefaultPort = "21";
// Store folders of this many characters or more end a walk; the log message calls this ">220".
constexpr std::size_t kLongStoreFolder = 221;

// Strips blanks only, not tabs. An all-blank text gives an empty view, and "  *.txt " becomes
// "*.txt".
std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// "a\b/c" -> "a/b/c" without a leading "/".
std::string RemoteRelative(std::string_view path) {
  std::string remote(path);
  for (char& c : remote) {
    if (c == '\\') c = '/';
  }
  while (!remote.empty() && remote.front() == '/') remote.erase(0, 1);
  return remote;
}

// "a/b/" becomes "/a/b", and "" becomes "/", so the root survives the trailing-slash loop.
std::string Absolute(std::string_view relative) {
  std::string folder = "/" + std::string(relative);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// Avoids "//name" when the folder is the root.
std::string JoinRemote(std::string_view folder, std::string_view name) {
  return folder == "/" ? "/" + std::string(name) : std::string(folder) + "/" + std::string(name);
}

// A value in the request's own section wins. An empty or missing one falls back to [General], so a
// section cannot set a key to empty over a General value.
std::string SettingOf(const IniFile& sessions, const std::string& section, std::string_view key) {
  std::string value = sessions.ReadString(section, key, "");
  if (value.empty()) value = sessions.ReadString("General", key, "");
  return value;
}

// Case-insensitive; any other text, empty included, means kTry.
FtpTls TlsOf(std::string_view text) {
  if (EqualsIgnoreCase(text, "Require")) return FtpTls::kRequire;
  if (EqualsIgnoreCase(text, "Off")) return FtpTls::kOff;
  return FtpTls::kTry;
}

// A temporary name for a download beside its target, unique in the process.
std::string TemporaryDownloadName() {
  // The atomic counter keeps names apart between calls within a process, and the process id keeps
  // them apart between processes.
  static std::atomic<unsigned> counter{0};
  return ".~vekftp" + std::to_string(platform::CurrentProcessId()) + "-" + std::to_string(counter++);
}

// The store names of a listing's entries (escaped where the store could
// not hold them as they are; case twins apart).
std::vector<std::string> StoreNamesOf(const std::vector<FtpListingEntry>& entries) {
  // Only names are filled in. Callers index the result by entry position, using stored[i] for
  // entries[i].
  std::vector<platform::FileInfo> names(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) names[i].name = entries[i].name;
  return StoreNames(names);
}

// Bytes a download may bring beyond its listed size (a file that grew
// since it was listed).
std::uint64_t DownloadMargin(std::uint64_t listed) { return (16u << 20) + listed / 8; }

// One FTP item of a backup.
class FtpItemBackup {
 public:
  // Holds references only, so env, its context and the session must outlive the object;
  // BackUpFtpItem uses it as a temporary.
  FtpItemBackup(const FtpItemEnv& env, FtpSession& session) : env_(env), ctx_(*env.ctx), session_(session) {}

  void Run(const std::string& item);

 private:
  // `map` is the store-relative folder matching `folder`. It ends in a backslash and grows by one
  // stored name per level.
  void Walk(const std::string& folder, const std::string& mask, const std::string& map);
  // `stored` is the entry's store name (StoreNames of its listing).
  void Download(const std::string& folder, const FtpListingEntry& entry, const std::string& stored,
                const std::string& map, BigIniFile& index);
  // Fetches a remote file into a temporary file beside `local`; its path
  // and the bytes that came on success. No more than the listed size and a
  // margin is taken.
  std::optional<std::string> Fetch(const std::string& folder, const FtpListingEntry& entry, const std::string& local,
                                   std::uint64_t* received);
  bool Usable(const std::string& folder, const FtpListingEntry& entry);
  void Log(const std::string& line) { ctx_.log.WriteLine(line); }
  void CopyError() { ctx_.no_copy_errors = false; }

  const FtpItemEnv& env_;
  EngineContext& ctx_;
  FtpSession& session_;
  // Set by Run before Walk is called; Walk follows links only to folders below it.
  std::string root_;  // the item's remote folder
};

void FtpItemBackup::Run(const std::string& item) {
  const std::string remote = RemoteRelative(item);
  const std::size_t star = remote.find('*');
  if (star != std::string::npos) {
    const std::size_t slash = remote.rfind('/', star);
    const std::string folder = slash == std::string::npos ? std::string() : remote.substr(0, slash);
    root_ = Absolute(folder);
    Walk(root_, FtpItemMask(remote), MapFtpFolder(session_.host(), folder));
    return;
  }
  // Without a star, the last part is a name fragment: "pub/readme" lists /pub and takes every file
  // whose name contains "readme" (case-sensitive), not only an exact match.
  const std::size_t slash = remote.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : remote.substr(0, slash);
  const std::string name = slash == std::string::npos ? remote : remote.substr(slash + 1);
  root_ = Absolute(folder);
  const std::string map = MapFtpFolder(session_.host(), folder);
  std::optional<std::vector<FtpListingEntry>> entries = session_.List(root_);
  if (!entries) return;
  const std::vector<std::string> stored = StoreNamesOf(*entries);
  // The database folder must exist before the index file in it is opened.
  env_.ops->CreateFolders(env_.layout->DatabaseFolder(map));
  BigIniFile index(env_.layout->IndexPath(map));
  bool found = false;
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const FtpListingEntry& entry = (*entries)[i];
    if (entry.IsFolder() || entry.name.find(name) == std::string::npos) continue;
    found = true;
    if (Usable(root_, entry)) Download(root_, entry, stored[i], map, index);
  }
  if (env_.tracking != nullptr) env_.tracking->Flush();
  index.Close();
  // An item matching no file fails the whole item, not just one copy.
  if (!found) {
    Log(item + " : File doesn`t exist!");
    ctx_.success = false;
  }
}

// Both refusals count as copy errors. The name check comes first, so an unsafe name is only ever
// logged through PrintableName.
bool FtpItemBackup::Usable(const std::string& folder, const FtpListingEntry& entry) {
  if (!SafeRemoteName(entry.name)) {
    Log("Name not supported, skipped: " + PrintableName(JoinRemote(folder, entry.name)));
    CopyError();
    return false;
  }
  if (entry.bytes > kFtpLargestFileBytes) {
    Log("Listing error, size out of range, skipped: " + JoinRemote(folder, entry.name));
    CopyError();
    return false;
  }
  return true;
}

void FtpItemBackup::Walk(const std::string& folder, const std::string& mask, const std::string& map) {
  // As for local folders: nothing below a store folder this long could be
  // stored. This also ends a walk that a server's folder loop would make
  // endless.
  if (env_.layout->CurrentFolder(map).size() >= kLongStoreFolder) {
    Log("Error copying: length of folder " + env_.layout->CurrentFolder(map) + " >220");
    CopyError();
    return;
  }
  session_.Detail("DIR in " + folder);
  std::optional<std::vector<FtpListingEntry>> entries = session_.List(folder);
  if (!entries) return;
  env_.ops->CreateFolders(env_.layout->CurrentFolder(map));
  env_.ops->CreateFolders(env_.layout->DatabaseFolder(map));
  BigIniFile index(env_.layout->IndexPath(map));
  const std::vector<std::string> stored = StoreNamesOf(*entries);
  // Subfolders are walked only after this folder's files are done and its index is closed, so no
  // parent index stays open during recursion.
  std::vector<std::size_t> folders;
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const FtpListingEntry& entry = (*entries)[i];
    if (ctx_.PollStop()) break;
    if (!Usable(folder, entry)) continue;
    if (entry.IsFolder()) {
      if (env_.subfolders) folders.push_back(i);
    } else if (NameMatch(mask, entry.name) || entry.name.find('?') != std::string::npos) {
      Download(folder, entry, stored[i], map, index);
    }
  }
  if (env_.tracking != nullptr) env_.tracking->Flush();
  index.Close();
  for (std::size_t i : folders) {
    const FtpListingEntry* entry = &(*entries)[i];
    if (ctx_.stop.stop) break;
    const std::string path = JoinRemote(folder, entry->name);
    if (entry->IsLink()) {
      // A link is followed only into the item's folder, and never to a
      // folder that holds the link (that would go round for ever).
      std::string target = std::string(Trim(std::string_view(entry->link_target).substr(2)));
      if (!target.starts_with("/")) target = JoinRemote(folder, target);
      std::optional<std::string> resolved = NormalRemotePath(target);
      const std::string inside = root_ == "/" ? "/" : root_ + "/";
      const bool ok = resolved && resolved->starts_with(inside) && *resolved != root_ &&
                      !(path + "/").starts_with(*resolved + "/");
      if (!ok) {
        Log("Symbolic link skipped: " + PrintableName(path));
        continue;
      }
    }
    // The stored name, escaped where needed, extends the store map for the next level.
    Walk(path, mask, map + stored[i] + "\\");
  }
}

std::optional<std::string> FtpItemBackup::Fetch(const std::string& folder, const FtpListingEntry& entry,
                                                const std::string& local, std::uint64_t* received) {
  // The temporary sits in the store copy's folder, so the final MoveFile stays within one folder.
  const std::string temporary = FolderOf(local) + TemporaryDownloadName();
  platform::DeleteFile(temporary);
  Result<platform::AppendingFile> file = platform::AppendingFile::Open(temporary);
  if (!file.ok()) return std::nullopt;
  bool written = true;
  bool too_long = false;
  const std::uint64_t margin = DownloadMargin(entry.bytes);
  // Saturates instead of wrapping for sizes near UINT64_MAX. A listed size of 1 MiB allows 16 MiB
  // + 128 KiB beyond it.
  const std::uint64_t limit = entry.bytes > UINT64_MAX - margin ? UINT64_MAX : entry.bytes + margin;
  *received = 0;
  // Returning false stops the transfer when the bytes pass the limit, a write fails or the copy is
  // cancelled. Each chunk is counted before it is written, so the chunk that crosses the limit is
  // never appended.
  const FtpSink sink = [&](std::string_view bytes) {
    *received += bytes.size();
    if (*received > limit) {
      too_long = true;
      return false;
    }
    written = file->Append(bytes).ok();
    ctx_.PumpMessages();
    return written && !ctx_.stop.copy_cancel;
  };
  Status got = session_.client().Get(folder, entry.name, sink);
  session_.Timed(session_.client().last_ms());
  // Closed before the checks so the temporary can then be deleted or moved.
  file->Close();
  // Command failures are reported through Check only when AddFTP is set; `got` still decides the
  // outcome below.
  if (session_.add_ftp()) session_.Check(got);
  if (too_long) {
    Log("The server sent more than the " + std::to_string(entry.bytes) + " bytes it listed for " +
        JoinRemote(folder, entry.name) + "; nothing stored");
  }
  if (!got.ok() || !written || too_long) {
    platform::DeleteFile(temporary);
    return std::nullopt;
  }
  // The listing's time, read as local time, becomes the copy's time.
  if (std::optional<platform::CivilTime> time = FtpDateTime(entry.date_text, ctx_.clock->NowLocal())) {
    if (std::optional<std::int64_t> ns = platform::UnixNsFromLocal(*time)) {
      platform::SetFileTimes(temporary, *ns, platform::kKeepTime);
    }
  }
  return temporary;
}

void FtpItemBackup::Download(const std::string& folder, const FtpListingEntry& entry, const std::string& stored,
                             const std::string& map, BigIniFile& index) {
  BackupTally& tally = *env_.tally;
  // Every offered file counts as scanned, excluded ones included.
  tally.taken = true;
  tally.item.scanned += 1;
  ctx_.counters.scanned += 1;
  const std::string remote_path = JoinRemote(folder, entry.name);
  if (env_.is_excluded && env_.is_excluded(remote_path)) return;

  const std::string current_folder = env_.layout->CurrentFolder(map);
  env_.ops->CreateFolders(current_folder);
  const std::string local = current_folder + stored;
  // Whether a store copy exists decides between a first download and an update.
  const Result<platform::FileInfo> existing = platform::GetFileInfo(local);
  // What came is what counts, whatever the listing said.
  std::uint64_t bytes = 0;
  const std::string folder_text = folder.substr(1);

  if (!existing.ok()) {
    if (session_.add_ftp() && session_.client().folder() != folder) session_.Detail("CWD  to   " + folder);
    if (session_.add_ftp()) session_.Detail("GET - " + entry.name);
    std::optional<std::string> temporary = Fetch(folder, entry, local, &bytes);
    if (!temporary || !platform::MoveFile(*temporary, local, platform::Overwrite::kYes).ok()) {
      if (temporary) platform::DeleteFile(*temporary);
      Log("Error copying: " + local + " ");
      CopyError();
      return;
    }
    // A re-added file keeps its existing version count; only a missing key starts at 0.
    if (!index.ValueExists(stored, kHistoriesNumberKey)) index.WriteInteger(stored, kHistoriesNumberKey, 0);
    tally.item.new_files += 1;
    ctx_.counters.new_files += 1;
  } else {
    // Exactly "No" leaves existing copies alone; such a file counts as scanned but not updated.
    if (env_.options.not_update == "No") return;
    // Listings give minutes only, so the store copy's time is cut to the minute before comparing.
    // An unparsable listing date counts as not later, and only Force=YES (any case) then fetches
    // the file.
    const std::optional<platform::CivilTime> remote_time = FtpDateTime(entry.date_text, ctx_.clock->NowLocal());
    platform::CivilTime local_time = platform::LocalFromUnixNs(existing->last_write_ns);
    local_time.second = 0;
    local_time.millisecond = 0;
    const bool later = remote_time && *remote_time > local_time;
    if (!later && AsciiUpper(env_.options.force) != "YES") return;
    if (session_.add_ftp()) {
      session_.Detail("CWD  to " + folder);
      session_.Detail("GET -" + folder_text);
    }
    std::optional<std::string> temporary = Fetch(folder, entry, local, &bytes);
    if (!temporary) {
      Log("Error copying: " + local + " ");
      CopyError();
      return;
    }
    // The old copy moves to a History path named for this run's log. RecordVersion runs only after
    // a successful move, so `versions` stays 0 otherwise.
    const std::string history = env_.layout->HistoryPath(ctx_.log.run_log_name(), map, stored);
    const std::uint32_t moved = env_.ops->Move(local, history);
    std::int64_t versions = 0;
    if (moved != 0) {
      // Paths of 251 characters or more get the length message instead of the move error code.
      if (local.size() < 251) {
        Log("Error moving: " + local + " (" + std::to_string(moved) + ")");
        CopyError();
      } else {
        Log("Error copying: length of file " + local + " >255");
      }
    } else {
      versions = RecordVersion(index, stored, ctx_.log.run_log_name());
    }
    if (!platform::MoveFile(*temporary, local, platform::Overwrite::kYes).ok()) {
      platform::DeleteFile(*temporary);
      Log("Error copying: " + local + " ");
      CopyError();
      return;
    }
    // FTP items keep every version unless the item sets a positive keep
    // count; the daily clean-up expires them with their History folders.
    const std::int64_t keep = KeepCount(env_.options.keep);
    // Trimming happens only with a positive, finite keep count below the recorded versions: keep 3
    // with 5 versions trims, while keep 3 with 2 versions does not.
    if (keep > 0 && keep != kKeepAll && keep < versions) {
      TrimContext trim{env_.layout, map, env_.ops, [this](const std::string& line) { Log(line); }};
      TrimVersions(index, stored, keep, trim);
    }
    tally.item.updated += 1;
    ctx_.counters.updated += 1;
  }
  // Kilobytes are whole per file, so a file under 1024 bytes adds nothing.
  tally.item.size_kb += bytes / 1024;
  ctx_.counters.size_kb += bytes / 1024;
  if (env_.tracking != nullptr) env_.tracking->Write(kTrackFtpUpdate, "", bytes, folder_text);
  // The item's total KB is divided by the transfer time measured so far; the rate is zero until
  // some time has been measured.
  const double seconds = env_.ops->transfer_ms() / 1000.0;
  ctx_.counters.rate_kb_per_second =
      seconds > 0 ? static_cast<std::uint64_t>(static_cast<double>(tally.item.size_kb) / seconds) : 0;
  ctx_.SendFileProgress(folder_text);
}

}  // namespace

// FTPTLS and FTPCAFile fall back to [General] like any setting. A CA path that cannot become a
// host path is ignored, and ca_file keeps its value.
void ReadFtpSecuritySettings(const IniFile& sessions, const std::string& section, FtpServer* server) {
  server->tls = TlsOf(SettingOf(sessions, section, "FTPTLS"));
  if (const std::string ca = SettingOf(sessions, section, "FTPCAFile"); !ca.empty()) {
    if (Result<std::string> host_path = platform::ToHostPath(ca); host_path.ok()) server->ca_file = *host_path;
  }
}

FtpSession::FtpSession(EngineContext& ctx) : ctx_(ctx) {}

bool FtpSession::Connect(const std::string& host_text, const std::string& account) {
  FtpServer server;
  std::string port = std::string(kDefaultPort);
  host_ = host_text;
  // "host:2121" is split at the first colon. Without a colon, port 21 is used; atoi gives 0 for a
  // port that is not a number.
  if (const std::size_t colon = host_text.find(':'); colon != std::string::npos) {
    host_ = host_text.substr(0, colon);
    port = host_text.substr(colon + 1);
  }
  server.host = host_;
  server.port = std::atoi(port.c_str());
  const IniFile sessions(ctx_.sessions_folder + std::string(kSessionsFile));
  // A restore reads its settings from the restore section, and a backup reads them from its own
  // session.
  const std::string section = ctx_.restore ? std::string(kRestoreSession) : ctx_.session_name;
  add_ftp_ = sessions.ReadInteger(section, "AddFTP", 0) == 1;
  ReadFtpSecuritySettings(sessions, section, &server);
  TCryptedFile credentials(ctx_.sessions_folder + std::string(kSecurityFileName));
  server.user = credentials.UserName(account);
  server.password = credentials.Password(account, [this](std::string_view line) { ctx_.log.WriteLine(line); });
  // Servers take an empty password badly; the account has none.
  if (server.password.empty()) server.password = "  ";
  const Status connected = client_.Connect(server);
  Timed(client_.last_ms());
  connect_failure_ = connected.ok() ? std::string() : connected.message();
  Detail("Connected to FTP: " + host_ + (connected.ok() ? " SUCCESS" : " FAILURE"));
  return connected.ok();
}

void FtpSession::Disconnect() {
  if (!client_.connected()) return;
  // With AddFTP, the QUIT is logged and its result goes through Check; otherwise the result is
  // dropped.
  if (add_ftp_) {
    Detail("Disconnect from FTP");
    Check(client_.Quit());
  } else {
    client_.Quit();
  }
  // For the benchmark: how the run waited for its server.
  if (const char* wanted = std::getenv("VEK_FTP_STATS"); wanted != nullptr && *wanted != '\0') {
    const FtpWaitStats& stats = client_.wait_stats();
    std::fprintf(stderr, "vek: ftp waits: operations=%llu waits=%llu unwatched=%llu longest_unwatched_ms=%.1f stalled=%llu\n",
                 static_cast<unsigned long long>(stats.performs), static_cast<unsigned long long>(stats.waits),
                 static_cast<unsigned long long>(stats.unwatched), stats.longest_unwatched_ms,
                 static_cast<unsigned long long>(stats.stalled));
  }
}

// A failed status logs "Command FAILURE", marks the session failed and clears no_copy_errors. The
// bool lets callers branch on the outcome.
bool FtpSession::Check(const Status& status) {
  if (status.ok()) return true;
  Detail("Command FAILURE");
  failed_ = true;
  // A run in which a command failed does not count as a clean success.
  ctx_.no_copy_errors = false;
  return false;
}

void FtpSession::Timed(double ms) {
  if (time_sink_) time_sink_(ms);
}

// CWD comes first, so a missing folder fails before LIST. Listings are parsed with the local clock
// for year guesses and the system regional settings for size texts.
std::optional<std::vector<FtpListingEntry>> FtpSession::List(const std::string& folder) {
  std::optional<std::vector<FtpListingEntry>> entries;
  std::string too_long;  // why a listing was refused
  Status changed = client_.Cwd(folder);
  Timed(client_.last_ms());
  if (Check(changed)) {
    Result<std::string> listing = client_.List(folder);
    Timed(client_.last_ms());
    // A listing refused for its length is remembered, so that reason is logged instead of the
    // missing-folder message.
    if (listing.status().code() == kFtpListingTooLong) too_long = listing.status().message();
    if (Check(listing.status())) {
      entries = ParseFtpListing(SplitListingLines(*listing), ctx_.clock->NowLocal(), platform::GetRegionalSettings());
    }
  }
  // Either failure clears success; only one of the two messages is written.
  if (!too_long.empty()) {
    ctx_.log.WriteLine(folder + " : Listing not read, " + too_long);
    ctx_.success = false;
  } else if (!entries) {
    ctx_.log.WriteLine(folder + " : Directory doesn' exists.");
    ctx_.success = false;
  }
  return entries;
}

void BackUpFtpItem(const FtpItemEnv& env, const std::string& item) {
  if (!env.ctx->ftp) return;
  FtpItemBackup(env, *env.ctx->ftp).Run(item);
}

std::string FtpItemMask(std::string_view item) {
  const std::size_t star = item.find('*');
  if (star == std::string_view::npos) return {};
  return std::string(Trim(item.substr(star, 5)));
}

// Resolves "." and ".." parts and repeated slashes: "/a/./b//../c" gives "/a/c", "" gives "/", and
// a ".." above the root gives nullopt.
std::optional<std::string> NormalRemotePath(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The <= also reads the last part, after the final slash or in a text with none.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string normal;
  for (std::string_view part : parts) normal += "/" + std::string(part);
  return normal.empty() ? "/" : normal;
}

bool SafeRemoteName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) return false;
  // Valid UTF-8 without control characters.
  for (std::size_t i = 0; i < name.size();) {
    // A zero length marks invalid UTF-8. Control bytes are checked on each sequence's first byte,
    // which for ASCII is the whole character.
    const std::size_t length = Utf8SequenceLength(name, i);
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (length == 0 || c < 0x20 || c == 0x7F) return false;
    i += length;
  }
  return true;
}

// The run's connection (declared in passes.h).
bool FtpConnect(EngineContext& ctx, const std::string& account) {
  // Replaces any earlier session. The new one is stored even when Connect fails, so FtpDisconnect
  // and BackUpFtpItem still find it.
  ctx.ftp = std::make_shared<FtpSession>(ctx);
  return ctx.ftp->Connect(ctx.restore ? ctx.restore->ftp_host : ctx.session.ftp_host, account);
}

void FtpDisconnect(EngineContext& ctx) {
  if (ctx.ftp) ctx.ftp->Disconnect();
}

}  // namespace vek::engine
