// Test fixture: a private Samba server (smbd) on 127.0.0.1, with its own
// configuration, state and log in a temporary folder, one Unix user with an
// SMB password, and a share "data" open to that user only. The server is
// stopped when the fixture ends.
//
// Needs smbd and root (to add the Unix user); Start() says why it could not
// start, so that a test can skip with that reason.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "testing/temp_dir.h"

namespace vek::testing {

class SmbServer {
 public:
  static constexpr const char* kUser = "vektestsmb";
  static constexpr const char* kPassword = "Sm8-pass word";
  static constexpr const char* kShare = "data";

  SmbServer() = default;
  ~SmbServer() { Stop(); }
  SmbServer(const SmbServer&) = delete;
  SmbServer& operator=(const SmbServer&) = delete;

  // A further share open to the same user, served from a host folder of
  // the test's; call before Start.
  void AddShare(std::string name, std::string host_folder) {
    extra_shares_ += "[" + name + "]\npath = " + host_folder + "\nvalid users = " + kUser +
                     "\nread only = no\nforce user = root\n";
  }

  // A further share that the test account may not open (its logon is
  // good; the share is refused); call before Start.
  void AddClosedShare(std::string name, std::string host_folder) {
    extra_shares_ += "[" + name + "]\npath = " + host_folder + "\ninvalid users = " + kUser + "\n";
  }

  // Empty on success, else the reason the server is not running.
  std::string Start() {
    if (!std::filesystem::exists("/usr/sbin/smbd")) return "smbd is not installed (package samba)";
    if (::geteuid() != 0) return "the SMB tests add a Unix user and need root";
    if (std::system((std::string("id ") + kUser + " >/dev/null 2>&1 || useradd -M -s /usr/sbin/nologin " + kUser +
                     " >/dev/null 2>&1")
                        .c_str()) != 0) {
      return "cannot add the Unix user " + std::string(kUser);
    }
    port_ = FreePort();
    const std::string d = dir_.path();
    for (const char* sub : {"share", "lock", "state", "cache", "pid", "private", "ncalrpc"}) {
      std::filesystem::create_directories(d + "/" + sub);
    }
    std::ofstream conf(d + "/smb.conf");
    conf << "[global]\n"
         << "smb ports = " << port_ << "\n"
         << "interfaces = lo\nbind interfaces only = yes\ndisable netbios = yes\n"
         << "lock directory = " << d << "/lock\nstate directory = " << d << "/state\n"
         << "cache directory = " << d << "/cache\npid directory = " << d << "/pid\n"
         << "private dir = " << d << "/private\nncalrpc dir = " << d << "/ncalrpc\n"
         << "log file = " << d << "/log.smbd\n"
         << "passdb backend = tdbsam:" << d << "/private/passdb.tdb\n"
         << "load printers = no\ndisable spoolss = yes\nmap to guest = never\n"
         << "[" << kShare << "]\npath = " << d << "/share\nvalid users = " << kUser
         << "\nread only = no\nforce user = root\n"
         << extra_shares_;
    conf.close();
    const std::string add = std::string("printf '%s\\n%s\\n' '") + kPassword + "' '" + kPassword +
                            "' | smbpasswd -c " + d + "/smb.conf -s -a " + kUser + " >/dev/null 2>&1";
    if (std::system(add.c_str()) != 0) return "smbpasswd failed";
    return Launch();
  }

  // Starts the stopped server again on the same port.
  std::string Launch() {
    const std::string d = dir_.path();
    pid_ = ::fork();
    if (pid_ == 0) {
      // A group of its own: smbd signals its whole process group when it
      // ends, which must not reach the test.
      ::setpgid(0, 0);
      std::freopen((d + "/smbd.out").c_str(), "w", stdout);
      std::freopen((d + "/smbd.out").c_str(), "a", stderr);
      ::execl("/usr/sbin/smbd", "smbd", "-s", (d + "/smb.conf").c_str(), "--foreground", "--no-process-group",
              "--debug-stdout", "-d", "0", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Ready when the port takes connections.
    for (int i = 0; i < 200; ++i) {
      if (Accepting()) return "";
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return "smbd ended at start; see " + d + "/smbd.out";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "smbd did not listen";
  }

  // Stops the server (its child processes end with it).
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // Children serving connections go when their parent does; wait until the
    // port is free of them.
    for (int i = 0; i < 100 && Accepting(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  int port() const { return port_; }

  // Drops every client's connection: the processes that serve them end
  // (the server itself goes on and takes new ones). The number dropped.
  int DropConnections() const {
    int dropped = 0;
    const std::string children = "/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children";
    std::ifstream list(children);
    for (pid_t child = 0; list >> child;) {
      // smbd keeps helper processes of its own (smbd-notifyd, cleanupd);
      // those serving a client are named "smbd".
      std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
      std::string name;
      std::getline(comm, name);
      if (name != "smbd") continue;
      if (::kill(child, SIGKILL) == 0) ++dropped;
    }
    return dropped;
  }
  // Host folder of the share.
  std::string ShareFolder() const { return dir_.path() + "/share"; }
  // "\\127.0.0.1\data"
  static std::string Unc() { return std::string("\\\\127.0.0.1\\") + kShare; }

 private:
  // A port on 127.0.0.1 that nothing listens on (bound, then released).
  static int FreePort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(s);
    return ntohs(addr.sin_port);
  }

  bool Accepting() const {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(s);
    return ok;
  }

  TempDir dir_;
  std::string extra_shares_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace vek::testing
