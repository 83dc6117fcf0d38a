// The FTP side of a run: the connection of an FTP session (FtpConnect and
// FtpDisconnect in passes.h), its checked commands and detail lines, and the
// backup of FTP items into the store.
//
// Store map: remote folder /pub/docs of host ftp.a.b is kept below
// "-=FTP=-\ftp.a.b\pub\docs\" in the Current, History and Database trees.
//
// A download is written under a temporary name in its Current folder and
// renamed over the Current copy only when complete; the copy it replaces
// moves into the run's History folder (and is recorded in the index) only
// after the new one has arrived whole. A failed download therefore leaves
// the earlier copy where it was and never a partial file.
//
// Remote names are not trusted: an entry whose name holds "/", "\" or a
// control character (or is not UTF-8) is skipped with "Name not supported,
// skipped: <remote path>", and a link is followed only when its target
// lies inside the item's folder and is not a folder above the link itself
// ("Symbolic link skipped: <remote path>"). Nothing is ever written outside
// the store's map of the server.
//
// Settings (sessions.vek, the session's section first, then [General]):
//   "FTPTLS"     "Try" (default): encrypt with AUTH TLS, checking the
//                server's certificate; a password is sent only that way, so a
//                server without TLS is refused unless the login is anonymous
//                ("anonymous" or "ftp", which go in plain text when the server
//                offers no TLS); "Require": refuse a server without TLS
//                whatever the login; "Off": never ask for TLS (the password
//                goes in clear).
//   "FTPCAFile"  a file of further trusted certificates (PEM), for servers
//                whose certificate no public authority signed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ini.h"
#include "engine/engine_context.h"
#include "engine/file_step.h"
#include "engine/ftp_client.h"
#include "engine/ftp_listing.h"
#include "engine/store.h"
#include "engine/tracking_log.h"
#include "platform/regional.h"

namespace vek::engine {

// "FTPTLS" and "FTPCAFile" of the session's section (else [General]) put
// into `server`; every program that logs in to a session's server uses them.
void ReadFtpSecuritySettings(const IniFile& sessions, const std::string& section, FtpServer* server);

// The run's FTP state, from connect to disconnect (EngineContext::ftp).
class FtpSession {
 public:
  explicit FtpSession(EngineContext& ctx);

  // Logs in to "host[:port]" with the account's user name and password; an
  // empty password is sent as two blanks.
  bool Connect(const std::string& host_text, const std::string& account);
  void Disconnect();

  // A checked command's outcome: a failure adds "Command FAILURE" and sets
  // the failure flag for the rest of the run. Returns status.ok().
  bool Check(const Status& status);
  // Adds each command's milliseconds to the run's operation time.
  void Timed(double ms);
  void Detail(std::string line) { detail_lines_.push_back(std::move(line)); }

  // The entries of a remote folder (absolute, "/" for the top): the change
  // of folder and LIST are checked. nullopt when either failed.
  std::optional<std::vector<FtpListingEntry>> List(const std::string& folder);

  FtpClient& client() { return client_; }
  const std::string& host() const { return host_; }
  bool add_ftp() const { return add_ftp_; }
  bool failed() const { return failed_; }
  // Why Connect failed, in a line for the log (never with the password);
  // empty after a success.
  const std::string& connect_failure() const { return connect_failure_; }
  const std::vector<std::string>& detail_lines() const { return detail_lines_; }
  // Where each command's milliseconds go; by default nowhere.
  void set_time_sink(std::function<void(double)> sink) { time_sink_ = std::move(sink); }

 private:
  EngineContext& ctx_;
  FtpClient client_;
  std::string host_;
  bool add_ftp_ = false;
  bool failed_ = false;
  std::string connect_failure_;
  std::vector<std::string> detail_lines_;
  std::function<void(double)> time_sink_;
};

// What the backup of one FTP item works with; pointers owned by the pass.
struct FtpItemEnv {
  EngineContext* ctx = nullptr;
  const StoreLayout* layout = nullptr;
  StoreFileOps* ops = nullptr;
  TrackingLog* tracking = nullptr;
  BackupTally* tally = nullptr;
  std::function<bool(std::string_view)> is_excluded;  // may be empty
  ItemOptions options;
  bool subfolders = false;  // Sub<q> is "Yes"
  platform::RegionalSettings regional;
};

// Backs up one item of an FTP session: a folder tree ("/pub/docs/*.txt",
// the mask cut to 5 characters) or every file of the item's folder whose
// name contains the item's file name.
void BackUpFtpItem(const FtpItemEnv& env, const std::string& item);

// The mask of an item: the text from its "*", at most 5 characters, trimmed.
std::string FtpItemMask(std::string_view item);

// A remote path with "." and ".." resolved ("/a/./b/../c" -> "/a/c");
// nullopt when ".." climbs above the top.
std::optional<std::string> NormalRemotePath(std::string_view path);

// True when a remote entry name may be stored: valid UTF-8 without control
// characters, "/" or "\", and not "." or "..".
bool SafeRemoteName(std::string_view name);

}  // namespace vek::engine
