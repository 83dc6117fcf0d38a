// Telling people: the speaker beep, the network pop-up message and the
// system event log.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ask.h"
#include "platform/status.h"

namespace vek::platform {

// One bell on the controlling terminal, else on standard error.
void Beep();

// The pop-up message of the messenger service. `to` names a computer or a
// user: the local computer (its ComputerName or host name, "localhost" or
// ".") reaches every user logged in on a terminal, a user name reaches that
// user's terminals. The text is cut to 250 characters; control characters
// and escape sequences are shown as "^X" so a message cannot drive the
// terminal. kErrorNameNotFound when no terminal of the recipient was
// reached.
inline constexpr std::uint32_t kErrorNameNotFound = 2273;
Status MessengerSend(std::string_view to, std::string_view text);

// The message as it appears on a terminal (header line, cut and escaped
// text). Pure.
std::string MessengerTerminalText(std::string_view from, std::string_view text);

// A yes/no question on the desktop of the process's user: a notification
// of the freedesktop.org Notifications service on the user's session bus
// (DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus), titled `title`,
// with the question as its text (markup characters escaped) and the actions
// "Yes" and "No". The action the person picks answers; a notification
// closed without an action, no session bus, no notification service or no
// answer within `wait` is kNobody (the notification is then taken down).
// Only signals from the service that showed the notification count. Once a
// question went unanswered for `wait`, or there was no service, later
// questions of the same answerer are kNobody at once: nobody is there, and
// a run does not wait again for every question.
inline constexpr std::chrono::milliseconds kDesktopAnswerWait{60000};
class DesktopAnswerer : public Answerer {
 public:
  explicit DesktopAnswerer(std::chrono::milliseconds wait = kDesktopAnswerWait) : wait_(wait) {}
  Answer Ask(std::string_view title, std::string_view question) override;

 private:
  std::chrono::milliseconds wait_;
  bool nobody_ = false;
};

// The notification text of `text`: "&", "<" and ">" written as entities,
// since notification services may read the text as markup. Pure.
std::string NotificationBodyText(std::string_view text);

// Windows event types.
enum class EventType : std::uint16_t {
  kError = 1,
  kWarning = 2,
  kInformation = 4,
};

// Whether a syslog daemon takes datagrams on /dev/log (a connect succeeds).
bool SyslogListens();

// Writes an entry to the system event log: syslog when SyslogListens(),
// else one line appended to "eventlog.txt" in the system root:
//   <UTC time yyyy-mm-ddThh:mm:ssZ> TAB <Error|Warning|Information> TAB
//   <source> TAB <id> TAB <text>
// with tabs and line breaks in the source and text replaced by spaces.
Status WriteEventLog(std::string_view source, EventType type, std::uint32_t event_id,
                     std::string_view text);

// Name of the fallback file in the system root.
inline constexpr std::string_view kEventLogFileName = "eventlog.txt";

}  // namespace vek::platform
