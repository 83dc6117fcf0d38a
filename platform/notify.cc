/*
 * Reaches a person in three ways. MessengerSend writes an escaped, shortened message to the
 * terminals that utmpx lists for one user, or for every user when the recipient names the local
 * computer. WriteEventLog sends an entry to syslog when something listens on /dev/log, and
 * otherwise appends a tab-separated line to a file under the system root. DesktopAnswerer::Ask
 * shows a notification with Yes and No actions on the user's D-Bus session bus and waits for the
 * signal that carries the answer. Ask keeps a nobody_ flag: once a question fails or goes
 * unanswered, every later question returns kNobody without touching the bus.
 */
#include "platform/notify.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <strings.h>
#include <syslog.h>
#include <systemd/sd-bus.h>
#include <unistd.h>
#include <utmpx.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "platform/clock.h"
#include "platform/system.h"
#include "platform/text.h"

namespace vek::platform {
namespace {

// A limit in bytes, not characters: CutText counts bytes and only backs off so that it ends on a
// whole UTF-8 sequence.
constexpr size_t kMaxMessageChars = 250;

// write may take only part of the bytes, so it loops until all are written. EINTR is retried, and
// any other error or a zero write returns false with errno left as the failing write set it.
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
    // A CR directly before LF is dropped, so CR LF yields one CR LF and not "^M" plus a line
    // break; a lone CR still becomes "^M".
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c == '\n') {
      out += "\r\n";
    } else if (c == '\t') {
      out += '\t';
    } else if (c < 0x20 || c == 0x7f) {
      out += '^';
      // Flipping bit 0x40 gives the caret letter: ESC 0x1B becomes "^[" and DEL 0x7F becomes "^?".
      // Bytes from 0x80 up pass unchanged, which keeps UTF-8 text intact.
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
  // The buffer is zeroed and gethostname gets one byte less than its size, so the name always ends
  // in a zero even when it is truncated.
  return ::gethostname(host, sizeof host - 1) == 0 && EqualsIgnoreCase(name, host);
}

std::string OneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Tabs and line breaks would split the tab-separated fields or the one-line entry of the event
    // log file.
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
  // Reached only for a value outside the three enumerators.
  return "Information";
}

}  // namespace

bool SyslogListens() {
  // Probes whether a syslog daemon is bound to /dev/log: connect on a datagram socket fails when
  // nothing listens there. The socket is closed at once, and syslog opens its own.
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
  // The controlling terminal is tried first; without one, the bell goes to standard error.
  int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    WriteAll(fd, "\a");
    ::close(fd);
    return;
  }
  WriteAll(2, "\a");
}

std::string MessengerTerminalText(std::string_view from, std::string_view text) {
  // The leading CR LF and bell start the message on a fresh line and sound the terminal. Both the
  // sender name and the text are escaped, but only the text is cut to kMaxMessageChars.
  return "\r\n\aMessage from " + EscapeForTerminal(from) + ":\r\n" +
         EscapeForTerminal(CutText(text, kMaxMessageChars)) + "\r\n";
}

Status MessengerSend(std::string_view to, std::string_view text) {
  while (!to.empty() && to.front() == '\\') to.remove_prefix(1);  // "\\PC" names PC
  if (to.empty()) return Status::Error(kErrorInvalidParameter, "no recipient");
  // A recipient naming this computer (".", "localhost", the computer name or the host name)
  // reaches every logged-in user. Any other name must equal a utmpx user name exactly, letter case
  // included.
  const bool everyone = IsLocalComputer(to);
  std::string from = ComputerName();
  if (from.empty()) from = "VEK";
  const std::string message = MessengerTerminalText(from, text);

  std::set<std::string> lines;
  setutxent();
  while (utmpx* entry = getutxent()) {
    if (entry->ut_type != USER_PROCESS) continue;
    // ut_user and ut_line need not end in a zero, so they are bounded by their array size.
    std::string user(entry->ut_user, strnlen(entry->ut_user, sizeof entry->ut_user));
    std::string line(entry->ut_line, strnlen(entry->ut_line, sizeof entry->ut_line));
    // Lines with ".." or a leading "/" are skipped, so the device path built below stays directly
    // under /dev.
    if (line.empty() || line.find("..") != std::string::npos || line.front() == '/') continue;
    // The set holds each terminal once, even when several utmpx entries name it.
    if (everyone || user == to) lines.insert(line);
  }
  endutxent();

  int reached = 0;
  for (const std::string& line : lines) {
    std::string device = "/dev/" + line;
    // O_NONBLOCK keeps a terminal that cannot take output from blocking the send (the write then
    // fails and the terminal does not count), and O_NOCTTY keeps it from becoming this process's
    // controlling terminal.
    int fd = ::open(device.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && ::isatty(fd) && WriteAll(fd, message)) {
      ++reached;
    }
    ::close(fd);
  }
  // The send fails only when no terminal at all was written, including when no user of that name
  // is logged in.
  if (reached == 0) {
    return Status::Error(kErrorNameNotFound, "no terminal of " + std::string(to) + " reached");
  }
  return Status::Ok();
}

Status WriteEventLog(std::string_view source, EventType type, std::uint32_t event_id,
                     std::string_view text) {
  if (SyslogListens()) {
    // The ident copy is kept alive until closelog, because openlog may keep the pointer rather
    // than copy the text.
    std::string ident(source);
    int priority = type == EventType::kError     ? LOG_ERR
                   : type == EventType::kWarning ? LOG_WARNING
                                                 : LOG_INFO;
    openlog(ident.c_str(), LOG_PID, LOG_USER);
    std::string line = "[" + std::to_string(event_id) + "] " + std::string(text);
    // The text goes in as a "%s" argument, so any '%' in it is printed and not read as a format.
    syslog(priority, "%s", line.c_str());
    closelog();
    return Status::Ok();
  }

  CivilTime now = UtcFromUnixNs(SystemClock().NowUnixNs());
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02dZ", now.year, now.month,
                now.day, now.hour, now.minute, now.second);
  // Fields are UTC time, type name, source, event id and text, separated by tabs, with OneLine
  // keeping each entry on one line.
  std::string line = std::string(stamp) + "\t" + EventTypeName(type) + "\t" + OneLine(source) +
                     "\t" + std::to_string(event_id) + "\t" + OneLine(text) + "\n";
  std::string path = SystemRoot() + "/" + std::string(kEventLogFileName);
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Status::FromErrno(errno, path);
  // One write per entry: appends of several writers never interleave.
  bool ok = WriteAll(fd, line);
  // errno is saved before close, which may overwrite it.
  int err = errno;
  ::close(fd);
  if (!ok) return Status::FromErrno(err, path);
  return Status::Ok();
}

// --- questions on the desktop ---------------------------------------------------

namespace {

constexpr const char* kNotificationsName = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
constexpr const char* kNotificationsInterface = "org.freedesktop.Notifications";
constexpr const char* kActionYes = "yes";
constexpr const char* kActionNo = "no";

struct BusCloser {
  // Flushes queued messages before closing, so a CloseNotification sent just before Ask returns
  // still leaves.
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageCloser {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
struct SlotCloser {
  void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};

// What the signals of the shown notification have told.
struct Waiting {
  // The signals are matched without a sender, so this name filters out signals from any other
  // service on the same path.
  std::string service;   // unique bus name of the service that showed it
  std::uint32_t id = 0;  // 0 until it is shown
  bool done = false;
  Answer answer = Answer::kNobody;
};

int OnAction(sd_bus_message* m, void* userdata, sd_bus_error*) {
  Waiting& w = *static_cast<Waiting*>(userdata);
  const char* sender = sd_bus_message_get_sender(m);
  std::uint32_t id = 0;
  const char* key = nullptr;
  // Signals before the id is known, from another sender or for another notification are ignored.
  // Action keys other than "yes" and "no" leave the wait running.
  if (w.id == 0 || sender == nullptr || w.service != sender) return 0;
  if (sd_bus_message_read(m, "us", &id, &key) < 0 || id != w.id || key == nullptr) return 0;
  if (std::strcmp(key, kActionYes) == 0) {
    w.answer = Answer::kYes;
    w.done = true;
  } else if (std::strcmp(key, kActionNo) == 0) {
    w.answer = Answer::kNo;
    w.done = true;
  }
  return 0;
}

int OnClosed(sd_bus_message* m, void* userdata, sd_bus_error*) {
  Waiting& w = *static_cast<Waiting*>(userdata);
  const char* sender = sd_bus_message_get_sender(m);
  std::uint32_t id = 0;
  std::uint32_t reason = 0;
  if (w.id == 0 || sender == nullptr || w.service != sender) return 0;
  if (sd_bus_message_read(m, "uu", &id, &reason) < 0 || id != w.id) return 0;
  // An action comes before the close it causes; a close alone is no answer.
  w.done = true;
  return 0;
}

}  // namespace

// Escapes the three markup characters a notification service may read in the body, one character
// at a time so that no "&" is escaped twice: "a<b" becomes "a&lt;b".
std::string NotificationBodyText(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

Answer DesktopAnswerer::Ask(std::string_view title, std::string_view question) {
  // Once set, nobody_ stays set, and every later question is answered kNobody at once.
  if (nobody_) return Answer::kNobody;
  sd_bus* raw_bus = nullptr;
  if (sd_bus_open_user(&raw_bus) < 0) {
    nobody_ = true;
    return Answer::kNobody;
  }
  std::unique_ptr<sd_bus, BusCloser> bus(raw_bus);

  // The signals are asked for before the notification is shown, so that an
  // answer given at once is not missed.
  Waiting waiting;
  sd_bus_slot* raw_slot = nullptr;
  if (sd_bus_match_signal(bus.get(), &raw_slot, nullptr, kNotificationsPath, kNotificationsInterface,
                          "ActionInvoked", OnAction, &waiting) < 0) {
    nobody_ = true;
    return Answer::kNobody;
  }
  std::unique_ptr<sd_bus_slot, SlotCloser> action_slot(raw_slot);
  if (sd_bus_match_signal(bus.get(), &raw_slot, nullptr, kNotificationsPath, kNotificationsInterface,
                          "NotificationClosed", OnClosed, &waiting) < 0) {
    nobody_ = true;
    return Answer::kNobody;
  }
  std::unique_ptr<sd_bus_slot, SlotCloser> closed_slot(raw_slot);

  sd_bus_message* raw_call = nullptr;
  if (sd_bus_message_new_method_call(bus.get(), &raw_call, kNotificationsName, kNotificationsPath,
                                     kNotificationsInterface, "Notify") < 0) {
    nobody_ = true;
    return Answer::kNobody;
  }
  std::unique_ptr<sd_bus_message, MessageCloser> call(raw_call);
  // A question never starts a notification service that is not running.
  sd_bus_message_set_auto_start(call.get(), 0);
  const std::string summary(title);
  const std::string body = NotificationBodyText(question);
  const auto expire_ms = static_cast<std::int32_t>(wait_.count());
  int r = sd_bus_message_append(call.get(), "susss", "VEK - Vektorium", 0u, "dialog-question", summary.c_str(),
                                body.c_str());
  // Actions go as key and label pairs, so four strings make the Yes and No buttons whose keys
  // OnAction compares.
  if (r >= 0) r = sd_bus_message_append(call.get(), "as", 4, kActionYes, "Yes", kActionNo, "No");
  // Critical urgency: the question stays until it is answered or taken down.
  if (r >= 0) r = sd_bus_message_append(call.get(), "a{sv}", 1, "urgency", "y", 2);
  // The expiry, like the call timeout below, takes the count of wait_ as milliseconds.
  if (r >= 0) r = sd_bus_message_append(call.get(), "i", expire_ms);
  sd_bus_message* raw_reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  if (r >= 0) {
    // The service answers at once; the wait for the person comes after.
    const std::uint64_t call_usec = static_cast<std::uint64_t>(std::min<std::int64_t>(wait_.count(), 25000)) * 1000;
    r = sd_bus_call(bus.get(), call.get(), call_usec, &error, &raw_reply);
  }
  // Only success or failure of the call is used, so the error text is freed unread.
  sd_bus_error_free(&error);
  std::unique_ptr<sd_bus_message, MessageCloser> reply(raw_reply);
  std::uint32_t id = 0;
  // The sender is required because it becomes the service filter of the signal handlers, and id 0
  // is what Waiting uses for "not shown yet".
  if (r < 0 || sd_bus_message_read(reply.get(), "u", &id) < 0 || id == 0 ||
      sd_bus_message_get_sender(reply.get()) == nullptr) {
    nobody_ = true;  // no notification service on this desktop
    return Answer::kNobody;
  }
  waiting.service = sd_bus_message_get_sender(reply.get());
  waiting.id = id;

  const auto deadline = std::chrono::steady_clock::now() + wait_;
  while (!waiting.done) {
    // The signal handlers run inside sd_bus_process. A positive result means a message was
    // handled, so the loop checks done again before it waits.
    r = sd_bus_process(bus.get(), nullptr);
    if (r < 0) break;  // the bus went away
    if (r > 0) continue;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // Waits for bus traffic no longer than the time left before the deadline.
    if (sd_bus_wait(bus.get(), static_cast<std::uint64_t>(left.count())) < 0) break;
  }
  if (!waiting.done) {
    nobody_ = true;
    // An unanswered question is taken down, since its critical urgency would otherwise keep it on
    // the screen; the reply is not waited for.
    sd_bus_call_method(bus.get(), kNotificationsName, kNotificationsPath, kNotificationsInterface,
                       "CloseNotification", nullptr, nullptr, "u", id);
  }
  // kYes or kNo when an action came, otherwise kNobody (closed without an action, timed out, or
  // the bus failed).
  return waiting.answer;
}

}  // namespace vek::platform
