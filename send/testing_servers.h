// Test helpers: real servers on this machine for the report sender's tests
// (a mail server on 127.0.0.1, a private print spooler), and running
// helper programs. Test code only.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

extern char** environ;

namespace vek::send::testing {

// Runs a program to its end; its standard output is returned when
// `output` is given, else it goes to /dev/null. Exit code, or -1 when it
// could not start.
inline int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A background child process ended (SIGTERM, then reaped) with the object.
class Child {
 public:
  Child() = default;
  ~Child() { Stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Starts argv with standard output on a pipe that ReadLine reads.
  bool Start(const std::vector<std::string>& argv) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int rc = posix_spawnp(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
    if (rc != 0) pid_ = 0;
    return rc == 0;
  }
  // The next line of its output; empty at its end.
  std::string ReadLine() {
    std::string line;
    char c;
    while (::read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  void Stop() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status;
      ::waitpid(pid_, &status, 0);
    }
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
  int out_ = -1;
};

// One received message: the envelope and the data as sent.
struct ReceivedMail {
  std::string sender;
  std::vector<std::string> recipients;
  std::string data;
  std::string connection;  // "tls" or "plain"
};

// The test mail server (testdata/smtp_server.py on Debian's aiosmtpd).
class SmtpServer {
 public:
  // extra: "--refuse", "a@b", "--login", "u:p", "--bad-quit",
  // "--tls", cert, key (STARTTLS required), "--tls-optional".
  bool Start(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {"/usr/bin/python3", "-W", "ignore", VEKSEND_TESTDATA "/smtp_server.py",
                                     "--maildir", maildir_.path()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!child_.Start(argv)) return false;
    std::string line = child_.ReadLine();
    if (line.rfind("PORT ", 0) != 0) return false;
    port_ = std::stoi(line.substr(5));
    return true;
  }
  int port() const { return port_; }

  std::vector<ReceivedMail> Received() const {
    std::vector<ReceivedMail> mails;
    for (int n = 1;; ++n) {
      std::string base = maildir_.path() + "/" + std::to_string(n);
      if (!std::filesystem::exists(base + ".eml")) break;
      ReceivedMail mail;
      std::ifstream env(base + ".env");
      std::getline(env, mail.sender);
      for (std::string r; std::getline(env, r);) mail.recipients.push_back(r);
      std::ifstream eml(base + ".eml", std::ios::binary);
      mail.data.assign(std::istreambuf_iterator<char>(eml), std::istreambuf_iterator<char>());
      std::ifstream conn(base + ".conn");
      std::getline(conn, mail.connection);
      mails.push_back(std::move(mail));
    }
    return mails;
  }

  // Every AUTH the server was given, "user:password tls|plain", in order.
  std::vector<std::string> AuthAttempts() const {
    std::vector<std::string> lines;
    std::ifstream log(maildir_.path() + "/auth.log");
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }

 private:
  vek::testing::TempDir maildir_;
  Child child_;
  int port_ = 0;
};

// A port on 127.0.0.1 that nothing listens on (bound, then released).
inline int UnusedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// A private print spooler with one PDF printer writing to a file, made the
// default through CUPS_SERVER. Start() tells why it could not start.
class PrintSpooler {
 public:
  std::optional<std::string> Start() {
    if (::geteuid() != 0) return "the print spooler needs root";
    if (::access("/usr/sbin/cupsd", X_OK) != 0) return "cupsd is not installed";
    const std::string d = dir_.path();
    for (const char* sub : {"spool/tmp", "cache", "state", "log", "ppd"}) {
      std::filesystem::create_directories(d + "/" + sub);
    }
    dir_.Write("cupsd.conf", "Listen " + socket() +
                                 "\nWebInterface No\nBrowsing No\nLogLevel warn\n"
                                 "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n");
    dir_.Write("cups-files.conf", "ServerRoot " + d + "\nRequestRoot " + d + "/spool\nCacheDir " + d +
                                      "/cache\nStateDir " + d + "/state\nTempDir " + d +
                                      "/spool/tmp\nErrorLog " + d + "/log/error_log\nAccessLog " + d +
                                      "/log/access_log\nPageLog " + d +
                                      "/log/page_log\nFileDevice Yes\n");
    if (!cupsd_.Start({"/usr/sbin/cupsd", "-f", "-c", d + "/cupsd.conf", "-s", d + "/cups-files.conf"})) {
      return "cupsd did not start";
    }
    if (!WaitForSocket()) return "cupsd does not answer";
    ::setenv("CUPS_SERVER", socket().c_str(), 1);
    if (RunProgram({"lpadmin", "-p", "pdftest", "-v", "file://" + output(), "-m",
                    "lsb/usr/cupsfilters/Generic-PDF_Printer-PDF.ppd", "-E"}) != 0 ||
        RunProgram({"lpadmin", "-d", "pdftest"}) != 0) {
      return "no PDF printer could be set up (cups-filters missing?)";
    }
    return std::nullopt;
  }
  std::string socket() const { return dir_.path() + "/cups.sock"; }
  std::string output() const { return dir_.path() + "/out.pdf"; }

  // Waits until the spooler has no job left to do; false when that takes
  // unreasonably long.
  bool WaitUntilIdle() {
    for (int i = 0; i < 1200; ++i) {
      std::string pending;
      if (RunProgram({"lpstat", "-o"}, &pending) == 0 && pending.empty() &&
          std::filesystem::exists(output())) {
        return true;
      }
      ::usleep(50 * 1000);
    }
    return false;
  }

 private:
  bool WaitForSocket() {
    for (int i = 0; i < 400; ++i) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket().c_str());
      bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      ::close(fd);
      if (ok) return true;
      ::usleep(25 * 1000);
    }
    return false;
  }

  vek::testing::TempDir dir_;
  Child cupsd_;
};

}  // namespace vek::send::testing
