// Local accounts: logging a user on with a password (PAM), starting programs
// as that user, and who owns a file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace vek::platform {

// The PAM service the product logs users on with: /etc/pam.d/vek.
inline constexpr std::string_view kPamServiceName = "vek";
inline constexpr std::string_view kPamServiceFolder = "/etc/pam.d";
// Its contents: the system's password check and account check, nothing else.
inline constexpr std::string_view kPamServiceText =
    "# VEK - Vektorium: logs the run-as accounts of scheduled sessions on.\n"
    "@include common-auth\n"
    "@include common-account\n";

// Writes the PAM service file into `folder` (normally kPamServiceFolder),
// replacing it atomically.
Status WritePamServiceFile(std::string_view host_folder);
// Removes it again; a file that is not there is no error.
Status RemovePamServiceFile(std::string_view host_folder);

// A user who has logged on: what a process needs to run as that user.
struct LogonToken {
  std::string name;
  unsigned uid = 0;
  unsigned gid = 0;
  std::vector<unsigned> groups;  // supplementary groups, the primary one included
  std::string home;
  std::string shell;
  // The environment the user's programs start with: the PAM environment,
  // HOME, USER, LOGNAME, SHELL, a standard PATH, and the layer's own
  // VEK_SYSTEM_ROOT, TZ and LANG of the caller.
  std::vector<std::string> environment;
};

// Logs the user on through the PAM service "vek": password check, then
// account check (expired or locked accounts fail). A domain that is empty,
// "." or the computer name means a local account; any other domain is passed
// on as "DOMAIN\user", the form directory services (winbind) use.
// kErrorLogonFailure (1326) when the logon is refused, with PAM's reason.
// Only root can log other users on.
Result<LogonToken> LogonUser(std::string_view user, std::string_view domain, std::string_view password);

// The file's owner and permissions, without following a symbolic link.
struct FileOwner {
  unsigned uid = 0;
  unsigned gid = 0;
  unsigned mode = 0;  // permission bits (07777)
  bool is_link = false;
  bool is_directory = false;
  bool is_regular = false;
};
Result<FileOwner> GetFileOwner(std::string_view windows_path);

// Reads a regular file without following a link in its last component, and
// reports its owner as seen on the open file (so the owner checked is the
// owner of the bytes read). Files over max_bytes fail with kErrorInvalidData.
struct OwnedBytes {
  std::string bytes;
  FileOwner owner;
};
Result<OwnedBytes> ReadFileWithOwner(std::string_view windows_path, std::size_t max_bytes);

// Name of a user id; the decimal id when it has no name.
std::string UserNameOf(unsigned uid);

// The names of the people's accounts of this system (user ids from 1000 on,
// without "nobody"), sorted: what an administrator picks a logon account from.
std::vector<std::string> ListLocalUsers();

}  // namespace vek::platform
