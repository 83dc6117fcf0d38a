#include "platform/notify.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <strings.h>
#include <syslog.h>
#include <unistd.h>
#include <utmpx.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "platform/clock.h"
#include "platform/system.h"
#include "platform/text.h"

namespace vek::platform {
namespace {

constexpr size_t kMaxMessageChars = 250;

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Control characters become "^X" (DEL "^?"); line breaks become CR LF.
std::string EscapeForTerminal(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c == '\n') {
      out += "\r\n";
    } else if (c == '\t') {
      out += '\t';
    } else if (c < 0x20 || c == 0x7f) {
      out += '^';
      out += static_cast<char>(c ^ 0x40);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The first max bytes, not splitting a UTF-8 sequence.
std::string_view CutText(std::string_view text, size_t max) {
  if (text.size() <= max) return text;
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

bool IsLocalComputer(std::string_view name) {
  if (name == "." || EqualsIgnoreCase(name, "localhost")) return true;
  std::string computer = ComputerName();
  if (!computer.empty() && EqualsIgnoreCase(name, computer)) return true;
  char host[256] = {};
  return ::gethostname(host, sizeof host - 1) == 0 && EqualsIgnoreCase(name, host);
}

std::string OneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

const char* EventTypeName(EventType type) {
  switch (type) {
    case EventType::kError: return "Error";
    case EventType::kWarning: return "Warning";
    case EventType::kInformation: return "Information";
  }
  return "Information";
}

}  // namespace

bool SyslogListens() {
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, "/dev/log");
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

void Beep() {
  int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    WriteAll(fd, "\a");
    ::close(fd);
    return;
  }
  WriteAll(2, "\a");
}

std::string MessengerTerminalText(std::string_view from, std::string_view text) {
  return "\r\n\aMessage from " + EscapeForTerminal(from) + ":\r\n" +
         EscapeForTerminal(CutText(text, kMaxMessageChars)) + "\r\n";
}

Status MessengerSend(std::string_view to, std::string_view text) {
  while (!to.empty() && to.front() == '\\') to.remove_prefix(1);  // "\\PC" names PC
  if (to.empty()) return Status::Error(kErrorInvalidParameter, "no recipient");
  const bool everyone = IsLocalComputer(to);
  std::string from = ComputerName();
  if (from.empty()) from = "VEK";
  const std::string message = MessengerTerminalText(from, text);

  std::set<std::string> lines;
  setutxent();
  while (utmpx* entry = getutxent()) {
    if (entry->ut_type != USER_PROCESS) continue;
    std::string user(entry->ut_user, strnlen(entry->ut_user, sizeof entry->ut_user));
    std::string line(entry->ut_line, strnlen(entry->ut_line, sizeof entry->ut_line));
    if (line.empty() || line.find("..") != std::string::npos || line.front() == '/') continue;
    if (everyone || user == to) lines.insert(line);
  }
  endutxent();

  int reached = 0;
  for (const std::string& line : lines) {
    std::string device = "/dev/" + line;
    int fd = ::open(device.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && ::isatty(fd) && WriteAll(fd, message)) {
      ++reached;
    }
    ::close(fd);
  }
  if (reached == 0) {
    return Status::Error(kErrorNameNotFound, "no terminal of " + std::string(to) + " reached");
  }
  return Status::Ok();
}

Status WriteEventLog(std::string_view source, EventType type, std::uint32_t event_id,
                     std::string_view text) {
  if (SyslogListens()) {
    std::string ident(source);
    int priority = type == EventType::kError     ? LOG_ERR
                   : type == EventType::kWarning ? LOG_WARNING
                                                 : LOG_INFO;
    openlog(ident.c_str(), LOG_PID, LOG_USER);
    std::string line = "[" + std::to_string(event_id) + "] " + std::string(text);
    syslog(priority, "%s", line.c_str());
    closelog();
    return Status::Ok();
  }

  CivilTime now = UtcFromUnixNs(SystemClock().NowUnixNs());
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02dZ", now.year, now.month,
                now.day, now.hour, now.minute, now.second);
  std::string line = std::string(stamp) + "\t" + EventTypeName(type) + "\t" + OneLine(source) +
                     "\t" + std::to_string(event_id) + "\t" + OneLine(text) + "\n";
  std::string path = SystemRoot() + "/" + std::string(kEventLogFileName);
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Status::FromErrno(errno, path);
  // One write per entry: appends of several writers never interleave.
  bool ok = WriteAll(fd, line);
  int err = errno;
  ::close(fd);
  if (!ok) return Status::FromErrno(err, path);
  return Status::Ok();
}

}  // namespace vek::platform
