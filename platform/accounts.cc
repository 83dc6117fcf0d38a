/*
 * Logs users on through PAM, and reads account and file ownership data from the system user
 * database and file metadata. LogonUser gives PAM a conversation callback that answers prompts
 * from a PamReply. Once PAM succeeds, it builds a LogonToken from the passwd entry, the group list
 * and a fixed environment. File paths arrive in Windows form and are turned into host paths before
 * any lstat or open. ReadFileWithOwner takes the owner from the same descriptor it reads.
 */
#include "platform/accounts.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "platform/text.h"

namespace vek::platform {
namespace {

// The answers Converse gives, held on LogonUser's stack for the whole PAM session.
struct PamReply {
  std::string user;
  std::string password;
};

// Answers PAM's prompts: the password for hidden prompts, the user name for
// shown ones; messages are dropped (nothing waits for a person).
int Converse(int count, const pam_message** messages, pam_response** responses, void* data) {
  const auto* reply = static_cast<const PamReply*>(data);
  // PAM takes ownership of the array and of each resp and releases them with free, so they come
  // from calloc and strdup. Calloc leaves the entries of unanswered messages null.
  auto* answers = static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
  if (answers == nullptr) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    const char* text = nullptr;
    switch (messages[i]->msg_style) {
      case PAM_PROMPT_ECHO_OFF: text = reply->password.c_str(); break;
      case PAM_PROMPT_ECHO_ON: text = reply->user.c_str(); break;
      default: break;
    }
    if (text != nullptr) {
      answers[i].resp = ::strdup(text);
      if (answers[i].resp == nullptr) {
        // When a copy fails, the answers made so far are released, since PAM receives nothing to
        // free.
        for (int j = 0; j < i; ++j) std::free(answers[j].resp);
        std::free(answers);
        return PAM_BUF_ERR;
      }
    }
  }
  *responses = answers;
  return PAM_SUCCESS;
}

std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

Result<FileOwner> OwnerFromStat(const struct stat& st) {
  FileOwner owner;
  owner.uid = st.st_uid;
  owner.gid = st.st_gid;
  owner.mode = st.st_mode & 07777;
  owner.is_link = S_ISLNK(st.st_mode);
  owner.is_directory = S_ISDIR(st.st_mode);
  owner.is_regular = S_ISREG(st.st_mode);
  return owner;
}

}  // namespace

Status WritePamServiceFile(std::string_view host_folder) {
  // An empty result means no drive maps the host folder.
  const std::string windows = ToWindowsPath(std::string(host_folder) + "/" + std::string(kPamServiceName));
  if (windows.empty()) return Status::Error(kErrorPathNotFound, "no drive holds " + std::string(host_folder));
  return WriteFileAtomic(windows, kPamServiceText, 0644);
}

Status RemovePamServiceFile(std::string_view host_folder) {
  const std::string windows = ToWindowsPath(std::string(host_folder) + "/" + std::string(kPamServiceName));
  // A folder with no drive, or a missing file, counts as already removed.
  if (windows.empty() || !FileExists(windows)) return Status::Ok();
  return DeleteFile(windows);
}

Result<LogonToken> LogonUser(std::string_view user, std::string_view domain, std::string_view password) {
  std::string login(user);
  if (!domain.empty() && domain != "." && !EqualsIgnoreCase(domain, ComputerName())) {
    login = std::string(domain) + "\\" + std::string(user);
  }
  if (login.empty()) return Status::Error(kErrorLogonFailure, "logon failure: no user name");
  PamReply reply{login, std::string(password)};
  pam_conv conversation{&Converse, &reply};
  pam_handle_t* handle = nullptr;
  int rc = ::pam_start(std::string(kPamServiceName).c_str(), login.c_str(), &conversation, &handle);
  if (rc != PAM_SUCCESS) {
    return Status::Error(kErrorLogonFailure, "logon failure for " + login + ": pam_start failed");
  }
  // PAM_DISALLOW_NULL_AUTHTOK refuses accounts whose password is empty. The account check runs
  // only after the password check has passed.
  rc = ::pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  if (rc == PAM_SUCCESS) rc = ::pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  if (rc != PAM_SUCCESS) {
    // The reason is copied before pam_end, which frees the handle the text belongs to.
    std::string reason = ::pam_strerror(handle, rc);
    ::pam_end(handle, rc);
    return Status::Error(kErrorLogonFailure, "logon failure for " + login + ": " + reason);
  }
  LogonToken token;
  // pam_getenvlist returns copies the caller owns, so each string and then the list are freed
  // after copying.
  if (char** pam_env = ::pam_getenvlist(handle)) {
    for (char** e = pam_env; *e != nullptr; ++e) {
      token.environment.emplace_back(*e);
      std::free(*e);
    }
    std::free(pam_env);
  }
  ::pam_end(handle, PAM_SUCCESS);

  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it names no limit, and 16384 bytes are used then.
  std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  struct passwd pw;
  struct passwd* found = nullptr;
  if (::getpwnam_r(login.c_str(), &pw, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return Status::Error(kErrorLogonFailure, "logon failure for " + login + ": no such user");
  }
  token.name = found->pw_name;
  token.uid = found->pw_uid;
  token.gid = found->pw_gid;
  token.home = found->pw_dir != nullptr ? found->pw_dir : "/";
  token.shell = found->pw_shell != nullptr ? found->pw_shell : "/bin/sh";
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  // getgrouplist returns -1 when the array is too small and sets count to the number needed. The
  // array then grows to that number plus 64, and the call repeats.
  while (::getgrouplist(token.name.c_str(), token.gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count) + 64);
    count = static_cast<int>(groups.size());
  }
  // Trims the array to the groups actually found.
  groups.resize(static_cast<size_t>(count));
  token.groups.assign(groups.begin(), groups.end());

  // These entries come after the PAM variables in the list.
  token.environment.push_back("HOME=" + token.home);
  token.environment.push_back("USER=" + token.name);
  token.environment.push_back("LOGNAME=" + token.name);
  token.environment.push_back("SHELL=" + token.shell);
  token.environment.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
  // Each of these is copied from the calling process, and only when it is set and non-empty.
  for (const char* kept : {"VEK_SYSTEM_ROOT", "TZ", "LANG"}) {
    const std::string value = Getenv(kept);
    if (!value.empty()) token.environment.push_back(std::string(kept) + "=" + value);
  }
  return token;
}

Result<FileOwner> GetFileOwner(std::string_view windows_path) {
  Result<std::string> host = ToHostPath(windows_path);
  if (!host.ok()) return host.status();
  struct stat st;
  if (::lstat(host->c_str(), &st) != 0) return HostPathError(errno, *host, "lstat");
  return OwnerFromStat(st);
}

Result<OwnedBytes> ReadFileWithOwner(std::string_view windows_path, std::size_t max_bytes) {
  Result<std::string> host = ToHostPath(windows_path);
  if (!host.ok()) return host.status();
  // O_NOFOLLOW makes a link in the last component fail to open. O_NONBLOCK keeps a FIFO from
  // blocking the open until a writer comes, and fstat then rejects anything but a regular file.
  const int fd = ::open(host->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return HostPathError(errno, *host, "open");
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return HostPathError(err, *host, "fstat");
  }
  Result<FileOwner> owner = OwnerFromStat(st);
  // The size from fstat refuses a large file before any of it is read.
  if (!owner->is_regular || static_cast<std::size_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return Status::Error(kErrorInvalidData, *host + ": not a regular file of at most " +
                                                std::to_string(max_bytes) + " bytes");
  }
  OwnedBytes out;
  out.owner = *owner;
  char chunk[8192];
  while (true) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int err = errno;
      ::close(fd);
      return HostPathError(err, *host, "read");
    }
    if (got == 0) break;
    out.bytes.append(chunk, static_cast<size_t>(got));
    // The size is checked again while reading, since the file can grow after fstat.
    if (out.bytes.size() > max_bytes) {
      ::close(fd);
      return Status::Error(kErrorInvalidData, *host + ": larger than " + std::to_string(max_bytes) + " bytes");
    }
  }
  ::close(fd);
  return out;
}

std::string UserNameOf(unsigned uid) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  struct passwd pw;
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return found->pw_name;
  // A uid with no passwd entry, e.g. 4000000000, comes back as "4000000000".
  return std::to_string(uid);
}

std::vector<std::string> ListLocalUsers() {
  std::vector<std::string> names;
  std::string buffer(16384, '\0');
  struct passwd pw;
  struct passwd* found = nullptr;
  ::setpwent();
  while (::getpwent_r(&pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    // Keeps uids of 1000 and up, and leaves out 65534.
    if (found->pw_uid >= 1000 && found->pw_uid != 65534) names.emplace_back(found->pw_name);
  }
  ::endpwent();
  // getpwent returns entries in database order, so the names are sorted here.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vek::platform
