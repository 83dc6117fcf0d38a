// Test fixture: a second local user (and, on request, a group), made with
// useradd/groupadd for the fixture's life and removed when it ends. Code is
// run as that user in a forked child. Tests run as root; when the user
// cannot be made, ok() is false and the test skips with a clear message.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

namespace vek::testing {

// Runs `body` in a forked child as `uid` and `gid` with no supplementary
// groups (the caller is root); the child's result, 90 when the ids could
// not be taken, 91 when it did not exit, -1 when it could not be started.
inline int RunAs(uid_t uid, gid_t gid, const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(90);
    ::_exit(body());
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 91;
}

inline std::string UniqueAccountName(const char* prefix) {
  std::random_device rd;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%06x", prefix, rd() & 0xffffff);
  return buf;
}

inline bool RunQuiet(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Tests running side by side may find the account files locked for a moment.
inline bool RunRetried(const std::string& command) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (RunQuiet(command)) return true;
    ::sleep(1);
  }
  return false;
}

// A group of its own for the fixture's life.
class TestGroup {
 public:
  TestGroup() : name_(UniqueAccountName("vekg")) {
    if (RunRetried("groupadd " + name_)) {
      struct group* gr = ::getgrnam(name_.c_str());
      if (gr != nullptr) gid_ = gr->gr_gid;
    }
  }
  ~TestGroup() {
    if (ok()) RunQuiet("groupdel " + name_);
  }
  TestGroup(const TestGroup&) = delete;
  TestGroup& operator=(const TestGroup&) = delete;
  bool ok() const { return gid_ != static_cast<gid_t>(-1); }
  const std::string& name() const { return name_; }
  gid_t gid() const { return gid_; }

 private:
  std::string name_;
  gid_t gid_ = static_cast<gid_t>(-1);
};

class TestUser {
 public:
  // `groups`: supplementary groups, comma-separated ("" for none).
  explicit TestUser(const std::string& groups = "") : name_(UniqueAccountName("vektu")) {
    std::string command = "useradd -M -N -s /usr/sbin/nologin";
    if (!groups.empty()) command += " -G " + groups;
    if (RunRetried(command + " " + name_)) {
      struct passwd* pw = ::getpwnam(name_.c_str());
      if (pw != nullptr) {
        uid_ = pw->pw_uid;
        gid_ = pw->pw_gid;
      }
    }
  }
  ~TestUser() {
    if (ok()) RunQuiet("userdel " + name_);
  }
  TestUser(const TestUser&) = delete;
  TestUser& operator=(const TestUser&) = delete;

  bool ok() const { return uid_ != static_cast<uid_t>(-1); }
  static const char* SkipMessage() { return "cannot create a second local user with useradd"; }
  const std::string& name() const { return name_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }

  // Runs `body` as this user (its groups, gid and uid) in a forked child
  // and returns its exit code (or 128 + signal).
  int Run(const std::function<int()>& body) const {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
      if (::initgroups(name_.c_str(), gid_) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0) {
        ::_exit(126);
      }
      ::_exit(body());
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  }
  // Runs a shell command as this user; its exit code.
  int Shell(const std::string& command) const {
    return Run([&] {
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      return 127;
    });
  }

 private:
  std::string name_;
  uid_t uid_ = static_cast<uid_t>(-1);
  gid_t gid_ = static_cast<gid_t>(-1);
};

}  // namespace vek::testing
